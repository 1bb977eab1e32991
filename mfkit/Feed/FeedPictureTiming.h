#pragma once

// The cost of FeedPicture::Draw per frame, for the benchmark: a frame of a given layout drawn
// into a picture of a given size on one thread, each drawing timed on its own, beside a bare
// copy of the picture's bytes timed the same way in the same run (the floor of any drawing that
// writes the picture).

#include "Feed/FeedLayout.h"

#include <cstdint>

namespace FeedPictureTiming
{
    struct Case
    {
        Feed::PixelFormat Format = Feed::PixelFormat::None;
        uint32_t FrameWidth = 0;
        uint32_t FrameHeight = 0;
        uint32_t TargetWidth = 0;
        uint32_t TargetHeight = 0;
    };

    struct Figures
    {
        double MedianMilliseconds = 0;        // one drawing
        double FastestMilliseconds = 0;
        double MeanMilliseconds = 0;
        double CopyMedianMilliseconds = 0;    // a bare copy of the picture's bytes
        uint32_t Rounds = 0;
    };

    // Draws a frame of Item's layout (unpadded rows, a picture of gradients and blocks) Rounds
    // times after a few unmeasured drawings. Failures (a layout the feed refuses, Rounds 0) are
    // thrown as HresultError.
    Figures Measure(const Case& Item, uint32_t Rounds);
}
