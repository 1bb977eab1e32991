#pragma once

// Raw frames from a pipe as a feed: what a tool writing raw video to standard input produces,
// frames of one format and size back to back with nothing between them, handed at their rate.
//
// A thread of its own reads the pipe, a frame at a time, into a few buffers of the frame's size
// (reading ahead by at most two frames, so a fast writer is held back by the pipe itself). The
// thread is ended when the input goes; a read that the platform cannot cancel (under Wine, one
// from a pipe made outside it) is left to end with the process, holding only state it shares,
// so the host never waits on a silent pipe to stop.

#include "Common/Handles.h"
#include "FeedInput.h"

#include <cstdint>
#include <memory>

class PipeInput final : public FeedInput
{
public:
    // Frames of Format at Width x Height (a size the feed takes), RateNumerator / RateDenominator
    // a second, read from Input, which is not closed here and must stay open as long as the
    // process runs (standard input does). Starts the reading thread; a failure is thrown.
    PipeInput(HANDLE Input, RawFrameFormat Format, uint32_t Width, uint32_t Height, uint32_t RateNumerator, uint32_t RateDenominator);
    // Ends the reading thread, waiting for it for at most a fifth of a second.
    ~PipeInput() override;

    // The first frame as soon as it is read; each later one at its due time, a frame period
    // after the one before (counted from the time it went when the pipe was a period or more
    // late). While the next frame is not due yet, the last is handed again every RepeatInterval
    // (rates below one a second); while the pipe is late, nothing: silent for more than the
    // camera's limit, it shows its pattern. Ended once the input has ended (at its end, a
    // partial frame included, or at a failed read) and every whole frame read was handed; a line
    // says so once, with what was left out.
    FeedStep Next(int64_t Now) override;
    // Signalled when a frame has been read, and at the end of the input.
    HANDLE WakeEvent() const noexcept override;

    // The bytes of one frame as the pipe carries it, and the layout and rows it is handed in
    // (RGB24 becomes BGRA; rows packed).
    static uint64_t RawFrameBytes(RawFrameFormat Format, uint32_t Width, uint32_t Height) noexcept;
    static Feed::PixelFormat HandedLayout(RawFrameFormat Format) noexcept;
    static uint32_t HandedStride(RawFrameFormat Format, uint32_t Width) noexcept;

private:
    struct Shared;
    FeedFrame HeldFrame(bool Repeated) const noexcept;

    std::shared_ptr<Shared> m_Shared;
    UniqueHandle m_Thread;
    int64_t m_Period;
    // Only the thread that calls Next touches these.
    int m_Held = -1;            // the buffer of the frame last handed, -1 for none
    bool m_Started = false;     // a frame was handed
    int64_t m_NextDue = 0;      // when the next new frame may go
    int64_t m_LastHanded = 0;   // when a frame was last handed
    bool m_EndReported = false;
};

// Three bytes a pixel in the order red, green, blue to four in the order blue, green, red,
// alpha (0xFF).
void ConvertRgb24ToBgra(const uint8_t* Source, uint8_t* Target, size_t Pixels) noexcept;
