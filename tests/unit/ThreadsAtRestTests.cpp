// The wait of the test programs' end for the process's other threads: a thread still working
// when the wait begins has ended by the time the wait returns, so the process is never ended
// while such a thread is in the middle of its exit.

#include "ThreadsAtRest.h"

#include "Common/Handles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

namespace
{
    // Works without a pause for WorkMilliseconds, then ends.
    struct Worker
    {
        static constexpr ULONGLONG WorkMilliseconds = 400;
        std::atomic<bool> Started { false };

        static DWORD WINAPI Run(void* Parameter)
        {
            static_cast<Worker*>(Parameter)->Started = true;
            const ULONGLONG End = GetTickCount64() + WorkMilliseconds;
            while(GetTickCount64() < End)
            {
            }
            return 0;
        }
    };

    // Longer than the quiet spell the wait asks for: a wait on the thread count alone would
    // return while the thread still works.
    static_assert(Worker::WorkMilliseconds > 2 * 150);

    TEST(ThreadsAtRestTest, AThreadStillWorkingHasEndedWhenTheWaitReturns)
    {
        Worker State;
        const UniqueHandle Thread(CreateThread(nullptr, 0, &Worker::Run, &State, 0, nullptr));
        ASSERT_TRUE(Thread);
        while(!State.Started)
            SwitchToThread();
        ThreadsAtRest::Wait();
        EXPECT_EQ(WaitForSingleObject(Thread.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the thread still ran when the wait returned";
        WaitForSingleObject(Thread.get(), INFINITE);
    }
}
