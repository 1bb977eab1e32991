/*
 * Ties a pooled sample request to its source and stream: Fill arms it, Invoke hands it to the
 * stream's compose step, and ResetElement drops those references when it returns to the pool.
 */
#include "VideoMediaSourceComposeSampleOperation.h"

void VideoMediaSource::Stream::ComposeSampleOperation::Fill(VideoMediaSource* Source, Stream* Owner, uint32_t SampleIndex, int64_t SampleTime,
                                                             IUnknown* Token) noexcept
{
    SetOwner(Source);
    m_Stream = Owner;
    m_SampleIndex = SampleIndex;
    m_SampleTime = SampleTime;
    m_Token = Token;
    m_ResourceSet = nullptr;
    m_Sample = nullptr;
    m_Queued = false;
}

void VideoMediaSource::Stream::ComposeSampleOperation::ResetElement() noexcept
{
    // The token goes too: an idle request has no business keeping the caller's object alive.
    m_Token = nullptr;
    m_Sample = nullptr;
    m_ResourceSet = nullptr;
    m_Stream = nullptr;
    m_Queued = false;
    ResetOwner();
}

void VideoMediaSource::Stream::ComposeSampleOperation::Invoke()
{
    // The local reference keeps the stream alive through the call even if m_Stream is cleared
    // meanwhile.
    if(ComPtr<Stream> Owner = m_Stream)
        Owner->ComposeSampleInvoke(this);
}
