/*
 * Feeds one still picture by handing out the same pixels again and again, each repeat dated at its
 * due time rather than at the moment of the call.
 */
#include "PictureInput.h"

#include <utility>

FeedFrame PictureFrame(const PictureDecoder::Picture& Picture, bool Repeated) noexcept
{
    FeedFrame Frame;
    Frame.Format = Feed::PixelFormat::Bgra;
    Frame.Width = Picture.Width;
    Frame.Height = Picture.Height;
    Frame.Stride = Picture.Stride();
    // A view of the picture's own pixels, not a copy, so the picture must outlive the frame.
    Frame.Pixels = Picture.Pixels;
    Frame.Repeated = Repeated;
    return Frame;
}

PictureInput::PictureInput(PictureDecoder::Picture Picture) noexcept : m_Picture(std::move(Picture))
{
}

FeedStep PictureInput::Next(int64_t Now)
{
    FeedStep Step;
    if(m_Handed && Now < m_Due)
    {
        Step.Time = m_Due;
        return Step;
    }
    Step.Kind = FeedStepKind::Frame;
    Step.Time = m_Handed ? m_Due : Now;
    Step.Frame = PictureFrame(m_Picture, m_Handed);
    m_Due = NextCadenceTime(Step.Time, RepeatInterval, Now);
    m_Handed = true;
    return Step;
}
