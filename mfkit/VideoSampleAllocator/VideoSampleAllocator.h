#pragma once

// The media source's own pool of GPU video samples. Initialisation makes a fixed number of
// Direct3D 11 textures, each inside a DXGI surface buffer inside a platform tracked sample; a
// handed-out sample comes back through Invoke when its last user releases it.
//
// Locks: m_InitializeLock serialises initialisation and uninitialisation; m_ItemLock guards the
// rest. Always in that order. Event signalling and the notify callback run after m_ItemLock is
// released, so a notify callback may call back into the allocator.

#include "Common/ComObject.h"
#include "Common/Handles.h"
#include "VideoSampleAllocator/SampleAllocatorAttributes.h"

#include <d3d11.h>
#include <mfidl.h>

#include <cstdint>
#include <vector>

class VideoSampleAllocator : public ComObjectT<VideoSampleAllocator, IMFVideoSampleAllocatorEx,
                                               QiAlias<IMFVideoSampleAllocator, IMFVideoSampleAllocatorEx>,
                                               IMFVideoSampleAllocatorCallback, IMFAsyncCallback>
{
public:
    // What the initialisation attributes ask for; unreadable attributes keep these defaults.
    struct TextureOptions
    {
        UINT32 MinimumSampleCount = 0;
        UINT32 BindFlags = D3D11_BIND_SHADER_RESOURCE;
        UINT32 Usage = D3D11_USAGE_DEFAULT;
        UINT32 Shared = 0;
        UINT32 SharedWithoutMutex = 0;
        UINT32 SharedNtHandle = 0;

        static TextureOptions Read(IMFAttributes* Attributes) noexcept;
    };
    // The description of every texture of a pool.
    static D3D11_TEXTURE2D_DESC TextureDescription(const TextureOptions& Options, UINT32 Width, UINT32 Height, DXGI_FORMAT Format) noexcept;

    VideoSampleAllocator() noexcept = default;
    ~VideoSampleAllocator() override = default;

    // IMFVideoSampleAllocator
    HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* DeviceManagerUnknown) override;
    HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() override;
    HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD SampleCount, IMFMediaType* MediaType) override;
    HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** Sample) override;
    // IMFVideoSampleAllocatorEx
    HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD InitialSampleCount, DWORD MaximalSampleCount, IMFAttributes* Attributes,
                                                          IMFMediaType* MediaType) override;
    // IMFVideoSampleAllocatorCallback
    HRESULT STDMETHODCALLTYPE SetCallback(IMFVideoSampleAllocatorNotify* Notify) override;
    HRESULT STDMETHODCALLTYPE GetFreeSampleCount(LONG* SampleCount) override;
    // IMFAsyncCallback: the return path of tracked samples.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* Flags, DWORD* Queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* Result) override;

    // Creates the manual-reset sample available event; only while no sample is handed out
    // (E_FAIL otherwise). Signalled when a sample comes back to a pool that had run dry.
    void EnableSampleAvailableEvent();
    // The event, or null when not enabled. The allocator keeps ownership.
    HANDLE SampleAvailableEvent() noexcept;

private:
    // A free sample, or nothing while it is handed out.
    struct Item
    {
        ComPtr<IMFSample> Sample;
        ComPtr<IMFTrackedSample> TrackedSample;
    };

    ComPtr<IMFSample> CreateSample(ID3D11Device* Device, const D3D11_TEXTURE2D_DESC& Description, UINT32 Index);
    // Whether a returned sample can stand in for one of the current pool.
    bool MatchesPool(IMFSample* Sample) noexcept REQUIRES(m_ItemLock);

    SrwLock m_InitializeLock ACQUIRED_BEFORE(m_ItemLock);
    SrwLock m_ItemLock;
    ComPtr<IMFDXGIDeviceManager> m_DeviceManager GUARDED_BY(m_ItemLock);
    std::vector<Item> m_ItemVector GUARDED_BY(m_ItemLock);
    uint64_t m_LastItemIndex GUARDED_BY(m_ItemLock) = UINT64_MAX;
    ComPtr<IMFVideoSampleAllocatorNotify> m_Notify GUARDED_BY(m_ItemLock);
    UniqueEvent m_SampleAvailableEvent GUARDED_BY(m_ItemLock);
    bool m_Starved GUARDED_BY(m_ItemLock) = false;
    // What the current pool's textures are, to tell a sample of an earlier pool.
    ComPtr<ID3D11Device> m_Device GUARDED_BY(m_ItemLock);
    D3D11_TEXTURE2D_DESC m_Description GUARDED_BY(m_ItemLock) {};
};
