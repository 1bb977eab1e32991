// The wait of the test programs' end for the process's other threads: a thread on its way out
// has ended when the wait returns, and threads parked in a wait do not hold it up. Neither case
// depends on how busy the machine is: the ending thread needs only be scheduled once within a
// quiet spell of seconds, and the parked thread never uses the processor.

#include "ThreadsAtRest.h"

#include "Common/Handles.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace
{
    // A thread that waits for its event, then ends.
    DWORD WINAPI WaitThenEnd(void* Event)
    {
        WaitForSingleObject(static_cast<HANDLE>(Event), INFINITE);
        return 0;
    }

    struct ParkedThread
    {
        ParkedThread() : Release(CreateEventW(nullptr, TRUE, FALSE, nullptr)), Thread(CreateThread(nullptr, 0, &WaitThenEnd, Release.get(), 0, nullptr)) {}
        ~ParkedThread()
        {
            SetEvent(Release.get());
            WaitForSingleObject(Thread.get(), INFINITE);
        }
        UniqueHandle Release;
        UniqueHandle Thread;
    };

    TEST(ThreadsAtRestTest, AThreadOnItsWayOutHasEndedWhenTheWaitReturns)
    {
        ParkedThread Leaving;
        ASSERT_TRUE(Leaving.Release && Leaving.Thread);
        // Told to end just before the wait, as the platform's threads are by its shutdown.
        SetEvent(Leaving.Release.get());
        ThreadsAtRest::Wait(2'000, 60'000);
        EXPECT_EQ(WaitForSingleObject(Leaving.Thread.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the thread still ran when the wait returned";
    }

    TEST(ThreadsAtRestTest, ParkedThreadsDoNotHoldTheWaitUp)
    {
        ParkedThread Parked;
        ASSERT_TRUE(Parked.Release && Parked.Thread);
        constexpr unsigned Limit = 60'000;
        const ULONGLONG Begin = GetTickCount64();
        ThreadsAtRest::Wait(100, Limit);
        EXPECT_LT(GetTickCount64() - Begin, Limit / 2) << "the wait took its limit although no thread was ending";
        EXPECT_EQ(WaitForSingleObject(Parked.Thread.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}
