// The test programs' entry: runs the tests, writes out everything, and ends the process at once.
// Under Wine a process that has used Direct3D or the work queues sometimes hangs or crashes in
// its own teardown after every test has passed; ending here keeps that out of the results. The
// other threads are let come to rest first: a thread ending just then (the rendering thread of
// a device the last test released) would crash the process as it is ended (ThreadsAtRest.h).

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
