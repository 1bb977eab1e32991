// Object pools: static and dynamic acquisition, the pool-aware release with its reset and
// teardown steps, Clear with elements still held, and concurrent use.

#include "Pool.h"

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
    EXPECT_EQ(SetElement::Teardowns.load(), 2);
    EXPECT_EQ(Module::ObjectCount().load(), WithHeld - 1) << "the free element went with Clear";
    EXPECT_EQ(Pool->TryGet(), nullptr);

    // A fresh event: the detached element must not signal it.
    Pool->Initialize(0);
    HANDLE Event = Pool->Event();
    Held = nullptr;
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
