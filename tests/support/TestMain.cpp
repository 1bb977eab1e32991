// The test programs' entry: runs the tests, writes out everything, and ends the process at once.
// Under Wine a process that has used Direct3D or the work queues sometimes hangs or crashes in
// its own teardown after every test has passed; ending here keeps that out of the results. The
// threads that the platform is ending just then (the worker threads of the work queues that the
// last test's MFShutdown closed) are let finish first: ending the process in the middle of their
// exit crashes it (ThreadsAtRest.h).

#include "ThreadsAtRest.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

int main(int Count, char** Arguments)
{
    testing::InitGoogleTest(&Count, Arguments);
    const int Result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    ThreadsAtRest::Wait();
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(Result));
    return Result;
}
