// The stream's memory sample pool: a sample's buffer comes back when its last holder lets it go
// and is handed out again clean, in a new sample; samples still held are never handed
// out (nor written) again, the pool grows only to its bound and then answers empty until one
// comes back, signalled by its event; a closed pool drops what comes back.

#include "SampleRoundTrip.h"
#include "VideoMediaSource/MemorySamplePool.h"

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>

#include <chrono>
#include <deque>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace
{
    constexpr uint32_t Width = 64;
    constexpr uint32_t Height = 32;
    constexpr DWORD ByteCount = Width * Height * 4;
    constexpr GUID HolderAttribute = GUID_FROM_TEXT("5C0E7A12-9D43-4B7E-A1F2-3E6B8D0C4F21");

    class MemorySamplePoolTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
            m_Baseline = Module::ObjectCount().load();
        }
        void TearDown() override
        {
            // Every pool of a test is gone with its samples: nothing of this module is left.
            EXPECT_TRUE(WaitFor([&] { return Module::ObjectCount().load() == m_Baseline; })) << "an object leaked";
            MFShutdown();
            CoUninitialize();
        }

        // Bounded wait for what the platform's return path makes true.
        template <typename Condition>
        static bool WaitFor(Condition Test)
        {
            const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while(!Test())
            {
                if(std::chrono::steady_clock::now() > Deadline)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return true;
        }

        static ComPtr<MemorySamplePool> MakePool(uint32_t MaximumCount)
        {
            auto Pool = MakeComObject<MemorySamplePool>();
            Pool->Initialize(MediaTypeList::PixelFormat::Argb32, Width, Height, MaximumCount);
            return Pool;
        }

        // Fills the sample's buffer with Value, as a frame written into it.
        static void Fill(IMFSample* Sample, BYTE Value)
        {
            ComPtr<IMFMediaBuffer> Buffer;
            ASSERT_HRESULT_SUCCEEDED(Sample->GetBufferByIndex(0, Buffer.put()));
            BYTE* Data = nullptr;
            DWORD Capacity = 0;
            ASSERT_HRESULT_SUCCEEDED(Buffer->Lock(&Data, &Capacity, nullptr));
            ASSERT_EQ(Capacity, ByteCount);
            std::memset(Data, Value, Capacity);
            Buffer->Unlock();
            ASSERT_HRESULT_SUCCEEDED(Buffer->SetCurrentLength(Capacity));
        }

        // Whether every byte of the sample's buffer still reads Value.
        static bool Holds(IMFSample* Sample, BYTE Value)
        {
            ComPtr<IMFMediaBuffer> Buffer;
            if(FAILED(Sample->GetBufferByIndex(0, Buffer.put())))
                return false;
            BYTE* Data = nullptr;
            DWORD Length = 0;
            if(FAILED(Buffer->Lock(&Data, nullptr, &Length)))
                return false;
            bool Same = Length == ByteCount;
            for(DWORD Index = 0; Same && Index < Length; ++Index)
                Same = Data[Index] == Value;
            Buffer->Unlock();
            return Same;
        }

        long m_Baseline = 0;
    };

    bool Signalled(HANDLE Event) { return WaitForSingleObject(Event, 0) == WAIT_OBJECT_0; }
}

// The buffer of a sample given back is the one handed out next, in a new sample without the
// last holder's attributes, its length cleared, the only buffer; the pool made no second one.
TEST_F(MemorySamplePoolTest, HandsOutAReturnedBufferAgainClean)
{
    auto Pool = MakePool(4);
    ComPtr<IMFSample> First;
    ASSERT_EQ(Pool->TryTakeSample(First.put()), S_OK);
    Fill(First.get(), 0x11);
    ASSERT_HRESULT_SUCCEEDED(First->SetUINT32(HolderAttribute, 7));
    IMFMediaBuffer* const Address = SampleRoundTrip::FirstBuffer(First.get());
    First = nullptr;
    ASSERT_TRUE(WaitFor([&] { return Pool->FreeCount() == 1; })) << "the sample never came back";

    ComPtr<IMFSample> Again;
    ASSERT_EQ(Pool->TryTakeSample(Again.put()), S_OK);
    EXPECT_EQ(SampleRoundTrip::FirstBuffer(Again.get()), Address);
    EXPECT_EQ(Pool->SampleCount(), 1u);
    EXPECT_EQ(Pool->BufferBytes(), ByteCount);
    UINT32 Value = 0;
    EXPECT_EQ(Again->GetUINT32(HolderAttribute, &Value), MF_E_ATTRIBUTENOTFOUND) << "the last holder's attributes stayed";
    DWORD Count = 0;
    ASSERT_HRESULT_SUCCEEDED(Again->GetBufferCount(&Count));
    EXPECT_EQ(Count, 1u);
    ComPtr<IMFMediaBuffer> Buffer;
    ASSERT_HRESULT_SUCCEEDED(Again->GetBufferByIndex(0, Buffer.put()));
    DWORD Length = 1, Maximum = 0;
    ASSERT_HRESULT_SUCCEEDED(Buffer->GetCurrentLength(&Length));
    ASSERT_HRESULT_SUCCEEDED(Buffer->GetMaxLength(&Maximum));
    EXPECT_EQ(Length, 0u);
    EXPECT_EQ(Maximum, ByteCount);
    Again = nullptr;
    Pool->Close();
}

// A holder that keeps every sample gets new ones up to the bound, then none: the pool answers
// empty, and no sample held is handed out or written again. The one given back is signalled
// and is the only one handed out; the others still hold what was written into them.
TEST_F(MemorySamplePoolTest, HeldSamplesAreNeverHandedOutAgainAndThePoolWaitsAtItsBound)
{
    constexpr uint32_t Bound = 3;
    auto Pool = MakePool(Bound);
    std::vector<ComPtr<IMFSample>> Held(Bound);
    for(uint32_t Index = 0; Index < Bound; ++Index)
    {
        ASSERT_EQ(Pool->TryTakeSample(Held[Index].put()), S_OK);
        Fill(Held[Index].get(), static_cast<BYTE>(0x40 + Index));
    }
    EXPECT_EQ(std::set<IMFSample*>({ Held[0].get(), Held[1].get(), Held[2].get() }).size(), Bound);
    for(int Attempt = 0; Attempt < 2; ++Attempt)
    {
        ComPtr<IMFSample> Extra;
        EXPECT_EQ(Pool->TryTakeSample(Extra.put()), MF_E_SAMPLEALLOCATOR_EMPTY);
        EXPECT_FALSE(Extra);
    }
    EXPECT_EQ(Pool->SampleCount(), Bound);
    EXPECT_FALSE(Signalled(Pool->SampleAvailableEvent()));

    IMFMediaBuffer* const Returned = SampleRoundTrip::FirstBuffer(Held[1].get());
    Held[1] = nullptr;
    ASSERT_TRUE(WaitFor([&] { return Signalled(Pool->SampleAvailableEvent()); })) << "the return was not signalled";
    ComPtr<IMFSample> Next;
    ASSERT_EQ(Pool->TryTakeSample(Next.put()), S_OK);
    EXPECT_EQ(SampleRoundTrip::FirstBuffer(Next.get()), Returned) << "the buffer given back is the one handed out";
    ComPtr<IMFSample> Beyond;
    EXPECT_EQ(Pool->TryTakeSample(Beyond.put()), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_FALSE(Signalled(Pool->SampleAvailableEvent())) << "signalled with no buffer come back";
    Fill(Next.get(), 0x7F);
    EXPECT_TRUE(Holds(Held[0].get(), 0x40));
    EXPECT_TRUE(Holds(Held[2].get(), 0x42));
    Held.clear();
    Next = nullptr;
    ASSERT_TRUE(WaitFor([&] { return Pool->FreeCount() == Bound; }));
    Pool->Close();
}

// Closed with samples out: takes fail, free samples go at once, and the samples out are dropped
// as they come back (the pool goes with the last of them: TearDown's object count).
TEST_F(MemorySamplePoolTest, ClosedPoolDropsWhatComesBack)
{
    auto Pool = MakePool(4);
    ComPtr<IMFSample> Out, Free;
    ASSERT_EQ(Pool->TryTakeSample(Out.put()), S_OK);
    ASSERT_EQ(Pool->TryTakeSample(Free.put()), S_OK);
    Free = nullptr;
    ASSERT_TRUE(WaitFor([&] { return Pool->FreeCount() == 1; }));
    Pool->Close();
    EXPECT_EQ(Pool->SampleCount(), 1u);
    ComPtr<IMFSample> After;
    EXPECT_EQ(Pool->TryTakeSample(After.put()), MF_E_SHUTDOWN);
    Out = nullptr;
    EXPECT_TRUE(WaitFor([&] { return Pool->SampleCount() == 0; })) << "a sample that came back after the close was kept";
    EXPECT_EQ(Pool->FreeCount(), 0u);
}

// What the pool refuses: no bytes, no samples, a second initialisation, a take before any.
TEST_F(MemorySamplePoolTest, RefusesUnusableSettings)
{
    struct Case
    {
        uint32_t Width;
        uint32_t Height;
        uint32_t Count;
    };
    const auto Refusal = [](MemorySamplePool* Pool, uint32_t PoolWidth, uint32_t PoolHeight, uint32_t Count) -> HRESULT {
        try
        {
            Pool->Initialize(MediaTypeList::PixelFormat::Argb32, PoolWidth, PoolHeight, Count);
            return S_OK;
        }
        catch(const HresultError& Failure)
        {
            return Failure.code();
        }
    };
    for(const Case& Item : { Case { 0, Height, 4 }, Case { Width, 0, 4 }, Case { Width, Height, 0 } })
    {
        auto Pool = MakeComObject<MemorySamplePool>();
        EXPECT_EQ(Refusal(Pool.get(), Item.Width, Item.Height, Item.Count), E_INVALIDARG) << Item.Width << "x" << Item.Height << ", " << Item.Count << " samples";
        ComPtr<IMFSample> Sample;
        EXPECT_EQ(Pool->TryTakeSample(Sample.put()), MF_E_NOT_INITIALIZED);
    }
    auto Pool = MakePool(1);
    EXPECT_EQ(Refusal(Pool.get(), Width, Height, 1), MF_E_ALREADY_INITIALIZED);
    EXPECT_EQ(Pool->TryTakeSample(nullptr), E_POINTER);
    Pool->Close();
}

// Two holders of each sample let it go at the same moment, from two threads, while a third takes
// samples as fast as they come back: a sample is never handed out while a holder still has it,
// and every sample comes back.
TEST_F(MemorySamplePoolTest, SamplesReleasedByTwoHoldersAtOnceComeBackOnce)
{
    constexpr uint32_t Bound = 4;
    constexpr int Rounds = 1000;
    auto Pool = MakePool(Bound);
    std::mutex Guard;
    std::map<IMFMediaBuffer*, int> Holders;
    std::atomic<int> Reused { 0 };
    std::atomic<int> Round { 0 };
    for(int Index = 0; Index < Rounds; ++Index)
    {
        ComPtr<IMFSample> Sample;
        ASSERT_TRUE(WaitFor([&] { return Pool->TryTakeSample(Sample.put()) == S_OK; })) << "round " << Index << ": no sample came back";
        IMFMediaBuffer* const Key = SampleRoundTrip::FirstBuffer(Sample.get());
        {
            std::lock_guard Lock(Guard);
            if(Holders[Key] != 0)
                ++Reused;
            Holders[Key] = 2;
        }
        ComPtr<IMFSample> Second = Sample;
        std::atomic<bool> Go { false };
        auto Let = [&](ComPtr<IMFSample>& Mine) {
            while(!Go.load())
                ;
            {
                std::lock_guard Lock(Guard);
                --Holders[Key];
            }
            Mine = nullptr;
        };
        std::thread A([&] { Let(Sample); });
        std::thread B([&] { Let(Second); });
        Go = true;
        A.join();
        B.join();
        ++Round;
    }
    EXPECT_EQ(Reused.load(), 0) << "a sample was handed out while held";
    EXPECT_TRUE(WaitFor([&] { return Pool->FreeCount() == Pool->SampleCount(); })) << Pool->SampleCount() - Pool->FreeCount() << " samples never came back";
    Pool->Close();
}

// A sample is never handed out again while a record still holds it, also when it is taken the
// moment the pool signals its return (the platform may still be busy with that return).
TEST_F(MemorySamplePoolTest, SamplesTakenTheMomentTheyComeBackAreNeverStillHeld)
{
    constexpr uint32_t Bound = 3;
    constexpr int Frames = 3000;
    auto Pool = MakePool(Bound);
    const SampleRoundTrip::Result Outcome =
        SampleRoundTrip::Run([&](IMFSample** Sample) { return Pool->TryTakeSample(Sample); }, Pool->SampleAvailableEvent(), Bound, Frames);
    EXPECT_EQ(Outcome.Frames, Frames) << "no sample came back";
    EXPECT_EQ(Outcome.HandedOutWhileHeld, 0) << "a sample was handed out while its record held it";
    EXPECT_TRUE(WaitFor([&] { return Pool->FreeCount() == Pool->SampleCount(); })) << Pool->SampleCount() - Pool->FreeCount() << " samples never came back";
    Pool->Close();
}

// The samples' buffers are the platform's own, in the layout of each format: a plain buffer of the
// frame's bytes for ARGB32 (written bottom-up, as uncompressed RGB is), a 2D buffer for NV12 and
// YUY2 whose contiguous form is the frame's bytes.
TEST_F(MemorySamplePoolTest, BuffersAreThePlatformsInTheFormatsLayout)
{
    struct Case
    {
        MediaTypeList::PixelFormat Format;
        uint32_t Width;
        uint32_t Height;
        bool TwoDimensional;
    };
    const HMODULE Platform = GetModuleHandleW(L"mfplat.dll");
    ASSERT_TRUE(Platform);
    for(const Case& Item : { Case { MediaTypeList::PixelFormat::Argb32, 1280, 720, false }, Case { MediaTypeList::PixelFormat::Nv12, 1280, 720, true },
                             Case { MediaTypeList::PixelFormat::Yuy2, 640, 480, true }, Case { MediaTypeList::PixelFormat::Nv12, 160, 90, true } })
    {
        SCOPED_TRACE(testing::Message() << static_cast<int>(Item.Format) << " " << Item.Width << "x" << Item.Height);
        auto Pool = MakeComObject<MemorySamplePool>();
        Pool->Initialize(Item.Format, Item.Width, Item.Height, 2);
        ComPtr<IMFSample> Sample;
        ASSERT_EQ(Pool->TryTakeSample(Sample.put()), S_OK);
        ComPtr<IMFMediaBuffer> Buffer;
        ASSERT_HRESULT_SUCCEEDED(Sample->GetBufferByIndex(0, Buffer.put()));
        // The interface table of a platform object lies in the platform's module.
        HMODULE Owner = nullptr;
        ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       static_cast<LPCWSTR>(*reinterpret_cast<void**>(Buffer.get())), &Owner));
        EXPECT_EQ(Owner, Platform);
        const DWORD FrameBytes = MediaTypeList::FrameBytes(Item.Format, Item.Width, Item.Height);
        ComPtr<IMF2DBuffer> Buffer2D = Buffer.try_as<IMF2DBuffer>();
        EXPECT_EQ(static_cast<bool>(Buffer2D), Item.TwoDimensional);
        DWORD Length = 0;
        if(Buffer2D)
            ASSERT_HRESULT_SUCCEEDED(Buffer2D->GetContiguousLength(&Length));
        else
            ASSERT_HRESULT_SUCCEEDED(Buffer->GetMaxLength(&Length));
        EXPECT_EQ(Length, FrameBytes);
        Sample = nullptr;
        Buffer = nullptr;
        Buffer2D = nullptr;
        Pool->Close();
    }
}
