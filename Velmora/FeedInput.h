#pragma once

// What the host feeds the camera from: a picture, a folder of pictures or raw frames on standard
// input. Whoever writes the frames asks the input, with the time it has, what to write: a frame,
// nothing until a given time, or nothing ever again. Times are in 100-ns units on the caller's
// clock (the feed's, MFGetSystemTime); an input never reads a clock itself.

#include "Feed/FeedLayout.h"
#include "FeedOptions.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <span>

// One frame in a layout the feed takes: Feed::FrameBytes(Format, Width, Height, Stride) bytes.
struct FeedFrame
{
    Feed::PixelFormat Format = Feed::PixelFormat::None;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Stride = 0;
    std::span<const uint8_t> Pixels;
    // The same picture as the frame handed before it, handed again so the camera does not take
    // the producer for gone.
    bool Repeated = false;
};

enum class FeedStepKind
{
    Frame,  // write Frame now
    Wait,   // nothing to write before Time (or before WakeEvent is signalled)
    Ended,  // the input has no more frames: the camera goes back to its pattern
};

struct FeedStep
{
    FeedStepKind Kind = FeedStepKind::Wait;
    // Frame: the time the frame was due, at or before the time asked with. Wait: when to ask
    // again at the latest, always later than the time asked with.
    int64_t Time = 0;
    // Frame only. Its pixels stay valid until the next call of Next.
    FeedFrame Frame;
};

class FeedInput
{
public:
    // A picture that does not change is handed again at least this often: the camera takes a
    // producer that has written nothing for Feed::ProducerSilenceLimit (2 s) as gone.
    static constexpr int64_t RepeatInterval = 10'000'000;

    virtual ~FeedInput() = default;
    FeedInput() = default;
    FeedInput(const FeedInput&) = delete;
    FeedInput& operator=(const FeedInput&) = delete;

    // What to write at Now. Called from one thread at a time, with times that do not go back.
    virtual FeedStep Next(int64_t Now) = 0;

    // Signalled when Next may have something before the time its Wait named (a frame read from
    // the pipe, or the pipe's end); null for inputs that only time moves on.
    virtual HANDLE WakeEvent() const noexcept { return nullptr; }

    // Opens the input the settings name (Kind not None): decodes the picture, lists the folder
    // and decodes its first picture, or checks that StandardInput can carry raw frames and starts
    // reading it. A failure is written as one error line and thrown with its HRESULT, so bad
    // input is refused before any camera exists. COM must be initialised on the calling thread.
    static std::unique_ptr<FeedInput> Open(const FeedSettings& Settings, HANDLE StandardInput);
};

// The time of the next step of a regular cadence: Due plus Period, or Now plus Period when the
// caller is already a period or more behind Due (a late caller is not handed a burst of frames).
constexpr int64_t NextCadenceTime(int64_t Due, int64_t Period, int64_t Now) noexcept
{
    return Now - Due >= Period ? Now + Period : Due + Period;
}
