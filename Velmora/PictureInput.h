#pragma once

// A still picture as a feed: the same frame for as long as the host runs.

#include "FeedInput.h"
#include "PictureDecoder.h"

class PictureInput final : public FeedInput
{
public:
    explicit PictureInput(PictureDecoder::Picture Picture) noexcept;

    // The picture at the first call, then again every RepeatInterval.
    FeedStep Next(int64_t Now) override;

private:
    PictureDecoder::Picture m_Picture;
    bool m_Handed = false;
    int64_t m_Due = 0;  // when the picture is handed next
};

// The frame of a decoded picture; Repeated as given.
FeedFrame PictureFrame(const PictureDecoder::Picture& Picture, bool Repeated) noexcept;
