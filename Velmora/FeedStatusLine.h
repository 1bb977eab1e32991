#pragma once

// The line the host writes once a second while it feeds the camera: how many frames it fed, how
// the camera took them, and what the camera is doing.

#include "Feed/FeedLayout.h"

#include <cstdint>
#include <string>

struct FeedStatusFigures
{
    uint64_t FramesFed = 0;       // frames the host wrote into the feed
    bool InputEnded = false;      // the input has no more frames to give
    uint64_t FramesRepeated = 0;  // the camera's count: its frames that showed a fed frame again
    uint64_t FramesDropped = 0;   // the camera's count: fed frames it never showed
    // How many applications stream the camera (0 while it waits for one), and what it serves.
    uint32_t Streaming = 0;
    Feed::PixelFormat Format = Feed::PixelFormat::None;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t RateNumerator = 0;
    uint32_t RateDenominator = 0;
};

// For example "Feed: 120 frames fed, 3 repeated and 0 dropped by the camera; 1 application
// streaming 1280x720 NV12 at 30 fps", or, before an application opens the camera, "...; waiting
// for an application to open the camera". The served format is named as the camera's media
// types are (ARGB32, NV12, YUY2); a rate is given to two decimals at most ("29.97"), and left
// out when the camera gives none.
std::wstring FeedStatusLine(const FeedStatusFigures& Figures);
