/*
 * Keeps a fixed pool of texture-backed Media Foundation samples and lends them out one at a time.
 * A device manager has to be set first; initialisation then creates every texture at once and
 * fills the slots. Allocation empties a slot and registers this object as the sample's allocator,
 * so the last release of the sample leads to Invoke, which refills a free slot and wakes whoever
 * waits. m_ItemLock guards the slots and the state around them, while m_InitializeLock keeps setup
 * and teardown apart and is taken first where both are needed.
 */
#include "VideoSampleAllocator/VideoSampleAllocator.h"

#include "Common/DeviceManagerHandle.h"

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>

#include <algorithm>
#include <utility>

namespace
{
    struct SubtypeFormat
    {
        const GUID& Subtype;
        DXGI_FORMAT Format;
    };
    // Both RGB subtypes share one texture format. The subtype check in InitializeSampleAllocatorEx
    // repeats this list, so a new entry has to be added in both places.
    const SubtypeFormat SubtypeFormats[] {
        { MFVideoFormat_ARGB32, DXGI_FORMAT_B8G8R8A8_UNORM },
        { MFVideoFormat_RGB32, DXGI_FORMAT_B8G8R8A8_UNORM },
        { MFVideoFormat_NV12, DXGI_FORMAT_NV12 },
        { MFVideoFormat_YUY2, DXGI_FORMAT_YUY2 },
    };

    DXGI_FORMAT FormatOf(const GUID& Subtype) noexcept
    {
        for(const auto& Entry : SubtypeFormats)
            if(Entry.Subtype == Subtype)
                return Entry.Format;
        return DXGI_FORMAT_UNKNOWN;
    }
}

// Starts from the default options and overwrites those the caller supplied. Null attributes simply
// yield the defaults.
VideoSampleAllocator::TextureOptions VideoSampleAllocator::TextureOptions::Read(IMFAttributes* Attributes) noexcept
{
    TextureOptions Options;
    if(!Attributes)
        return Options;
    // An attribute that cannot be read keeps its default; GetUINT32 leaves the value alone then.
    const std::pair<const GUID*, UINT32*> Keys[] {
        { &MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT, &Options.MinimumSampleCount },
        { &MF_SA_D3D11_BINDFLAGS, &Options.BindFlags },
        { &MF_SA_D3D11_USAGE, &Options.Usage },
        { &MF_SA_D3D11_SHARED, &Options.Shared },
        { &MF_SA_D3D11_SHARED_WITHOUT_MUTEX, &Options.SharedWithoutMutex },
        { &SharedNtHandleAttribute, &Options.SharedNtHandle },
    };
    for(const auto& [Key, Value] : Keys)
    {
        UINT32 Read = 0;
        // The copy happens only on success, so the zero in the temporary never replaces a default,
        // while a zero the caller really stored does.
        if(SUCCEEDED(Attributes->GetUINT32(*Key, &Read)))
            *Value = Read;
    }
    return Options;
}

D3D11_TEXTURE2D_DESC VideoSampleAllocator::TextureDescription(const TextureOptions& Options, UINT32 Width, UINT32 Height, DXGI_FORMAT Format) noexcept
{
    D3D11_TEXTURE2D_DESC Description {};
    Description.Width = Width;
    Description.Height = Height;
    Description.MipLevels = 1;
    Description.ArraySize = 1;
    Description.Format = Format;
    Description.SampleDesc = { 1, 0 };
    Description.Usage = static_cast<D3D11_USAGE>(Options.Usage);
    Description.BindFlags = Options.BindFlags;
    // Default usage gets no CPU access; every other usage value gets write access, which mapping a
    // dynamic texture for writing needs.
    Description.CPUAccessFlags = Options.Usage == D3D11_USAGE_DEFAULT ? 0 : D3D11_CPU_ACCESS_WRITE;
    // The first matching option wins: NT handle, then keyed mutex, then plain sharing. Direct3D 11
    // does not allow the plain shared flag together with the keyed mutex flag, so the branches
    // exclude each other.
    if(Options.SharedNtHandle)
        Description.MiscFlags = D3D11_RESOURCE_MISC_SHARED_NTHANDLE | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    else if(Options.Shared)
        Description.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    else if(Options.SharedWithoutMutex)
        Description.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    return Description;
}

// Replaces the device manager for the next initialisation. An existing pool keeps its device and
// textures.
HRESULT STDMETHODCALLTYPE VideoSampleAllocator::SetDirectXManager(IUnknown* DeviceManagerUnknown)
{
    TRACE_SITE("VideoSampleAllocator::SetDirectXManager");
    Trace(Site, L"this 0x%p, DeviceManagerUnknown 0x%p\n", TraceAddress(), DeviceManagerUnknown);
    try
    {
        if(!DeviceManagerUnknown)
            FAIL_HR(E_INVALIDARG);
        ComPtr<IMFDXGIDeviceManager> DeviceManager;
        CHECK_HR(DeviceManagerUnknown->QueryInterface(__uuidof(IMFDXGIDeviceManager), DeviceManager.put_void()));
        ExclusiveLockGuard Guard(m_ItemLock);
        // After the swap the local pointer holds the previous manager, whose release then runs
        // after the lock is given up.
        std::swap(m_DeviceManager, DeviceManager);
        Guard.unlock();
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Empties the pool so that it can be initialised again; the device manager, the callback and the
// event stay. Samples still lent out are not in the slots and so are not touched here.
HRESULT STDMETHODCALLTYPE VideoSampleAllocator::UninitializeSampleAllocator()
{
    TRACE_SITE("VideoSampleAllocator::UninitializeSampleAllocator");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    ExclusiveLockGuard InitializeGuard(m_InitializeLock);
    std::vector<Item> Items;
    {
        ExclusiveLockGuard Guard(m_ItemLock);
        Items = std::move(m_ItemVector);
        m_ItemVector.clear();
        // With no device stored, MatchesPool rejects samples that come back after this point, and
        // Invoke drops them.
        m_Device = nullptr;
        m_Description = {};
    }
    // Released outside m_ItemLock, in slot order.
    for(auto& Slot : Items)
        Slot = {};
    Items.clear();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE VideoSampleAllocator::InitializeSampleAllocator(DWORD SampleCount, IMFMediaType* MediaType)
{
    TRACE_SITE("VideoSampleAllocator::InitializeSampleAllocator");
    Trace(Site, L"this 0x%p, SampleCount %u, MediaType 0x%p\n", TraceAddress(), SampleCount, MediaType);
    if(SampleCount == 0 || !MediaType)
        return E_INVALIDARG;
    // One count serves as both initial and maximal. The zero check above is stricter than the
    // extended method, which accepts zero if another count is positive.
    return InitializeSampleAllocatorEx(SampleCount, SampleCount, nullptr, MediaType);
}

// Checks the media type, then builds the whole pool in a local list and stores it only when
// complete, so a failure leaves the members as they were. The largest of the three counts decides:
// 2 initial, 5 maximal and a minimum of 3 give 5 samples.
HRESULT STDMETHODCALLTYPE VideoSampleAllocator::InitializeSampleAllocatorEx(DWORD InitialSampleCount, DWORD MaximalSampleCount,
                                                                            IMFAttributes* Attributes, IMFMediaType* MediaType)
{
    TRACE_SITE("VideoSampleAllocator::InitializeSampleAllocatorEx");
    Trace(Site, L"this 0x%p, InitialSampleCount %u, MaximalSampleCount %u, Attributes 0x%p, MediaType 0x%p\n", TraceAddress(), InitialSampleCount,
          MaximalSampleCount, Attributes, MediaType);
    try
    {
        if(!MediaType)
            FailTraced(Site, E_INVALIDARG, "MediaType");
        const TextureOptions Options = TextureOptions::Read(Attributes);

        UINT64 FrameSize = 0;
        CHECK_HR(MediaType->GetUINT64(MF_MT_FRAME_SIZE, &FrameSize));
        GUID Subtype = GUID_NULL;
        CHECK_HR(MediaType->GetGUID(MF_MT_SUBTYPE, &Subtype));
        // Refusing other subtypes here keeps FormatOf from returning the unknown format for the
        // description below.
        REQUIRE_TRACED(Subtype == MFVideoFormat_ARGB32 || Subtype == MFVideoFormat_RGB32 || Subtype == MFVideoFormat_NV12 || Subtype == MFVideoFormat_YUY2,
                       E_NOTIMPL);

        // The pool is made at this size at once; the maximal count is no growth limit.
        const UINT32 SampleCount = std::max<UINT32>({ InitialSampleCount, MaximalSampleCount, Options.MinimumSampleCount });
        REQUIRE_TRACED(SampleCount > 0, E_FAIL);

        // Same lock order as in UninitializeSampleAllocator; reversing it in one of them could
        // deadlock.
        ExclusiveLockGuard InitializeGuard(m_InitializeLock);
        ExclusiveLockGuard Guard(m_ItemLock);
        // A filled pool must be uninitialised before it can be set up again.
        REQUIRE_TRACED(m_ItemVector.empty(), E_FAIL);
        REQUIRE_TRACED(m_DeviceManager, E_FAIL);

        // The device is used without locking it; the handle is closed when this method ends.
        MF::DeviceManagerHandle DeviceManager;
        DeviceManager.Open(m_DeviceManager.get());
        ComPtr<ID3D11Device> Device = DeviceManager.GetDevice();

        // The frame size packs the width in the upper 32 bits and the height in the lower. For
        // 1920 by 1080 the value is 0x0000078000000438: the shift gives 0x780, the narrowing cast
        // 0x438.
        const D3D11_TEXTURE2D_DESC Description =
            TextureDescription(Options, static_cast<UINT32>(FrameSize >> 32), static_cast<UINT32>(FrameSize), FormatOf(Subtype));
        // On failure the samples made so far go with this list.
        std::vector<Item> Items;
        Items.reserve(SampleCount);
        for(UINT32 Index = 0; Index < SampleCount; ++Index)
        {
            ComPtr<IMFSample> Sample = CreateSample(Device.get(), Description, Index);
            ComPtr<IMFTrackedSample> TrackedSample = Sample.as<IMFTrackedSample>();
            Items.push_back({ std::move(Sample), std::move(TrackedSample) });
        }
        m_ItemVector = std::move(Items);
        // The search starts one past this index, so the first sample comes from slot 1, or from
        // slot 0 if the pool has a single slot.
        m_LastItemIndex = 0;
        m_Starved = false;
        m_Device = std::move(Device);
        // Kept so that MatchesPool can compare returning textures with this pool.
        m_Description = Description;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Makes one texture and wraps it in a tracked sample, the kind that can report its last release to
// an allocator. Throws on failure.
ComPtr<IMFSample> VideoSampleAllocator::CreateSample(ID3D11Device* Device, const D3D11_TEXTURE2D_DESC& Description, UINT32 Index)
{
    ComPtr<ID3D11Texture2D> Texture;
    CHECK_HR(Device->CreateTexture2D(&Description, nullptr, Texture.put()));
    ComPtr<IMFTrackedSample> TrackedSample;
    CHECK_HR(MFCreateTrackedSample(TrackedSample.put()));
    ComPtr<IMFSample> Sample = TrackedSample.as<IMFSample>();
    ComPtr<IMFMediaBuffer> Buffer;
    CHECK_HR(MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), Texture.get(), 0, FALSE, Buffer.put()));
    DWORD Length = 0;
    // The contiguous length counts the image without row padding: NV12 at 1920 by 1080 gives 1920
    // * 1080 * 3 / 2 = 3110400 bytes. It is set as the current length so that readers of the
    // buffer see a full frame.
    CHECK_HR(Buffer.as<IMF2DBuffer>()->GetContiguousLength(&Length));
    CHECK_HR(Buffer->SetCurrentLength(Length));
    CHECK_HR(Sample->AddBuffer(Buffer.get()));
    CHECK_HR(Sample->SetUINT32(SampleIndexAttribute, Index));
    return Sample;
}

// Hands the caller a reference to a free sample, or returns the empty result at once instead of
// waiting. The output is null on every failure after the pointer check.
HRESULT STDMETHODCALLTYPE VideoSampleAllocator::AllocateSample(IMFSample** Sample)
{
    try
    {
        if(!Sample)
            FAIL_HR(E_POINTER);
        *Sample = nullptr;
        ExclusiveLockGuard Guard(m_ItemLock);
        const uint64_t Count = m_ItemVector.size();
        if(Count == 0)
            FAIL_HR(MF_E_NOT_INITIALIZED);
        for(uint64_t Offset = 0; Offset < Count; ++Offset)
        {
            // Goes round the pool from the slot after the last one used. With 4 slots and a last
            // index of 2 the order is 3, 0, 1, 2, so the most recently used slot is tried last.
            const uint64_t Index = (m_LastItemIndex + 1 + Offset) % Count;
            Item& Slot = m_ItemVector[Index];
            if(!Slot.Sample)
                continue;
            // Out of the slot first: a failure below drops the sample, its slot stays empty.
            ComPtr<IMFSample> Taken = std::move(Slot.Sample);
            ComPtr<IMFTrackedSample> TrackedSample = std::move(Slot.TrackedSample);
            Slot = {};
            CHECK_HR(Taken->DeleteAllItems());
            // Clearing the items also removed the index, and a returned sample may sit in a
            // different slot than before, so it is written anew.
            CHECK_HR(Taken->SetUINT32(SampleIndexAttribute, static_cast<UINT32>(Index)));
            m_LastItemIndex = Index;
            // The registration serves for one release only and is therefore repeated at each
            // allocation. It comes after the other steps that can fail, so a sample dropped by
            // them is not reported to Invoke.
            CHECK_HR(TrackedSample->SetAllocator(static_cast<IMFAsyncCallback*>(this), nullptr));
            Guard.unlock();
            *Sample = Taken.detach();
            return S_OK;
        }
        if(m_SampleAvailableEvent)
        {
            // Reset and flag change under the same lock that Invoke takes to refill a slot, so a
            // sample returning right now cannot slip between the failed search and the reset.
            m_SampleAvailableEvent.ResetEvent();
            m_Starved = true;
        }
        // A normal result: neither raised nor logged.
        return MF_E_SAMPLEALLOCATOR_EMPTY;
    }
    COM_CATCH_RETURN()
}

HRESULT STDMETHODCALLTYPE VideoSampleAllocator::SetCallback(IMFVideoSampleAllocatorNotify* Notify)
{
    TRACE_SITE("VideoSampleAllocator::SetCallback");
    Trace(Site, L"this 0x%p, Notify 0x%p\n", TraceAddress(), Notify);
    ComPtr<IMFVideoSampleAllocatorNotify> Previous(Notify);
    ExclusiveLockGuard Guard(m_ItemLock);
    // The old callback moves into the local pointer and is released after unlocking. Passing null
    // turns notifications off.
    std::swap(m_Notify, Previous);
    Guard.unlock();
    return S_OK;
}

// Counts the filled slots under a shared lock. The result is a snapshot that another thread may
// outdate at once, and it is zero without a pool.
HRESULT STDMETHODCALLTYPE VideoSampleAllocator::GetFreeSampleCount(LONG* SampleCount)
{
    TRACE_SITE("VideoSampleAllocator::GetFreeSampleCount");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    try
    {
        if(!SampleCount)
            FAIL_HR(E_POINTER);
        SharedLockGuard Guard(m_ItemLock);
        LONG Count = 0;
        for(const auto& Slot : m_ItemVector)
            if(Slot.Sample)
                ++Count;
        *SampleCount = Count;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT STDMETHODCALLTYPE VideoSampleAllocator::GetParameters(DWORD* Flags, DWORD* Queue)
{
    return E_NOTIMPL;
}

// Tells whether a sample's first buffer is a texture of the current device and description. The
// caller must hold m_ItemLock, since both members are read here. Mip levels, array size and
// multisampling are not compared because TextureDescription sets them to constants. A sample from
// an earlier pool with equal properties passes.
bool VideoSampleAllocator::MatchesPool(IMFSample* Sample) noexcept
{
    ComPtr<IMFMediaBuffer> Buffer;
    if(FAILED(Sample->GetBufferByIndex(0, Buffer.put())))
        return false;
    auto DxgiBuffer = Buffer.try_as<IMFDXGIBuffer>();
    ComPtr<ID3D11Texture2D> Texture;
    if(!DxgiBuffer || FAILED(DxgiBuffer->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void())))
        return false;
    D3D11_TEXTURE2D_DESC Description {};
    Texture->GetDesc(&Description);
    ComPtr<ID3D11Device> Device;
    Texture->GetDevice(Device.put());
    return Device == m_Device && Description.Width == m_Description.Width && Description.Height == m_Description.Height &&
           Description.Format == m_Description.Format && Description.Usage == m_Description.Usage &&
           Description.BindFlags == m_Description.BindFlags && Description.CPUAccessFlags == m_Description.CPUAccessFlags &&
           Description.MiscFlags == m_Description.MiscFlags;
}

// Runs when the last reference to a lent sample is gone and puts the sample back. What has to be
// signalled is collected under the lock and acted on after it.
HRESULT STDMETHODCALLTYPE VideoSampleAllocator::Invoke(IMFAsyncResult* Result)
{
    try
    {
        if(!Result)
            FAIL_HR(E_INVALIDARG);
        ComPtr<IUnknown> Object;
        CHECK_HR(Result->GetObject(Object.put()));
        ComPtr<IMFSample> Sample = Object.as<IMFSample>();
        ComPtr<IMFTrackedSample> TrackedSample = Object.as<IMFTrackedSample>();
        // What the last frame carried (the request's token among it) goes now, on this thread,
        // not when the sample is allocated again under the allocating caller's lock.
        Sample->DeleteAllItems();

        ComPtr<IMFVideoSampleAllocatorNotify> Notify;
        HANDLE SignalEvent = nullptr;
        {
            ExclusiveLockGuard Guard(m_ItemLock);
            // A sample of an earlier pool whose textures differ would hand out the wrong kind of
            // texture: it is dropped instead of taking a slot.
            if(MatchesPool(Sample.get()))
            {
                // Takes the first empty slot, not necessarily the one the sample came from. If
                // none is empty, the sample is released when the method ends.
                for(auto& Slot : m_ItemVector)
                {
                    if(Slot.Sample)
                        continue;
                    Slot.Sample = std::move(Sample);
                    Slot.TrackedSample = std::move(TrackedSample);
                    // Set only when a slot was filled, so a dropped sample triggers no
                    // notification.
                    Notify = m_Notify;
                    // Clears the flag as it reads it: if two samples return after one failed
                    // allocation, only the first sets the event.
                    if(std::exchange(m_Starved, false))
                        SignalEvent = m_SampleAvailableEvent.get();
                    // Sample has been moved from, so going on would put null pointers into other
                    // empty slots.
                    break;
                }
            }
        }
        if(SignalEvent && !SetEvent(SignalEvent))
            FailFast(HresultFromLastError());
        // Called without m_ItemLock, so the callback can allocate again from within without
        // deadlocking.
        if(Notify)
            Notify->NotifyRelease();
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Creates the event once; later calls keep the existing one. Throws if a sample is lent out or its
// slot was lost, while an uninitialised pool passes. Being a manual-reset event, it stays set
// until AllocateSample finds the pool empty.
void VideoSampleAllocator::EnableSampleAvailableEvent()
{
    ExclusiveLockGuard Guard(m_ItemLock);
    for(const auto& Slot : m_ItemVector)
        if(!Slot.Sample)
            FAIL_HR(E_FAIL);
    if(!m_SampleAvailableEvent)
        m_SampleAvailableEvent = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
}

// The handle stays owned by this object, so the caller must not close it. It is null until
// EnableSampleAvailableEvent has succeeded.
HANDLE VideoSampleAllocator::SampleAvailableEvent() noexcept
{
    SharedLockGuard Guard(m_ItemLock);
    return m_SampleAvailableEvent.get();
}
