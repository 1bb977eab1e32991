#pragma once

// Waiting for the process's other threads to come to rest before the process is ended.
//
// Ending a process stops every other thread wherever it is. Under Wine that is unsafe for a
// thread that is itself on its way out: the rendering thread of a Direct3D device ends a moment
// after the device is released, and when the process ends in the middle of that thread's exit,
// the exiting thread faults in the heap of Wine's Unix side and the process dies with a
// segmentation fault. Test programs end themselves at once after their last test (TestMain.cpp),
// often just after the last test released a device, so they wait here first.

namespace ThreadsAtRest
{
    // Returns once no other thread of the process has started, ended or used the processor for
    // QuietMilliseconds, or after LimitMilliseconds in all (a thread that never rests does not
    // hold the caller up for ever).
    void Wait(unsigned QuietMilliseconds = 150, unsigned LimitMilliseconds = 5'000);
}
