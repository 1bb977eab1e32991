#pragma once

// Waiting for the process's other threads that are on their way out before the process is ended.
//
// Test programs end themselves at once after their last test (TestMain.cpp). Just then the
// platform is often still ending threads of its own: Media Foundation's shutdown (the fixtures'
// MFShutdown) closes the thread pools behind its work queues without waiting for their worker
// threads, and those exit a moment later (under Wine, with its thread pool trace on, "terminating
// worker thread" lines come in the same millisecond as the process's end). Under Wine, ending a
// process while one of its threads is exiting makes that thread fault in Wine's own signal
// handling (a read through a thread block that is already gone), and the process dies with a
// segmentation fault after every test passed; no object of the system is involved. The only
// documented sign that a thread has finished is its handle being signalled, so the wait watches
// the handles of the other threads.

namespace ThreadsAtRest
{
    // Returns once no other thread of the process has ended or started for QuietMilliseconds, or
    // after LimitMilliseconds in all. A thread that ends within the quiet spell of the one before
    // is waited for; threads parked in a wait do not hold the caller up.
    void Wait(unsigned QuietMilliseconds = 150, unsigned LimitMilliseconds = 5'000);
}
