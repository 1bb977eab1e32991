// MF::OperationDispatcher on real platform work queues: serial order across posting threads, failures
// as MEError events, posting during platform shutdown, the owner's lifetime, waiting items and
// the dispatch's own failures.

#include "ToolkitFixture.h"

#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Toolkit;

namespace
{
    class OperationDispatcherTest : public PlatformTest
    {
    protected:
        void SetUp() override
        {
            PlatformTest::SetUp();
            ASSERT_HRESULT_SUCCEEDED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_Queue));
            m_Source = MakeComObject<TestSource>();
        }
        void TearDown() override
        {
            m_Source = nullptr;
            if(m_Queue)
            {
                EXPECT_HRESULT_SUCCEEDED(MFUnlockWorkQueue(m_Queue));
            }
            PlatformTest::TearDown();
        }

        ComPtr<FunctionOperation> Operation(std::function<void()> Work) { return MakeComObject<FunctionOperation>(m_Source.get(), std::move(Work)); }

        DWORD m_Queue = 0;
        ComPtr<TestSource> m_Source;
    };

    // Reports its outcome as a concrete control operation does: its own event, under the lock.
    class CompletingOperation final : public TestSource::BaseOperation
    {
    public:
        CompletingOperation(TestSource* Owner, HRESULT Status) : BaseOperation(Owner), m_Status(Status) {}
        void STDMETHODCALLTYPE Invoke() override
        {
            ExclusiveLockGuard Guard(Owner()->DataLock());
            QueueCompletionEvent(MESourceStopped, m_Status);
        }

    private:
        HRESULT m_Status;
    };

    // Fails, and fails again when told so.
    class UnreportableOperation final : public TestSource::BaseOperation
    {
    public:
        explicit UnreportableOperation(TestSource* Owner) : BaseOperation(Owner) {}
        void STDMETHODCALLTYPE Invoke() override { FAIL_HR(E_FAIL); }
        void STDMETHODCALLTYPE ReportFailure(HRESULT) override { FAIL_HR(MF_E_INVALIDREQUEST); }
    };

    // Goes back to its owner-less idle state instead of being destroyed, as a pool element does.
    class ReusableOperation final : public TestSource::BaseOperation
    {
    public:
        void Take(TestSource* Owner)
        {
            AddRef();
            SetOwner(Owner);
        }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const ULONG Count = DecrementReference();
            if(Count == 0)
            {
                ResetOwner();
                ++Returns;
            }
            return Count;
        }
        void STDMETHODCALLTYPE Invoke() override { ++Runs; }
        // Ends the element for good, as its pool does when it is cleared.
        void Destroy() { delete this; }

        std::atomic<int> Runs { 0 };
        std::atomic<int> Returns { 0 };
    };

    class Token final : public ComObjectT<Token, IAgileObject>
    {
    };

    struct EventSeen
    {
        MediaEventType Type = 0;
        HRESULT Status = S_OK;
    };
    EventSeen Describe(IMFMediaEvent* Event)
    {
        EventSeen Seen;
        if(Event)
        {
            Event->GetType(&Seen.Type);
            Event->GetStatus(&Seen.Status);
        }
        return Seen;
    }
}

TEST_F(OperationDispatcherTest, SerialQueueRunsOperationsOneAtATimeInPostingOrder)
{
    PostsToSerialQueues();
    constexpr int Threads = 4;
    constexpr int PostsPerThread = 60;
    std::mutex PostLock;   // makes the posting order one sequence
    int NextSequence = 0;
    SrwLock RunLock;
    std::vector<int> RunOrder;
    std::atomic<int> Running { 0 };
    std::atomic<bool> Overlapped { false };

    std::vector<std::thread> Posters;
    for(int Thread = 0; Thread < Threads; ++Thread)
        Posters.emplace_back([&] {
            for(int Post = 0; Post < PostsPerThread; ++Post)
            {
                std::lock_guard Guard(PostLock);
                const int Sequence = NextSequence++;
                auto Work = Operation([&, Sequence] {
                    if(Running.fetch_add(1) != 0)
                        Overlapped = true;
                    // Give another platform thread the chance to overlap.
                    std::this_thread::yield();
                    {
                        ExclusiveLockGuard RunGuard(RunLock);
                        RunOrder.push_back(Sequence);
                    }
                    Running.fetch_sub(1);
                });
                EXPECT_TRUE(m_Source->PutWorkItem(m_Queue, Work.get()));
            }
        });
    for(auto& Poster : Posters)
        Poster.join();

    ASSERT_TRUE(WaitUntil([&] {
        SharedLockGuard Guard(RunLock);
        return RunOrder.size() == Threads * PostsPerThread;
    }));
    EXPECT_FALSE(Overlapped.load());
    SharedLockGuard Guard(RunLock);
    for(int Index = 0; Index < Threads * PostsPerThread; ++Index)
        ASSERT_EQ(RunOrder[Index], Index) << "position " << Index;
}

// Whatever an operation throws becomes exactly one MEError with its HRESULT on the owner's queue.
TEST_F(OperationDispatcherTest, ThrowingOperationBecomesOneErrorEvent)
{
    PostsToSerialQueues();
    struct Case
    {
        const char* Name;
        std::function<void()> Throw;
        HRESULT Expected;
    };
    const Case Cases[] = {
        { "Fail", [] { FAIL_HR(E_FAIL); }, E_FAIL },
        { "internal check", [] { throw HresultError(InternalCheckHresult(0x42)); }, static_cast<HRESULT>(0x80FF0042) },
        { "bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY },
        { "runtime_error", [] { throw std::runtime_error("x"); }, HRESULT_FROM_WIN32(ERROR_UNHANDLED_EXCEPTION) },
        { "not an exception type", [] { throw 42; }, E_FAIL },
    };
    for(const Case& Item : Cases)
    {
        ASSERT_TRUE(m_Source->PutWorkItem(m_Queue, Operation(Item.Throw).get()));
        // A marker behind it on the same serial queue shows that nothing else was queued.
        ASSERT_TRUE(m_Source->PutWorkItem(m_Queue, MakeComObject<CompletingOperation>(m_Source.get(), S_OK).get()));
        const EventSeen Error = Describe(NextEvent(m_Source.get()).get());
        EXPECT_EQ(Error.Type, static_cast<MediaEventType>(MEError)) << Item.Name;
        EXPECT_EQ(Error.Status, Item.Expected) << Item.Name;
        const EventSeen Marker = Describe(NextEvent(m_Source.get()).get());
        EXPECT_EQ(Marker.Type, static_cast<MediaEventType>(MESourceStopped)) << Item.Name;
    }
}

TEST_F(OperationDispatcherTest, CompletionEventCarriesTheOperationsStatus)
{
    PostsToSerialQueues();
    ASSERT_TRUE(m_Source->PutWorkItem(m_Queue, MakeComObject<CompletingOperation>(m_Source.get(), InternalCheckHresult(0x724)).get()));
    const EventSeen Seen = Describe(NextEvent(m_Source.get()).get());
    EXPECT_EQ(Seen.Type, static_cast<MediaEventType>(MESourceStopped));
    EXPECT_EQ(Seen.Status, static_cast<HRESULT>(0x80FF0724));
}

TEST_F(OperationDispatcherTest, PostingDuringPlatformShutdownDropsTheOperation)
{
    std::atomic<int> Runs { 0 };
    auto Work = Operation([&] { ++Runs; });
    UniqueEvent Signal = UniqueEvent::Create(UniqueEvent::Kind::ManualReset, true);
    auto Probe = MakeComObject<MF::AsyncCallback>();

    ASSERT_HRESULT_SUCCEEDED(MFShutdown());
    // The platform shuts down only once nothing holds it any more.
    const bool PlatformDown = MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_STANDARD, 0, Probe.get(), nullptr) == MF_E_SHUTDOWN;
    bool Posted = true, PostedWaiting = true;
    if(PlatformDown)
    {
        EXPECT_NO_THROW(Posted = m_Source->PutWorkItem(m_Queue, Work.get()));
        EXPECT_NO_THROW(PostedWaiting = m_Source->PutWaitingWorkItem(Signal.get(), Work.get(), nullptr));
    }
    ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    if(!PlatformDown)
        GTEST_SKIP() << "earlier work items of this process still hold the platform";
    m_Queue = 0;   // gone with the platform's queues

    EXPECT_FALSE(Posted);
    EXPECT_FALSE(PostedWaiting);
    Sleep(50);
    EXPECT_EQ(Runs.load(), 0);
    ComPtr<IMFMediaEvent> Event;
    EXPECT_EQ(m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()), MF_E_NO_EVENTS_AVAILABLE);
}

TEST_F(OperationDispatcherTest, OwnerLivesUntilItsQueuedOperationHasRun)
{
    // The operation callback alone keeps no owner alive.
    const int DestroyedBefore = TestSource::Destroyed.load();
    MakeComObject<TestSource>();
    EXPECT_EQ(TestSource::Destroyed.load(), DestroyedBefore + 1);

    // The operation waits for its event while the last outside reference goes.
    UniqueEvent Signal = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    std::atomic<bool> Ran { false };
    ASSERT_TRUE(m_Source->PutWaitingWorkItem(Signal.get(), Operation([&] { Ran = true; }).get(), nullptr));
    m_Source = nullptr;

    Sleep(20);
    EXPECT_EQ(TestSource::Destroyed.load(), DestroyedBefore + 1);
    EXPECT_GT(ObjectsAlive(), 0);
    Signal.SetEvent();
    EXPECT_TRUE(WaitUntil([&] { return TestSource::Destroyed.load() == DestroyedBefore + 2; }));
    EXPECT_TRUE(Ran.load());
    EXPECT_TRUE(WaitUntil([&] { return ObjectsAlive() == 0; }));
}

TEST_F(OperationDispatcherTest, SerialOperationAndItsOwnerGoOnceTheWorkHasRun)
{
    // Even where the platform keeps every serial work item, only the ticket stays behind: the
    // operation, and with it the owner it holds, is released when its work is done.
    const int DestroyedBefore = TestSource::Destroyed.load();
    std::atomic<bool> Ran { false };
    ASSERT_TRUE(m_Source->PutWorkItem(m_Queue, Operation([&] { Ran = true; }).get()));
    m_Source = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return TestSource::Destroyed.load() == DestroyedBefore + 1; }));
    EXPECT_TRUE(Ran.load());
    // What may remain is the owner's operation callback, which such a platform holds.
    EXPECT_TRUE(WaitUntil([&] { return ObjectsAlive() <= (PlatformKeepsSerialItems() ? 1 : 0); })) << ObjectsAlive();
    PostsToSerialQueues();
}

TEST_F(OperationDispatcherTest, WaitingOperationRunsOnceItsEventIsSignalled)
{
    UniqueEvent Signal = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
    std::atomic<int> Runs { 0 };
    MFWORKITEM_KEY Key = 0;
    ASSERT_TRUE(m_Source->PutWaitingWorkItem(Signal.get(), Operation([&] { ++Runs; }).get(), &Key));
    ASSERT_TRUE(m_Source->PutWaitingWorkItem(Signal.get(), Operation([] { FAIL_HR(MF_E_SAMPLEALLOCATOR_EMPTY); }).get(), nullptr));
    Sleep(30);
    EXPECT_EQ(Runs.load(), 0);
    Signal.SetEvent();
    Signal.SetEvent();
    EXPECT_TRUE(WaitUntil([&] { return Runs.load() == 1; }));
    // A failing waiting operation is reported like a queued one.
    const EventSeen Error = Describe(NextEvent(m_Source.get()).get());
    EXPECT_EQ(Error.Type, static_cast<MediaEventType>(MEError));
    EXPECT_EQ(Error.Status, MF_E_SAMPLEALLOCATOR_EMPTY);
}

// What the dispatch cannot hand to an operation is the callback's own result.
TEST_F(OperationDispatcherTest, DispatchFailuresAreTheCallbacksResult)
{
    MF::AsyncCallback* Callback = m_Source->OperationCallback();
    ASSERT_TRUE(Callback);
    auto NotAnOperation = MakeComObject<Token>();
    auto Unreportable = MakeComObject<UnreportableOperation>(m_Source.get());
    struct Case
    {
        const char* Name;
        IUnknown* State;
        HRESULT Expected;
    };
    const Case Cases[] = {
        { "no state", nullptr, E_POINTER },
        { "not an operation", NotAnOperation->PrimaryUnknown(), E_NOINTERFACE },
        { "report fails", Unreportable->PrimaryUnknown(), MF_E_INVALIDREQUEST },
    };
    for(const Case& Item : Cases)
    {
        auto Result = Callback->CreateAsyncResult(nullptr, Item.State);
        EXPECT_EQ(Callback->Invoke(Result.get()), Item.Expected) << Item.Name;
        EXPECT_EQ(Result->GetStatus(), Item.Expected) << Item.Name;
    }
    ComPtr<IMFMediaEvent> Event;
    EXPECT_EQ(m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()), MF_E_NO_EVENTS_AVAILABLE);
}

// A reusable operation keeps its owner only while it is out: once its last reference goes it
// drops the owner, so an idle operation never keeps the owner alive.
TEST_F(OperationDispatcherTest, ReusableOperationDropsItsOwnerWhenReturned)
{
    const int DestroyedBefore = TestSource::Destroyed.load();
    auto* Element = new ReusableOperation();
    Element->Release();   // idle from the start
    for(int Round = 1; Round <= 2; ++Round)
    {
        UniqueEvent Signal = UniqueEvent::Create(UniqueEvent::Kind::ManualReset, true);
        Element->Take(m_Source.get());
        EXPECT_EQ(Element->Owner(), m_Source.get());
        ASSERT_TRUE(m_Source->PutWaitingWorkItem(Signal.get(), Element, nullptr));
        Element->Release();
        ASSERT_TRUE(WaitUntil([&] { return Element->Returns.load() == Round + 1; })) << "round " << Round;
        EXPECT_EQ(Element->Runs.load(), Round);
        EXPECT_EQ(Element->Owner(), nullptr);
    }
    m_Source = nullptr;
    EXPECT_EQ(TestSource::Destroyed.load(), DestroyedBefore + 1);
    Element->Destroy();
}
