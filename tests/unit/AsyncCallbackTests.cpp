// MF::AsyncCallback on the platform's own work queues: handler dispatch, replacement during an
// invocation, failure status, parameters, and the three kinds of work item.

#include "DebugOutput.h"
#include "ToolkitFixture.h"

#include <new>
#include <stdexcept>
#include <thread>

using namespace Toolkit;

namespace
{
    // Exercises the callback in two ways. Invoke called directly runs the handler on the test's
    // own thread, so its answer and the result's status can be read at once; items put on a work
    // queue run on a platform thread, so those tests use events, atomics or a lock and poll with
    // WaitUntil.
    class AsyncCallbackTest : public PlatformTest
    {
    protected:
        // Makes a result bound to the callback with no object and an optional state, ready to be
        // passed to Invoke or put on a queue.
        ComPtr<IMFAsyncResult> NewResult(MF::AsyncCallback* Callback, IUnknown* State = nullptr)
        {
            return Callback->CreateAsyncResult(nullptr, State);
        }
    };

    // A state object that only has an identity.
    class Token final : public ComObjectT<Token, IAgileObject>
    {
    };
}

// Having nothing to run is not a failure: Invoke answers S_FALSE and leaves the result's status at
// S_OK.
TEST_F(AsyncCallbackTest, WithoutHandlerAnswersSFalse)
{
    auto Callback = MakeComObject<MF::AsyncCallback>();
    auto Result = NewResult(Callback.get());
    EXPECT_EQ(Callback->Invoke(Result.get()), S_FALSE);
    EXPECT_EQ(Result->GetStatus(), S_OK);
    // The null result is refused although there is no handler to receive it, so this check does
    // not depend on a handler being set.
    EXPECT_EQ(Callback->Invoke(nullptr), E_INVALIDARG);
}

TEST_F(AsyncCallbackTest, EmptyHandlerIsStoredDespiteFailedAssertion)
{
    auto Callback = MakeComObject<MF::AsyncCallback>();
    // A plain int is enough, as direct Invoke calls run the handler on this thread.
    int Calls = 0;
    Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult*) { ++Calls; });
    auto Result = NewResult(Callback.get());
    ASSERT_EQ(Callback->Invoke(Result.get()), S_OK);
    EXPECT_EQ(Calls, 1);

    // The assertion fails without throwing, and the empty handler replaces the old one.
    EXPECT_NO_THROW(Callback->SetHandler(nullptr));
    // Back to the answer of a callback without a handler; the count staying at 1 shows that the
    // old handler is really gone.
    EXPECT_EQ(Callback->Invoke(Result.get()), S_FALSE);
    EXPECT_EQ(Calls, 1);

    // A handler with queue 0 is stored too, and no queue is reported.
    EXPECT_NO_THROW(Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult*) { ++Calls; }, MFASYNC_CALLBACK_QUEUE_UNDEFINED));
    // The queue matters only to GetParameters; a direct Invoke runs the handler whatever queue was
    // given.
    EXPECT_EQ(Callback->Invoke(Result.get()), S_OK);
    EXPECT_EQ(Calls, 2);
    DWORD Flags = 7, Queue = 7;
    EXPECT_EQ(Callback->GetParameters(&Flags, &Queue), E_NOTIMPL);
}

// E_NOTIMPL is the answer by which Media Foundation falls back to its defaults, so a callback
// without a chosen queue gives that instead of reporting queue 0.
TEST_F(AsyncCallbackTest, GetParametersReportsTheChosenQueue)
{
    auto Callback = MakeComObject<MF::AsyncCallback>();
    // Start values that the callback would not report, so that an untouched output can be told
    // from one set to 0.
    DWORD Flags = 7, Queue = 7;
    EXPECT_EQ(Callback->GetParameters(&Flags, &Queue), E_NOTIMPL);
    EXPECT_EQ(Flags, 7u);
    EXPECT_EQ(Queue, 7u);

    Callback->SetHandler([](MF::AsyncCallback*, IMFAsyncResult*) {}, MFASYNC_CALLBACK_QUEUE_MULTITHREADED);
    EXPECT_EQ(Callback->GetParameters(&Flags, &Queue), S_OK);
    EXPECT_EQ(Flags, 0u);
    EXPECT_EQ(Queue, static_cast<DWORD>(MFASYNC_CALLBACK_QUEUE_MULTITHREADED));
    // Each output pointer is checked by itself: one good pointer does not excuse the other being
    // null.
    EXPECT_EQ(Callback->GetParameters(nullptr, &Queue), E_POINTER);
    EXPECT_EQ(Callback->GetParameters(&Flags, nullptr), E_POINTER);
}

// An exception must not cross into the platform's code. Invoke turns it into an HRESULT, which it
// both returns and stores in the result, and the two have to agree.
TEST_F(AsyncCallbackTest, ThrowingHandlerSetsTheResultStatus)
{
    struct Case
    {
        const char* Name;
        // Held as a function so that the throw happens inside the handler, within Invoke, and not
        // while the table is built.
        std::function<void()> Throw;
        HRESULT Expected;
    };
    // The first three carry or imply a code of their own; runtime_error has none and is mapped to
    // the general code for an unhandled exception.
    const Case Cases[] = {
        { "HresultError", [] { throw HresultError(E_OUTOFMEMORY); }, E_OUTOFMEMORY },
        { "bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY },
        { "Fail", [] { FAIL_HR(MF_E_INVALIDREQUEST); }, MF_E_INVALIDREQUEST },
        { "runtime_error", [] { throw std::runtime_error("x"); }, HRESULT_FROM_WIN32(ERROR_UNHANDLED_EXCEPTION) },
    };
    for(const Case& Item : Cases)
    {
        auto Callback = MakeComObject<MF::AsyncCallback>();
        Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult*) { Item.Throw(); });
        auto Result = NewResult(Callback.get());
        EXPECT_EQ(Callback->Invoke(Result.get()), Item.Expected) << Item.Name;
        EXPECT_EQ(Result->GetStatus(), Item.Expected) << Item.Name;
    }
}

// On a queue the platform, not the test, receives Invoke's return value, so the status in the
// result is the only place where the failure can be seen.
TEST_F(AsyncCallbackTest, ThrowingHandlerOnAWorkQueueLeavesItsStatus)
{
    auto Callback = MakeComObject<MF::AsyncCallback>();
    UniqueEvent Done = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult*) {
        // Has to come before the throw, which leaves the handler. The event therefore says only
        // that the handler ran, not that the status is stored yet.
        Done.SetEvent();
        throw HresultError(E_OUTOFMEMORY);
    });
    auto Result = NewResult(Callback.get());
    // Queues this very result object, so the status arrives where the test can read it;
    // MFPutWorkItem2 would make a result of its own.
    ASSERT_HRESULT_SUCCEEDED(MFPutWorkItemEx2(MFASYNC_CALLBACK_QUEUE_STANDARD, 0, Result.get()));
    ASSERT_EQ(WaitForSingleObject(Done.get(), 10000), WAIT_OBJECT_0);
    // Polls because the status is written after the event was set, on the other thread.
    EXPECT_TRUE(WaitUntil([&] { return Result->GetStatus() == E_OUTOFMEMORY; }));
}

// The running invocation keeps the handler it started with; the next one takes the new handler.
TEST_F(AsyncCallbackTest, ReplacedHandlerLeavesRunningInvocationOnTheOld)
{
    // Two events hold the old handler in mid-run: Started tells the test that it is inside,
    // Proceed lets it go on.
    auto Callback = MakeComObject<MF::AsyncCallback>();
    UniqueEvent Started = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    UniqueEvent Proceed = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    std::atomic<int> OldRuns { 0 }, NewRuns { 0 };
    std::atomic<bool> OldTimedOut { false };
    Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult*) {
        Started.SetEvent();
        // The wait is bounded so that a failing test does not block a queue thread for good. The
        // time-out is noted and checked on the test's thread.
        OldTimedOut = WaitForSingleObject(Proceed.get(), 10000) != WAIT_OBJECT_0;
        ++OldRuns;
    });
    ASSERT_HRESULT_SUCCEEDED(MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_STANDARD, 0, Callback.get(), nullptr));
    ASSERT_EQ(WaitForSingleObject(Started.get(), 10000), WAIT_OBJECT_0);

    // Replacing does not wait for the running invocation.
    Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult*) { ++NewRuns; });
    // The old handler counts only after Proceed, so 0 here shows that SetHandler returned while
    // that handler was still running.
    EXPECT_EQ(OldRuns.load(), 0);
    Proceed.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return OldRuns.load() == 1; }));
    EXPECT_FALSE(OldTimedOut.load());
    // Setting a handler does not run it; the new one needs a work item of its own.
    EXPECT_EQ(NewRuns.load(), 0);

    ASSERT_HRESULT_SUCCEEDED(MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_STANDARD, 0, Callback.get(), nullptr));
    EXPECT_TRUE(WaitUntil([&] { return NewRuns.load() == 1; }));
    EXPECT_EQ(OldRuns.load(), 1);
}

// Plain, scheduled and waiting work items all arrive at the one callback with their state.
TEST_F(AsyncCallbackTest, ScheduledAndWaitingItemsRunThroughTheSameCallback)
{
    auto Callback = MakeComObject<MF::AsyncCallback>();
    auto Plain = MakeComObject<Token>();
    auto Scheduled = MakeComObject<Token>();
    auto Waiting = MakeComObject<Token>();
    // Guards Seen, which the handler fills on queue threads while the test polls its size.
    SrwLock Lock;
    // Bare pointers, used for comparison only; the tokens are kept alive by the test.
    std::vector<IUnknown*> Seen;
    Callback->SetHandler([&](MF::AsyncCallback* Self, IMFAsyncResult* Result) {
        EXPECT_EQ(Self, Callback.get());
        ComPtr<IUnknown> State;
        CHECK_HR(Result->GetState(State.put()));
        ExclusiveLockGuard Guard(Lock);
        Seen.push_back(State.get());
    });
    auto SeenCount = [&] {
        SharedLockGuard Guard(Lock);
        return Seen.size();
    };

    UniqueEvent Signal = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
    MFWORKITEM_KEY WaitingKey = 0;
    // Put first but expected last: were the event ignored, this item would arrive early and spoil
    // the counts below. This call takes a finished result, so the callback makes one that carries
    // the state.
    ASSERT_HRESULT_SUCCEEDED(MFPutWaitingWorkItem(Signal.get(), 0, Callback->CreateAsyncResult(nullptr, Waiting->PrimaryUnknown()).get(), &WaitingKey));
    ASSERT_HRESULT_SUCCEEDED(MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_STANDARD, 0, Callback.get(), Plain->PrimaryUnknown()));
    // Waiting for each arrival before the next item is released fixes the order in Seen: plain at
    // 0, scheduled at 1, waiting at 2.
    ASSERT_TRUE(WaitUntil([&] { return SeenCount() == 1; }));

    // Taken before the item is scheduled, so the measured time cannot come out shorter than the
    // real delay.
    const auto ScheduledAt = std::chrono::steady_clock::now();
    MFWORKITEM_KEY ScheduledKey = 0;
    // A negative time-out is a delay in milliseconds: -50 runs the item about 50 ms from now.
    ASSERT_HRESULT_SUCCEEDED(MFScheduleWorkItem(Callback.get(), Scheduled->PrimaryUnknown(), -50, &ScheduledKey));
    ASSERT_TRUE(WaitUntil([&] { return SeenCount() == 2; }));
    // After its delay (allowing for the platform timer's coarse resolution).
    EXPECT_GE(std::chrono::steady_clock::now() - ScheduledAt, std::chrono::milliseconds(30));

    // The waiting item has not run without its event.
    EXPECT_EQ(SeenCount(), 2u);
    Signal.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return SeenCount() == 3; }));

    SharedLockGuard Guard(Lock);
    EXPECT_EQ(Seen[0], Plain->PrimaryUnknown());
    EXPECT_EQ(Seen[1], Scheduled->PrimaryUnknown());
    EXPECT_EQ(Seen[2], Waiting->PrimaryUnknown());
}

TEST_F(AsyncCallbackTest, CreateAsyncResultCarriesObjectStateAndCallback)
{
    auto Callback = MakeComObject<MF::AsyncCallback>();
    auto Object = MakeComObject<Token>();
    auto State = MakeComObject<Token>();
    auto Result = Callback->CreateAsyncResult(Object->PrimaryUnknown(), State->PrimaryUnknown());
    ASSERT_TRUE(Result);
    ComPtr<IUnknown> Got;
    ASSERT_HRESULT_SUCCEEDED(Result->GetObject(Got.put()));
    EXPECT_EQ(Got.get(), Object->PrimaryUnknown());
    // Returns a borrowed pointer, so there is nothing to release, unlike the counted reference
    // from GetObject above.
    EXPECT_EQ(Result->GetStateNoAddRef(), State->PrimaryUnknown());
    // Invoking the result's callback reaches this object (MFInvokeCallback goes through it).
    std::atomic<int> Calls { 0 };
    // Set after the result was made: the result refers to the callback object, not to a handler,
    // so the handler in place at the time of the call is the one that runs.
    Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult* Received) {
        EXPECT_EQ(Received, Result.get());
        ++Calls;
    });
    ASSERT_HRESULT_SUCCEEDED(MFInvokeCallback(Result.get()));
    // Holds whether the handler ran within MFInvokeCallback or runs later on another thread.
    EXPECT_TRUE(WaitUntil([&] { return Calls.load() == 1; }));
}
