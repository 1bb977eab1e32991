#pragma once

// The floor of pacing: a bare timer loop on the platform's work queues, one frame period apart,
// with nothing of the media source, while the same picture is drawn on another thread at the
// same rate (each frame drawn when it falls due, as the source draws). The lateness of each tick
// against its due time is what the platform's timer gives under that load; the source's pacing
// is read against it.

#include <cstdint>
#include <vector>

namespace PacingFloor
{
    enum class Arming
    {
        RoundedUp,  // one timer per tick, the wait rounded up to whole milliseconds
        EarlyThenWait,  // a timer a millisecond early, the rest waited out on the callback's thread
    };

    struct Result
    {
        std::vector<double> LatenessMilliseconds;  // one per tick
        uint32_t Early = 0;                        // ticks before their due time
        uint32_t Timers = 0;                       // timers armed in all
        std::vector<double> DrawMilliseconds;      // each drawing beside the ticks
    };

    // Frames ticks at FrameDuration (100-ns units); Width x Height frames drawn beside them on
    // Drawing threads, each with a device of its own. Throws on a failure of the platform.
    Result Measure(uint32_t Frames, int64_t FrameDuration, Arming How, uint32_t Width, uint32_t Height, uint32_t Drawing = 1);
}
