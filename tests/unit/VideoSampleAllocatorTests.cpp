// The video sample allocator on a real device: round-robin hand-out, the tracked-sample return
// path, the sample available event, texture descriptions, failures and uninitialisation with
// samples still out.

#include "BoundedWait.h"
#include "DebugOutput.h"
#include "DeviceFixture.h"
#include "Common/KeyedMutexSync.h"
#include "SampleRoundTrip.h"
#include "VideoSampleAllocator/VideoSampleAllocator.h"

#include <mferror.h>
#include <mftransform.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Width and height differ, so a mix-up of the two shows in the texture description. A 32-bit
    // frame of this size takes 64 * 32 * 4 = 8192 bytes.
    constexpr UINT32 Width = 64;
    constexpr UINT32 Height = 32;
    // A key of the tests' own, standing for whatever a consumer may store on a sample.
    constexpr GUID ConsumerAttribute = GUID_FROM_TEXT("6F1D4C9E-2B7A-4E55-9C61-0D3A8B2E7F10");

    // Counts the allocator's notifications. The count is atomic because the test thread polls it
    // while a return may be handled on another thread.
    class NotifyProbe : public ComObjectT<NotifyProbe, IMFVideoSampleAllocatorNotify>
    {
    public:
        HRESULT STDMETHODCALLTYPE NotifyRelease() override
        {
            m_Count.fetch_add(1);
            return S_OK;
        }
        std::atomic<long> m_Count { 0 };
    };

    // Sets no more than the major type, the subtype and the frame size, so these are enough for
    // the allocator to build its textures. The size parameters let a test ask for a pool whose
    // textures differ from the usual ones.
    ComPtr<IMFMediaType> VideoType(const GUID& Subtype, UINT32 FrameWidth = Width, UINT32 FrameHeight = Height)
    {
        ComPtr<IMFMediaType> Type;
        EXPECT_HRESULT_SUCCEEDED(MFCreateMediaType(Type.put()));
        Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        Type->SetGUID(MF_MT_SUBTYPE, Subtype);
        MFSetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, FrameWidth, FrameHeight);
        return Type;
    }

    UINT32 SampleIndex(IMFSample* Sample)
    {
        // Starts at a value no slot has, so a sample without the attribute cannot pass for one
        // from slot 0.
        UINT32 Index = UINT32_MAX;
        EXPECT_HRESULT_SUCCEEDED(Sample->GetUINT32(SampleIndexAttribute, &Index));
        return Index;
    }

    // Reaches the texture through the sample's first buffer. The pointer returned holds its own
    // reference to the texture, not to the sample, so keeping it does not keep the sample from
    // going back to the pool.
    ComPtr<ID3D11Texture2D> TextureOf(IMFSample* Sample)
    {
        ComPtr<IMFMediaBuffer> Buffer;
        EXPECT_HRESULT_SUCCEEDED(Sample->GetBufferByIndex(0, Buffer.put()));
        ComPtr<ID3D11Texture2D> Texture;
        EXPECT_HRESULT_SUCCEEDED(Buffer.as<IMFDXGIBuffer>()->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void()));
        return Texture;
    }

    LONG FreeCount(VideoSampleAllocator* Allocator)
    {
        // Minus one is no possible count, so a failed call cannot be taken for an empty pool.
        LONG Count = -1;
        EXPECT_HRESULT_SUCCEEDED(Allocator->GetFreeSampleCount(&Count));
        return Count;
    }

    // The allocator's own reference count: a handed-out sample holds one through its tracking
    // result until its return has been handled.
    ULONG References(VideoSampleAllocator* Allocator)
    {
        // Release returns the count that is left, which is the count from before the AddRef. With
        // the test's pointer and one sample out it goes 2, 3, 2 and the answer is 2. It is only a
        // snapshot while returns are under way, so callers poll it.
        Allocator->AddRef();
        return Allocator->Release();
    }

    class VideoSampleAllocatorTest : public DeviceFixture
    {
    protected:
        // Gives an allocator that has its device manager but no pool yet; each test initialises it
        // with the counts and the type it needs.
        ComPtr<VideoSampleAllocator> MakeAllocator()
        {
            auto Allocator = MakeComObject<VideoSampleAllocator>();
            EXPECT_HRESULT_SUCCEEDED(Allocator->SetDirectXManager(m_DeviceManager.get()));
            return Allocator;
        }
        // Waits until no returned sample is still on its way back.
        static void Settle(VideoSampleAllocator* Allocator, ULONG HeldByTest = 1)
        {
            // HeldByTest is the number of references that should remain: one for the test's own
            // pointer, and one more for each sample the test still holds. The free count alone
            // does not tell this, as a sample can be back in the pool, or dropped, before the
            // reference of its tracking result is gone.
            EXPECT_TRUE(WaitUntil([&] { return References(Allocator) == HeldByTest; })) << "a sample return was never handled";
        }
    };
}

TEST_F(VideoSampleAllocatorTest, AnswersItsInterfacesWithOneIdentity)
{
    auto Allocator = MakeComObject<VideoSampleAllocator>();
    IUnknown* Unknown = Allocator->PrimaryUnknown();
    // These two interfaces are compared by address without going through IUnknown, since they
    // share the primary one's pointer. The callback interfaces below are asked for IUnknown first,
    // as COM promises one identity only for that interface.
    EXPECT_EQ(static_cast<void*>(Allocator.as<IMFVideoSampleAllocatorEx>().get()), static_cast<void*>(Unknown));
    EXPECT_EQ(static_cast<void*>(Allocator.as<IMFVideoSampleAllocator>().get()), static_cast<void*>(Unknown));
    EXPECT_EQ(Allocator.as<IMFVideoSampleAllocatorCallback>().as<IUnknown>().get(), Unknown);
    EXPECT_EQ(Allocator.as<IMFAsyncCallback>().as<IUnknown>().get(), Unknown);
    DWORD Flags = 0, Queue = 0;
    // Media Foundation takes E_NOTIMPL here as a request for the default callback behaviour, so it
    // is a valid answer and not a failure.
    EXPECT_EQ(Allocator->GetParameters(&Flags, &Queue), E_NOTIMPL);
}

// Three samples come out of slots 1, 2, 0, then the pool is empty; each returns on release.
TEST_F(VideoSampleAllocatorTest, HandsOutRoundRobinUntilEmpty)
{
    auto Allocator = MakeAllocator();
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(3, VideoType(MFVideoFormat_ARGB32).get()));
    EXPECT_EQ(FreeCount(Allocator.get()), 3);

    std::vector<ComPtr<IMFSample>> Samples(3);
    for(UINT32 Index = 0; Index < 3; ++Index)
    {
        ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(Samples[Index].put()));
        // The hand-out starts one past slot 0 and wraps: Index 0 gives 1, 1 gives 2, and 2 gives 3
        // % 3 = 0.
        EXPECT_EQ(SampleIndex(Samples[Index].get()), (Index + 1) % 3);
    }
    // The set drops duplicates, so it has three entries only if three different samples were
    // handed out.
    EXPECT_EQ(std::set<IMFSample*>({ Samples[0].get(), Samples[1].get(), Samples[2].get() }).size(), 3u);
    ComPtr<IMFSample> Fourth;
    EXPECT_EQ(Allocator->AllocateSample(Fourth.put()), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_FALSE(Fourth);
    EXPECT_EQ(FreeCount(Allocator.get()), 0);

    // One buffer over the texture, its length the contiguous length of a 32-bit frame.
    DWORD BufferCount = 0, Length = 0;
    EXPECT_HRESULT_SUCCEEDED(Samples[0]->GetBufferCount(&BufferCount));
    EXPECT_EQ(BufferCount, 1u);
    EXPECT_HRESULT_SUCCEEDED(Samples[0]->GetTotalLength(&Length));
    EXPECT_EQ(Length, Width * Height * 4);

    Samples.clear();
    // Releasing a sample only starts its return; the allocator takes it back through a callback.
    // The free count therefore has to be polled and cannot be expected to be 3 at once.
    EXPECT_TRUE(WaitUntil([&] { return FreeCount(Allocator.get()) == 3; }));
    Settle(Allocator.get());
}

// The event is signalled only by a return to a pool that had run dry; the notify callback is
// told of every return.
TEST_F(VideoSampleAllocatorTest, SampleAvailableEventFollowsStarvation)
{
    auto Allocator = MakeAllocator();
    // Enabled before the pool exists, since the call is refused while a sample is out. The refusal
    // further down comes as an exception, as this method returns no HRESULT.
    Allocator->EnableSampleAvailableEvent();
    HANDLE Event = Allocator->SampleAvailableEvent();
    ASSERT_TRUE(Event);
    auto Notify = MakeComObject<NotifyProbe>();
    EXPECT_HRESULT_SUCCEEDED(Allocator->SetCallback(Notify.get()));
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(2, VideoType(MFVideoFormat_RGB32).get()));

    ComPtr<IMFSample> First, Second, Third;
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(First.put()));
    EXPECT_THROW(Allocator->EnableSampleAvailableEvent(), HresultError) << "not while a sample is out";
    First = nullptr;
    // The notification shows that the return has been handled. Without this wait the event check
    // below could pass simply because the sample was not back yet.
    ASSERT_TRUE(WaitUntil([&] { return Notify->m_Count.load() == 1; }));
    EXPECT_EQ(WaitForSingleObject(Event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the pool was not starved";

    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(First.put()));
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(Second.put()));
    // Both samples are out and a third request is turned away, so the pool is now starved. The
    // event stays unset until something comes back.
    EXPECT_EQ(Allocator->AllocateSample(Third.put()), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_EQ(WaitForSingleObject(Event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    First = nullptr;
    // Waits on the event itself rather than polling, as a consumer short of samples would. The ten
    // seconds are only a bound for a return that never arrives.
    EXPECT_EQ(WaitForSingleObject(Event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(FreeCount(Allocator.get()), 1);
    EXPECT_TRUE(WaitUntil([&] { return Notify->m_Count.load() == 2; }));

    Second = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return Notify->m_Count.load() == 3; }));
    // The wait above did not reset the event, and nothing has been allocated since. It is
    // therefore still set from the first return, although the second one came to a pool that
    // already had a free sample.
    EXPECT_EQ(WaitForSingleObject(Event, 0), WAIT_OBJECT_0) << "manual reset";
    Settle(Allocator.get());
    // Read again after the settling, so that a late second notification for the same sample would
    // be seen.
    EXPECT_EQ(Notify->m_Count.load(), 3) << "once per returned sample";
    EXPECT_HRESULT_SUCCEEDED(Allocator->SetCallback(nullptr));
}

// What a consumer stored on a sample is gone when the sample is handed out again.
TEST_F(VideoSampleAllocatorTest, ReturnedSampleComesBackWithoutConsumerAttributes)
{
    auto Allocator = MakeAllocator();
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(1, VideoType(MFVideoFormat_ARGB32).get()));
    ComPtr<IMFSample> Sample;
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(Sample.put()));
    EXPECT_EQ(SampleIndex(Sample.get()), 0u) << "a pool of one hands out slot 0";
    // A plain address for comparison only. It must not be a counted pointer, as another reference
    // to the sample would keep it from returning to the pool.
    IMFSample* Identity = Sample.get();
    Sample->SetUINT32(ConsumerAttribute, 7);
    // One key of the tests' own and one of the platform's, so that clearing just one of the two
    // kinds does not pass.
    Sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    Sample = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return FreeCount(Allocator.get()) == 1; }));

    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(Sample.put()));
    // With a pool of one the same object has to come back, which proves that the missing
    // attributes were removed from it and that no fresh sample took its place.
    EXPECT_EQ(Sample.get(), Identity);
    UINT32 Value = 0;
    EXPECT_EQ(Sample->GetUINT32(ConsumerAttribute, &Value), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(Sample->GetUINT32(MFSampleExtension_CleanPoint, &Value), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(SampleIndex(Sample.get()), 0u);
    UINT32 Count = 0;
    EXPECT_HRESULT_SUCCEEDED(Sample->GetCount(&Count));
    EXPECT_EQ(Count, 1u) << "only the sample index is left";
    Sample = nullptr;
    Settle(Allocator.get());
}

// The pool size is the largest of the two counts and the minimum attribute.
TEST_F(VideoSampleAllocatorTest, PoolSizeIsTheLargestRequestedCount)
{
    struct Case
    {
        DWORD Initial;
        DWORD Maximal;
        UINT32 Minimum;  // 0: attribute absent
        LONG Expected;
    };
    // In turn the attribute, the initial count and the maximal count decide, and the last case has
    // the attribute alone: max(0, 0, 2) = 2. Both counts may thus be zero as long as the attribute
    // asks for samples.
    const Case Cases[] { { 2, 5, 8, 8 }, { 3, 1, 0, 3 }, { 0, 4, 0, 4 }, { 0, 0, 2, 2 } };
    for(const Case& Current : Cases)
    {
        SCOPED_TRACE(testing::Message() << Current.Initial << ", " << Current.Maximal << ", minimum " << Current.Minimum);
        auto Allocator = MakeAllocator();
        ComPtr<IMFAttributes> Attributes;
        ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(Attributes.put(), 1));
        // For zero the store stays empty, so the case covers a missing attribute and not one that
        // is present with the value 0.
        if(Current.Minimum)
            Attributes->SetUINT32(MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT, Current.Minimum);
        ASSERT_HRESULT_SUCCEEDED(
            Allocator->InitializeSampleAllocatorEx(Current.Initial, Current.Maximal, Attributes.get(), VideoType(MFVideoFormat_ARGB32).get()));
        EXPECT_EQ(FreeCount(Allocator.get()), Current.Expected);
    }
}

// Each refused initialisation returns its code, traces the failed expression and leaves the
// allocator uninitialised.
TEST_F(VideoSampleAllocatorTest, RefusedInitialisationsReportAndLeaveNothing)
{
    DebugOutputCapture Capture;
    struct Case
    {
        const char* Name;
        DWORD Initial;
        DWORD Maximal;
        const GUID* Subtype;  // null: no media type
        bool WithManager;
        bool AlreadyInitialised;
        HRESULT Expected;
        const wchar_t* Expression;
    };
    // Each row breaks one condition and meets the others, so the expression in the trace shows
    // which check refused it. The texts must match the allocator's own conditions character for
    // character; rewording a condition there means changing it here.
    const Case Cases[] {
        { "no media type", 1, 1, nullptr, true, false, E_INVALIDARG, L"MediaType" },
        { "I420", 1, 1, &MFVideoFormat_I420, true, false, E_NOTIMPL,
          L"Subtype == MFVideoFormat_ARGB32 || Subtype == MFVideoFormat_RGB32 || Subtype == MFVideoFormat_NV12 || Subtype == MFVideoFormat_YUY2" },
        { "no samples", 0, 0, &MFVideoFormat_ARGB32, true, false, E_FAIL, L"SampleCount > 0" },
        { "no device manager", 2, 2, &MFVideoFormat_ARGB32, false, false, E_FAIL, L"m_DeviceManager" },
        { "initialised twice", 2, 2, &MFVideoFormat_ARGB32, true, true, E_FAIL, L"m_ItemVector.empty()" },
    };
    for(const Case& Current : Cases)
    {
        SCOPED_TRACE(Current.Name);
        // The plain object has never been given a device manager, which is the one thing missing
        // in that case.
        auto Allocator = Current.WithManager ? MakeAllocator() : MakeComObject<VideoSampleAllocator>();
        ComPtr<IMFMediaType> Type = Current.Subtype ? VideoType(*Current.Subtype) : nullptr;
        if(Current.AlreadyInitialised)
        {
            ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocatorEx(1, 1, nullptr, Type.get()));
        }
        // Zero for a fresh allocator and one for the case that is already initialised, whose
        // single sample must survive the refused second call.
        const LONG FreeBefore = FreeCount(Allocator.get());
        // Drops the traces of the set-up, the first initialisation included, so that only the
        // refused call is looked at.
        Capture.Clear();
        EXPECT_EQ(Allocator->InitializeSampleAllocatorEx(Current.Initial, Current.Maximal, nullptr, Type.get()), Current.Expected);
        // The whole expected message. For the case without a media type it reads "Exception,
        // 0x80070057, expression MediaType" and a line end.
        const std::wstring Line = std::wstring(L"Exception, 0x") + [&] {
            wchar_t Code[16];
            swprintf(Code, 16, L"%08X", static_cast<unsigned>(Current.Expected));
            return std::wstring(Code);
        }() + L", expression " + Current.Expression + L"\n";
        const auto Lines = Capture.LinesContaining(L"Exception, 0x");
        // Exactly one line, so a failure is not traced again on its way out. It is an ASSERT
        // because the next checks read Lines[0].
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(TraceTag(Lines[0]), L"VideoSampleAllocator::InitializeSampleAllocatorEx");
        EXPECT_EQ(TraceMessage(Lines[0]), Line);
        EXPECT_EQ(FreeCount(Allocator.get()), FreeBefore) << "nothing was added to the pool";
    }

    auto Allocator = MakeAllocator();
    // The short form refuses a count of zero with E_INVALIDARG, whereas the Ex form above answers
    // two zero counts with E_FAIL.
    EXPECT_EQ(Allocator->InitializeSampleAllocator(0, VideoType(MFVideoFormat_ARGB32).get()), E_INVALIDARG);
    EXPECT_EQ(Allocator->InitializeSampleAllocator(1, nullptr), E_INVALIDARG);
    ComPtr<IMFSample> Sample;
    EXPECT_EQ(Allocator->AllocateSample(Sample.put()), MF_E_NOT_INITIALIZED);
    EXPECT_EQ(Allocator->AllocateSample(nullptr), E_POINTER);
    EXPECT_EQ(Allocator->GetFreeSampleCount(nullptr), E_POINTER);
    EXPECT_EQ(Allocator->Invoke(nullptr), E_INVALIDARG);
    EXPECT_EQ(Allocator->SetDirectXManager(nullptr), E_INVALIDARG);
    // A media type is a valid COM object but no device manager, so this gets past the null check
    // and fails when the interface is asked for.
    EXPECT_EQ(Allocator->SetDirectXManager(VideoType(MFVideoFormat_ARGB32).get()), E_NOINTERFACE);
}

// Every entry traces "this 0x%p" and its arguments; InitializeSampleAllocator traces before the
// Ex form it calls.
TEST_F(VideoSampleAllocatorTest, EntryTraces)
{
    DebugOutputCapture Capture;
    auto Allocator = MakeAllocator();
    auto Type = VideoType(MFVideoFormat_ARGB32);
    auto Notify = MakeComObject<NotifyProbe>();
    // MakeAllocator has already traced a SetDirectXManager call; left in, it would stand as an
    // extra first entry in the comparison.
    Capture.Clear();
    Allocator->SetDirectXManager(m_DeviceManager.get());
    Allocator->SetCallback(Notify.get());
    Allocator->InitializeSampleAllocator(2, Type.get());
    LONG Count = 0;
    Allocator->GetFreeSampleCount(&Count);
    Allocator->UninitializeSampleAllocator();
    Allocator->SetCallback(nullptr);

    auto Hex = [](const void* Pointer) {
        wchar_t Text[32];
        FormatTruncated(Text, 32, L"0x%p", Pointer);  // the runtime's "%p", as traces write it
        return std::wstring(Text);
    };
    const std::wstring This = L"this " + Hex(Allocator->PrimaryUnknown());
    // In the order of the calls above. The short form passes its count of 2 on as both the initial
    // and the maximal count, with null attributes, which gives the fourth entry.
    const std::vector<std::pair<std::wstring, std::wstring>> Expected {
        { L"VideoSampleAllocator::SetDirectXManager", This + L", DeviceManagerUnknown " + Hex(m_DeviceManager.get()) + L"\n" },
        { L"VideoSampleAllocator::SetCallback", This + L", Notify " + Hex(static_cast<IMFVideoSampleAllocatorNotify*>(Notify.get())) + L"\n" },
        { L"VideoSampleAllocator::InitializeSampleAllocator", This + L", SampleCount 2, MediaType " + Hex(Type.get()) + L"\n" },
        { L"VideoSampleAllocator::InitializeSampleAllocatorEx",
          This + L", InitialSampleCount 2, MaximalSampleCount 2, Attributes " + Hex(nullptr) + L", MediaType " + Hex(Type.get()) + L"\n" },
        { L"VideoSampleAllocator::GetFreeSampleCount", This + L"\n" },
        { L"VideoSampleAllocator::UninitializeSampleAllocator", This + L"\n" },
        { L"VideoSampleAllocator::SetCallback", This + L", Notify " + Hex(nullptr) + L"\n" },
    };
    std::vector<std::pair<std::wstring, std::wstring>> Seen;
    // Lines of other classes are left out, while any extra line of the allocator makes the lists
    // differ. No sample is handed out in this test, so no return on another thread can add one.
    for(const auto& Line : Capture.LinesContaining(L"VideoSampleAllocator::"))
        Seen.emplace_back(TraceTag(Line), TraceMessage(Line));
    EXPECT_EQ(Seen, Expected);
}

// The textures carry the bind, usage, CPU access and misc flags computed from the attributes.
TEST_F(VideoSampleAllocatorTest, TexturesCarryTheRequestedFlags)
{
    struct Case
    {
        const char* Name;
        std::vector<std::pair<const GUID*, UINT32>> Attributes;
        const GUID* Subtype;
        UINT32 BindFlags;
        D3D11_USAGE Usage;
        UINT32 CpuAccessFlags;
        UINT32 MiscFlags;
    };
    // 0x28 is the two bind flags of its row, 0x8 and 0x20. In the NT handle row 0x900 is the 0x100
    // of the keyed mutex row plus 0x800; the 0x2 of the row shared without mutex is absent
    // although that attribute is set as well.
    const Case Cases[] {
        { "defaults", {}, &MFVideoFormat_ARGB32, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 0 },
        { "render target, shared with keyed mutex",
          { { &MF_SA_D3D11_BINDFLAGS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET }, { &MF_SA_D3D11_SHARED, 1 } },
          &MFVideoFormat_RGB32, 0x28, D3D11_USAGE_DEFAULT, 0, 0x100 },
        { "NT handle wins over the others",
          { { &MF_SA_D3D11_SHARED, 1 }, { &MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 1 }, { &SharedNtHandleAttribute, 1 } },
          &MFVideoFormat_ARGB32, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 0x900 },
        { "shared without mutex", { { &MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 1 } }, &MFVideoFormat_ARGB32, D3D11_BIND_SHADER_RESOURCE,
          D3D11_USAGE_DEFAULT, 0, 0x2 },
        { "dynamic usage asks for CPU write", { { &MF_SA_D3D11_USAGE, D3D11_USAGE_DYNAMIC } }, &MFVideoFormat_ARGB32, D3D11_BIND_SHADER_RESOURCE,
          D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, 0 },
    };
    for(const Case& Current : Cases)
    {
        SCOPED_TRACE(Current.Name);
        auto Allocator = MakeAllocator();
        ComPtr<IMFAttributes> Attributes;
        ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(Attributes.put(), 4));
        for(const auto& [Key, Value] : Current.Attributes)
            Attributes->SetUINT32(*Key, Value);
        ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocatorEx(1, 1, Attributes.get(), VideoType(*Current.Subtype).get()));
        ComPtr<IMFSample> Sample;
        ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(Sample.put()));
        auto Texture = TextureOf(Sample.get());
        D3D11_TEXTURE2D_DESC Description {};
        Texture->GetDesc(&Description);
        EXPECT_EQ(Description.Width, Width);
        EXPECT_EQ(Description.Height, Height);
        EXPECT_EQ(Description.MipLevels, 1u);
        EXPECT_EQ(Description.ArraySize, 1u);
        // ARGB32 and RGB32 both map to this one format, so it needs no column in the table.
        EXPECT_EQ(Description.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(Description.SampleDesc.Count, 1u);
        EXPECT_EQ(Description.BindFlags, Current.BindFlags);
        EXPECT_EQ(Description.Usage, Current.Usage);
        EXPECT_EQ(Description.CPUAccessFlags, Current.CpuAccessFlags);
        EXPECT_EQ(Description.MiscFlags, Current.MiscFlags);
        ComPtr<ID3D11Device> Device;
        Texture->GetDevice(Device.put());
        EXPECT_EQ(Device, m_Device) << "made on the device manager's device";

        // The keyed mutex is taken exactly when the platform gives the texture one.
        DXGI::KeyedMutexSync Sync;
        // try_as gives null where the texture has no keyed mutex, so the expected value comes from
        // the texture and not from the requested flags.
        EXPECT_EQ(Sync.Initialize(Texture.get()), static_cast<bool>(Texture.try_as<IDXGIKeyedMutex>()));
        // The texture pointer is still held here, yet the sample can go back, since only
        // references to the sample itself delay its return.
        Sample = nullptr;
        Settle(Allocator.get());
    }
}

// NV12 and YUY2 ask for their formats; whatever the device answers to that description is what
// the initialisation returns, and a refusal leaves the allocator uninitialised.
TEST_F(VideoSampleAllocatorTest, YuvDescriptionsAndTheDevicesAnswer)
{
    VideoSampleAllocator::TextureOptions Options;
    Options.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    Options.Shared = 1;
    struct Case
    {
        const GUID* Subtype;
        DXGI_FORMAT Format;
    };
    for(const Case& Current : { Case { &MFVideoFormat_NV12, DXGI_FORMAT_NV12 }, Case { &MFVideoFormat_YUY2, DXGI_FORMAT_YUY2 } })
    {
        // The description is computed without an allocator or a device, so its fields are checked
        // even where the device cannot make such a texture.
        const D3D11_TEXTURE2D_DESC Description = VideoSampleAllocator::TextureDescription(Options, Width, Height, Current.Format);
        EXPECT_EQ(Description.Format, Current.Format);
        EXPECT_EQ(Description.BindFlags, 0x28u);
        EXPECT_EQ(Description.MiscFlags, 0x100u);
        EXPECT_EQ(Description.CPUAccessFlags, 0u);

        ComPtr<ID3D11Texture2D> Direct;
        // The same description is put to the device directly first. Support for these formats
        // differs between devices, so the test takes this answer as the expected result instead of
        // assuming success.
        const HRESULT DeviceAnswer = m_Device->CreateTexture2D(&Description, nullptr, Direct.put());
        Direct = nullptr;

        auto Allocator = MakeAllocator();
        ComPtr<IMFAttributes> Attributes;
        ASSERT_HRESULT_SUCCEEDED(MFCreateAttributes(Attributes.put(), 2));
        Attributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, Options.BindFlags);
        Attributes->SetUINT32(MF_SA_D3D11_SHARED, 1);
        EXPECT_EQ(Allocator->InitializeSampleAllocatorEx(2, 2, Attributes.get(), VideoType(*Current.Subtype).get()), DeviceAnswer);
        if(FAILED(DeviceAnswer))
        {
            ComPtr<IMFSample> Sample;
            EXPECT_EQ(Allocator->AllocateSample(Sample.put()), MF_E_NOT_INITIALIZED);
            // Uses the same attributes with a format every case above could create. The allocator
            // thus ends with two samples on either path, which the check after this block relies
            // on.
            EXPECT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocatorEx(2, 2, Attributes.get(), VideoType(MFVideoFormat_ARGB32).get()))
                << "a failed initialisation leaves the allocator ready for another";
        }
        EXPECT_EQ(FreeCount(Allocator.get()), 2);
    }
}

// Samples out at uninitialisation are dropped when they come back; the pool is empty at once.
TEST_F(VideoSampleAllocatorTest, UninitialiseWithSamplesOut)
{
    auto Allocator = MakeAllocator();
    auto Notify = MakeComObject<NotifyProbe>();
    Allocator->SetCallback(Notify.get());
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(3, VideoType(MFVideoFormat_ARGB32).get()));
    ComPtr<IMFSample> First, Second;
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(First.put()));
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(Second.put()));
    EXPECT_HRESULT_SUCCEEDED(Allocator->UninitializeSampleAllocator());
    // One sample was in the pool and two were out; neither kind counts as free any more.
    EXPECT_EQ(FreeCount(Allocator.get()), 0);
    ComPtr<IMFSample> Sample;
    EXPECT_EQ(Allocator->AllocateSample(Sample.put()), MF_E_NOT_INITIALIZED);

    First = nullptr;
    Second = nullptr;
    Settle(Allocator.get());
    EXPECT_EQ(FreeCount(Allocator.get()), 0);
    // Checked after the settling, when both returns have been handled, so zero means that they
    // were not announced and not that they are still to come.
    EXPECT_EQ(Notify->m_Count.load(), 0) << "nobody is told of a dropped sample";
    Allocator->SetCallback(nullptr);
}

// After re-initialisation with the same type, a late old sample takes the lowest empty slot;
// the new sample it displaced is dropped when it comes back. An old sample whose texture differs
// from the new pool's is dropped instead.
TEST_F(VideoSampleAllocatorTest, LateReturnsAfterReinitialisation)
{
    auto Allocator = MakeAllocator();
    auto Type = VideoType(MFVideoFormat_ARGB32);
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(3, Type.get()));
    ComPtr<IMFSample> OldFirst, OldSecond;
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(OldFirst.put()));
    // The old samples came from slots 1 and 2 of a pool of three. Both are still out when that
    // pool is given up.
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(OldSecond.put()));
    Allocator->UninitializeSampleAllocator();

    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(2, Type.get()));
    ComPtr<IMFSample> New;
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(New.put()));
    // The new pool has two slots; this takes slot 1 and leaves slot 0 filled, so slot 1 is the
    // only empty one when the old samples arrive.
    EXPECT_EQ(SampleIndex(New.get()), 1u);
    IMFSample* OldIdentity = OldFirst.get();
    OldFirst = nullptr;
    // The free count goes from 1 to 2 while New is still out, so the sample that arrived can only
    // be the old one. Waiting here also fixes the order: OldSecond and New must find the pool
    // full.
    ASSERT_TRUE(WaitUntil([&] { return FreeCount(Allocator.get()) == 2; })) << "the old sample filled the empty slot";
    OldSecond = nullptr;
    New = nullptr;
    Settle(Allocator.get());
    EXPECT_EQ(FreeCount(Allocator.get()), 2) << "no slot was left for the others";

    // Next hand-outs: slot 0 (a new sample), then slot 1, which holds the old one.
    ComPtr<IMFSample> A, B;
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(A.put()));
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(B.put()));
    EXPECT_EQ(SampleIndex(B.get()), 1u);
    EXPECT_EQ(B.get(), OldIdentity);
    A = nullptr;
    B = nullptr;
    Settle(Allocator.get());
    Allocator->UninitializeSampleAllocator();

    // A different frame size: the old sample cannot stand in for a new one.
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(2, Type.get()));
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(OldFirst.put()));
    Allocator->UninitializeSampleAllocator();
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(2, VideoType(MFVideoFormat_ARGB32, Width * 2, Height * 2).get()));
    ASSERT_HRESULT_SUCCEEDED(Allocator->AllocateSample(New.put()));
    OldFirst = nullptr;
    // One reference is the test's pointer and the other belongs to New, which is still out.
    // Waiting for a count of 1 would time out.
    Settle(Allocator.get(), 1 + 1);
    // Slot 0 is free and slot 1 waits for New. Had the old sample been accepted, the count would
    // be 2.
    EXPECT_EQ(FreeCount(Allocator.get()), 1) << "the old sample was dropped";
    D3D11_TEXTURE2D_DESC Description {};
    TextureOf(New.get())->GetDesc(&Description);
    EXPECT_EQ(Description.Width, Width * 2);
    New = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return FreeCount(Allocator.get()) == 2; }));
    Settle(Allocator.get());
}

// Samples and returns from several threads at once: each sample is out at most once.
TEST_F(VideoSampleAllocatorTest, ConcurrentAllocationAndReturn)
{
    auto Allocator = MakeAllocator();
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(4, VideoType(MFVideoFormat_ARGB32).get()));
    std::mutex Mutex;
    std::set<IMFSample*> Out;
    std::atomic<long> Allocated { 0 };
    std::vector<std::thread> Threads;
    // Each thread holds at most one sample, so four samples would suffice if returns were
    // immediate. They are not, so a thread may still find the pool empty.
    for(int Thread = 0; Thread < 4; ++Thread)
        Threads.emplace_back([&] {
            for(int Iteration = 0; Iteration < 200; ++Iteration)
            {
                ComPtr<IMFSample> Sample;
                const HRESULT Result = Allocator->AllocateSample(Sample.put());
                // Not a failure: the samples are out or on their way back. The attempt is used up
                // all the same, so the loop ends even if nothing returns.
                if(Result == MF_E_SAMPLEALLOCATOR_EMPTY)
                {
                    SwitchToThread();
                    continue;
                }
                ASSERT_HRESULT_SUCCEEDED(Result);
                Allocated.fetch_add(1);
                {
                    std::lock_guard Guard(Mutex);
                    // insert reports false if the pointer is already in the set, which means that
                    // another thread still has this sample.
                    EXPECT_TRUE(Out.insert(Sample.get()).second) << "a sample was handed out twice";
                }
                {
                    std::lock_guard Guard(Mutex);
                    // Must come before Sample is released at the end of the iteration. Afterwards
                    // another thread could receive the sample while it is still listed here, and
                    // the check above would fail without cause.
                    Out.erase(Sample.get());
                }
            }
        });
    for(auto& Thread : Threads)
        Thread.join();
    // Guards against a run in which every attempt found the pool empty, as the other checks would
    // then pass without testing anything.
    EXPECT_GT(Allocated.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return FreeCount(Allocator.get()) == 4; })) << "a sample was lost";
    Settle(Allocator.get());
}

// A sample is never handed out again while a record still holds it, also when it is taken the
// moment the allocator signals its return (the platform may still be busy with that return).
TEST_F(VideoSampleAllocatorTest, SamplesTakenTheMomentTheyComeBackAreNeverStillHeld)
{
    constexpr uint32_t Count = 3;
    constexpr int Frames = 3000;
    auto Allocator = MakeAllocator();
    Allocator->EnableSampleAvailableEvent();
    ASSERT_HRESULT_SUCCEEDED(Allocator->InitializeSampleAllocator(Count, VideoType(MFVideoFormat_ARGB32).get()));
    // The run gets the allocator only as a function and an event, which is why the event has to be
    // enabled before the pool is made.
    const SampleRoundTrip::Result Outcome =
        SampleRoundTrip::Run([&](IMFSample** Sample) { return Allocator->AllocateSample(Sample); }, Allocator->SampleAvailableEvent(), Count, Frames);
    // Checked first, as a run that stopped early says little about the samples it never took; the
    // zero below counts only with all 3000 frames done.
    EXPECT_EQ(Outcome.Frames, Frames) << "no sample came back";
    EXPECT_EQ(Outcome.HandedOutWhileHeld, 0) << "a sample was handed out while its record held it";
    Settle(Allocator.get());
}
