// Object pools: static and dynamic acquisition, the pool-aware release with its reset and
// teardown steps, Clear with elements still held, and concurrent use.

#include "Common/Pool.h"

#include <gtest/gtest.h>

#include <mfobjects.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{
    // Counts holders so that a doubly handed-out element shows.
    struct HolderCount
    {
        std::atomic<int> Holders { 0 };
        void Enter() { EXPECT_EQ(Holders.fetch_add(1), 0) << "an element was handed out twice"; }
        void Leave() { Holders.fetch_sub(1); }
    };

    // Shaped like a resource set: IUnknown only, a teardown step.
    class SetElement : public ComObjectT<SetElement, IUnknown>, public Pool::ElementT<SetElement>, public HolderCount
    {
    public:
        ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(); }
        void TeardownElement() noexcept { Teardowns.fetch_add(1); }

        static inline std::atomic<long> Teardowns { 0 };
    };

    // Shaped like a request record: the COM base is an operation class of its own, and the
    // element has a reset step.
    class OperationBase : public ComObjectT<OperationBase, IMFAsyncCallback>
    {
    public:
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override { return S_OK; }
    };
    class RecordElement : public OperationBase, public Pool::ElementT<RecordElement>, public HolderCount
    {
    public:
        ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(); }

        // Held while in use; the reset step must drop it before the record is handed out again.
        ComPtr<IUnknown> m_Payload;

    private:
        friend class Pool::ElementT<RecordElement>;
        void ResetElement() noexcept
        {
            Resets.fetch_add(1);
            m_Payload = nullptr;
        }

    public:
        static inline std::atomic<long> Resets { 0 };
    };

    using StaticPool = Pool::PoolT<SetElement, Pool::Strategy::StaticStrategy>;
    using DynamicPool = Pool::PoolT<RecordElement, Pool::Strategy::DynamicStrategy>;

    bool IsSignalled(HANDLE Event) { return WaitForSingleObject(Event, 0) == WAIT_OBJECT_0; }

    class PoolTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            SetElement::Teardowns = 0;
            RecordElement::Resets = 0;
            m_Baseline = Module::ObjectCount().load();
        }
        void TearDown() override { EXPECT_EQ(Module::ObjectCount().load(), m_Baseline) << "a pool or an element leaked"; }

        long m_Baseline = 0;
    };
}

// All four handed out: nothing more; a release sets the event and that element comes next.
TEST_F(PoolTest, StaticPoolOfFourRunsDryAndRefills)
{
    auto Pool = MakeComObject<StaticPool>();
    Pool->Initialize(4);
    ASSERT_EQ(Pool->GetCount(), 4u);
    HANDLE Event = Pool->Event();
    ASSERT_TRUE(Event);
    EXPECT_FALSE(IsSignalled(Event));

    std::vector<ComPtr<SetElement>> Taken;
    for(int Index = 0; Index < 4; ++Index)
    {
        Taken.push_back(Pool->TryGet());
        ASSERT_TRUE(Taken.back());
        EXPECT_TRUE(Taken.back()->IsInUse());
    }
    EXPECT_EQ(std::set<SetElement*>({ Taken[0].get(), Taken[1].get(), Taken[2].get(), Taken[3].get() }).size(), 4u);
    EXPECT_EQ(Pool->GetElements()[0], Taken[0]) << "the first free element of the list comes first";
    EXPECT_FALSE(Pool->TryGet());
    EXPECT_FALSE(IsSignalled(Event));

    SetElement* Returned = Taken[2].get();
    Taken[2] = nullptr;
    EXPECT_FALSE(Returned->IsInUse());
    EXPECT_TRUE(IsSignalled(Event));
    EXPECT_FALSE(IsSignalled(Event)) << "auto-reset";
    auto Again = Pool->TryGet();
    EXPECT_EQ(Again.get(), Returned);
    EXPECT_EQ(Pool->GetCount(), 4u);

    Again = nullptr;
    Taken.clear();
    Pool->Clear();
    EXPECT_EQ(SetElement::Teardowns.load(), 4);
    EXPECT_FALSE(Pool->Event());
    EXPECT_EQ(Pool->GetCount(), 0u);
}

// With everything free both acquisitions give the first element, again and again.
TEST_F(PoolTest, FreePoolHandsOutTheFirstElementRepeatedly)
{
    auto Static = MakeComObject<StaticPool>();
    Static->Initialize(3);
    auto Dynamic = MakeComObject<DynamicPool>();
    Dynamic->Initialize(3);
    SetElement* FirstSet = Static->GetElements().front().get();
    RecordElement* FirstRecord = Dynamic->GetElements().front().get();
    for(int Round = 0; Round < 3; ++Round)
    {
        EXPECT_EQ(Static->TryGet().get(), FirstSet);
        EXPECT_EQ(Dynamic->Get().get(), FirstRecord);
    }
    EXPECT_EQ(Dynamic->GetCount(), 3u);
    Static->Clear();
    Dynamic->Clear();
}

// 32 in use: the 33rd Get grows the pool, which keeps 33 from then on.
TEST_F(PoolTest, DynamicPoolGrowsByOneAndNeverShrinks)
{
    auto Pool = MakeComObject<DynamicPool>();
    Pool->Initialize(32);
    std::vector<ComPtr<RecordElement>> Taken;
    for(int Index = 0; Index < 32; ++Index)
        Taken.push_back(Pool->Get());
    EXPECT_EQ(Pool->GetCount(), 32u);
    Taken.push_back(Pool->Get());
    ASSERT_TRUE(Taken.back());
    EXPECT_TRUE(Taken.back()->IsInUse());
    EXPECT_EQ(Pool->GetCount(), 33u);
    EXPECT_EQ(Pool->GetElements().back(), Taken.back());

    Taken.clear();
    EXPECT_EQ(RecordElement::Resets.load(), 33);
    for(int Index = 0; Index < 33; ++Index)
        Taken.push_back(Pool->Get());
    EXPECT_EQ(Pool->GetCount(), 33u) << "33 free elements serve 33 requests";
    Taken.push_back(Pool->Get());
    EXPECT_EQ(Pool->GetCount(), 34u);
    Taken.clear();
    Pool->Clear();
}

// The reset step runs when the element becomes free, before it can be handed out again; a
// reference that the pool did not hand out (GetElements) frees nothing when it goes.
TEST_F(PoolTest, ReleaseRunsTheResetStepOncePerHandOut)
{
    auto Pool = MakeComObject<DynamicPool>();
    Pool->Initialize(1);
    HANDLE Event = Pool->Event();
    auto Payload = MakeComObject<OperationBase>();
    {
        auto Record = Pool->Get();
        Record->m_Payload = Payload->PrimaryUnknown();
    }
    EXPECT_EQ(RecordElement::Resets.load(), 1);
    EXPECT_TRUE(IsSignalled(Event));
    EXPECT_EQ(Payload->AddRef(), 2u) << "the reset step dropped the record's reference";
    Payload->Release();

    auto Record = Pool->Get();
    EXPECT_FALSE(Record->m_Payload);
    EXPECT_EQ(Pool->GetCount(), 1u);
    Record = nullptr;
    EXPECT_EQ(RecordElement::Resets.load(), 2);
    EXPECT_TRUE(IsSignalled(Event));

    Pool->GetElements().clear();
    EXPECT_EQ(RecordElement::Resets.load(), 2) << "a listed reference is not a hand-out";
    EXPECT_FALSE(IsSignalled(Event));
    Pool->Clear();
}

// After Clear an element still held survives and is destroyed by its last release, which
// reaches no pool.
TEST_F(PoolTest, ClearLeavesHeldElementsToTheirHolders)
{
    auto Pool = MakeComObject<StaticPool>();
    Pool->Initialize(2);
    auto Held = Pool->TryGet();
    const long WithHeld = Module::ObjectCount().load();
    Pool->Clear();
    EXPECT_EQ(SetElement::Teardowns.load(), 1) << "the held element is not torn down under its holder";
    EXPECT_EQ(Module::ObjectCount().load(), WithHeld - 1) << "the free element went with Clear";
    EXPECT_EQ(Pool->TryGet(), nullptr);

    // A fresh event: the detached element must not signal it.
    Pool->Initialize(0);
    HANDLE Event = Pool->Event();
    Held = nullptr;
    EXPECT_EQ(SetElement::Teardowns.load(), 2) << "torn down with its last holder";
    EXPECT_FALSE(IsSignalled(Event));
    EXPECT_EQ(Module::ObjectCount().load(), WithHeld - 2);
    Pool->Clear();
}

// Several threads acquire and release at once: no element is held twice, none is lost, and the
// reset step runs once per hand-out.
TEST_F(PoolTest, ConcurrentStaticAcquisitionLosesAndDoublesNothing)
{
    auto Pool = MakeComObject<StaticPool>();
    Pool->Initialize(4);
    std::atomic<long> Acquired { 0 };
    std::vector<std::thread> Threads;
    for(int Thread = 0; Thread < 8; ++Thread)
        Threads.emplace_back([&] {
            for(int Iteration = 0; Iteration < 2000; ++Iteration)
            {
                auto Element = Pool->TryGet();
                if(!Element)
                {
                    WaitForSingleObject(Pool->Event(), 1);
                    continue;
                }
                Acquired.fetch_add(1);
                Element->Enter();
                SwitchToThread();
                Element->Leave();
            }
        });
    for(auto& Thread : Threads)
        Thread.join();
    EXPECT_GT(Acquired.load(), 0);
    std::vector<ComPtr<SetElement>> All;
    for(int Index = 0; Index < 4; ++Index)
        All.push_back(Pool->TryGet());
    EXPECT_TRUE(std::all_of(All.begin(), All.end(), [](const auto& Element) { return static_cast<bool>(Element); })) << "an element was lost";
    EXPECT_FALSE(Pool->TryGet());
    All.clear();
    Pool->Clear();
}

TEST_F(PoolTest, ConcurrentDynamicAcquisitionLosesAndDoublesNothing)
{
    // With at most 16 elements held at once a pool of 32 never has to grow; with 48 it may.
    struct Case
    {
        int HeldPerThread;
        bool MayGrow;
    };
    for(const Case& Current : { Case { 2, false }, Case { 6, true } })
    {
        RecordElement::Resets = 0;
        auto Pool = MakeComObject<DynamicPool>();
        Pool->Initialize(32);
        std::atomic<long> Acquired { 0 };
        std::vector<std::thread> Threads;
        for(int Thread = 0; Thread < 8; ++Thread)
            Threads.emplace_back([&] {
                std::vector<ComPtr<RecordElement>> Held;
                for(int Iteration = 0; Iteration < 1000; ++Iteration)
                {
                    while(static_cast<int>(Held.size()) < Current.HeldPerThread)
                    {
                        Held.push_back(Pool->Get());
                        Held.back()->Enter();
                        Acquired.fetch_add(1);
                    }
                    Held.front()->Leave();
                    Held.erase(Held.begin());
                }
                for(auto& Element : Held)
                    Element->Leave();
            });
        for(auto& Thread : Threads)
            Thread.join();
        const size_t Count = Pool->GetCount();
        if(!Current.MayGrow)
        {
            EXPECT_EQ(Count, 32u);
        }
        EXPECT_EQ(RecordElement::Resets.load(), Acquired.load()) << "each hand-out is returned exactly once";
        for(const auto& Element : Pool->GetElements())
            EXPECT_FALSE(Element->IsInUse());
        Pool->Clear();
    }
}

namespace
{
    // An element whose reset step can be held open, and that notices being destroyed while
    // that step runs.
    class SlowResetElement : public ComObjectT<SlowResetElement, IUnknown>, public Pool::ElementT<SlowResetElement>
    {
    public:
        ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(); }

        static inline std::atomic<long> Resets { 0 };
        static inline std::atomic<long> DestroyedInReset { 0 };
        static inline HANDLE ResetEntered = nullptr;  // set when a reset starts
        static inline HANDLE ResetMayEnd = nullptr;   // waited on before a reset ends
        static inline ComPtr<IUnknown>* ReleaseInReset = nullptr;  // dropped by the reset

    private:
        friend class ComObjectT;
        friend class Pool::ElementT<SlowResetElement>;
        ~SlowResetElement() override
        {
            if(m_Resetting)
                DestroyedInReset.fetch_add(1);
        }
        void ResetElement() noexcept
        {
            m_Resetting = true;
            Resets.fetch_add(1);
            if(ResetEntered)
                SetEvent(ResetEntered);
            if(ResetMayEnd)
                WaitForSingleObject(ResetMayEnd, 5000);
            if(ReleaseInReset)
                *ReleaseInReset = nullptr;
            m_Resetting = false;
        }
        bool m_Resetting = false;
    };
    using SlowPool = Pool::PoolT<SlowResetElement, Pool::Strategy::DynamicStrategy>;

    class PoolRaceTest : public PoolTest
    {
    protected:
        void SetUp() override
        {
            PoolTest::SetUp();
            SlowResetElement::Resets = 0;
            SlowResetElement::DestroyedInReset = 0;
            m_Entered.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            m_MayEnd.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            SlowResetElement::ResetEntered = m_Entered.get();
            SlowResetElement::ResetMayEnd = m_MayEnd.get();
        }
        void TearDown() override
        {
            SlowResetElement::ResetEntered = nullptr;
            SlowResetElement::ResetMayEnd = nullptr;
            SlowResetElement::ReleaseInReset = nullptr;
            PoolTest::TearDown();
        }
        UniqueHandle m_Entered;
        UniqueHandle m_MayEnd;
    };
}

// Clear on another thread while a hand-out's last release runs its reset step: the element is
// left to the resetting thread, which destroys it once the step is over.
TEST_F(PoolRaceTest, ClearDuringAResetLeavesTheElementToItsResetter)
{
    auto Pool = MakeComObject<SlowPool>();
    Pool->Initialize(2);
    ComPtr<SlowResetElement> Held = Pool->Get();
    std::thread Releaser([&] { Held = nullptr; });
    ASSERT_EQ(WaitForSingleObject(m_Entered.get(), 5000), WAIT_OBJECT_0);
    std::thread Clearer([&] { Pool->Clear(); });
    // Clear must not wait for the reset, nor destroy the element under it.
    Clearer.join();
    EXPECT_EQ(SlowResetElement::DestroyedInReset.load(), 0);
    SetEvent(m_MayEnd.get());
    Releaser.join();
    EXPECT_EQ(SlowResetElement::DestroyedInReset.load(), 0) << "destroyed while its reset step ran";
    EXPECT_EQ(SlowResetElement::Resets.load(), 1);
    Pool = nullptr;
}

// The reset releases the last reference of an owner, whose teardown clears the very pool on the
// same thread (a client dropping everything while requests are queued).
TEST_F(PoolRaceTest, AResetThatClearsItsOwnPoolOnTheSameThread)
{
    SetEvent(m_MayEnd.get());
    struct Owner : ComObjectT<Owner, IUnknown>
    {
        ComPtr<SlowPool> Records;
        ~Owner() override { Records->Clear(); }
    };
    auto Pool = MakeComObject<SlowPool>();
    Pool->Initialize(1);
    ComPtr<IUnknown> LastOwnerReference;
    {
        auto Holder = MakeComObject<Owner>();
        Holder->Records = Pool;
        LastOwnerReference = Holder->PrimaryUnknown();
    }
    SlowResetElement::ReleaseInReset = &LastOwnerReference;
    Pool = nullptr;  // the owner holds the pool now
    ComPtr<SlowResetElement> Held = static_cast<Owner*>(LastOwnerReference.get())->Records->Get();
    Held = nullptr;
    EXPECT_FALSE(LastOwnerReference);
    EXPECT_EQ(SlowResetElement::DestroyedInReset.load(), 0) << "destroyed while its reset step ran";
    EXPECT_EQ(SlowResetElement::Resets.load(), 1);
}

// A listed reference (GetElements) dropped while a hand-out's last release runs: one of them
// returns the element, once; it is never free while handed out, nor reset twice.
TEST_F(PoolTest, ListedReferencesNeverDoubleAReturn)
{
    auto Pool = MakeComObject<DynamicPool>();
    Pool->Initialize(1);
    std::atomic<bool> Stop { false };
    std::thread Lister([&] {
        while(!Stop)
            Pool->GetElements().clear();
    });
    // Two held at a time: an element counted free while handed out would come back as the
    // second. A listed reference may delay a return to its own release; the pool grows then.
    constexpr int Rounds = 20000;
    for(int Round = 0; Round < Rounds; ++Round)
    {
        ComPtr<RecordElement> First = Pool->Get();
        ComPtr<RecordElement> Second = Pool->Get();
        ASSERT_NE(First, Second) << "handed out twice";
        ASSERT_TRUE(First->IsInUse() && Second->IsInUse());
    }
    Stop = true;
    Lister.join();
    EXPECT_EQ(RecordElement::Resets.load(), 2 * Rounds) << "one reset per hand-out";
    for(const auto& Record : Pool->GetElements())
        EXPECT_FALSE(Record->IsInUse()) << "a return was lost";
    Pool->Clear();
}
