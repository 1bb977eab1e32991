#pragma once

// The stream's pool of memory samples: platform tracked samples, each holding one platform
// buffer in the media type's layout (a 2D buffer for NV12 and YUY2; a plain aligned buffer for
// ARGB32, whose frames go out bottom-up as uncompressed RGB does). Samples are made on first use,
// at most MaximumCount of them, and come back through the platform's tracking when their last
// holder lets them go; only then are they handed out (and written) again. At the bound,
// TryTakeSample answers MF_E_SAMPLEALLOCATOR_EMPTY and the sample available event is set once a
// sample has come back, as the GPU sample allocator does.
//
// A sample is armed for its return when it is taken, never from inside the return itself, and a
// free sample is held by the pool twice (as IMFSample and as IMFTrackedSample), the second
// reference let go only after the sample is armed again. Some platforms (Wine 8) test for the
// return after dropping the releasing reference, outside their lock: a late test of an earlier
// return could then match the new arming and hand back a sample its next holder still has, or
// run on a sample already destroyed. With two references held while free, a late test never sees
// the count of a sample without holders, and no sample is destroyed while the pool has it.

#include "Common/ComObject.h"
#include "Common/Handles.h"
#include "VideoMediaSource/MediaTypeList.h"

#include <mfidl.h>

#include <cstdint>
#include <vector>

class MemorySamplePool final : public ComObjectT<MemorySamplePool, IMFAsyncCallback>
{
public:
    MemorySamplePool() noexcept = default;

    // Samples of Width x Height in Format (not 0), at most MaximumCount (not 0); the event is made
    // now, the samples when first handed out. Once only; failures are thrown.
    void Initialize(MediaTypeList::PixelFormat Format, uint32_t Width, uint32_t Height, uint32_t MaximumCount);

    // A sample with no attributes and one buffer, a free one or newly made: S_OK;
    // MF_E_SAMPLEALLOCATOR_EMPTY (not logged) when MaximumCount samples are out; MF_E_SHUTDOWN
    // after Close, MF_E_NOT_INITIALIZED before Initialize.
    HRESULT TryTakeSample(IMFSample** Sample) noexcept;

    // Auto-reset: set whenever a sample comes back. The pool keeps ownership; null before
    // Initialize and after Close (a caller with a wait registered signals it first, or waits
    // on a handle of its own).
    HANDLE SampleAvailableEvent() noexcept;

    // Free samples go now; samples still out go with their last holder. Takes fail afterwards.
    void Close() noexcept;

    uint32_t MaximumCount() const noexcept { return m_MaximumCount; }
    // The bytes of one sample's buffer: at least the frame's bytes in the layout.
    uint32_t FrameBytes() const noexcept { return m_FrameBytes; }
    // Samples made and not yet dropped (free or out), and those of them free.
    uint32_t SampleCount() noexcept;
    uint32_t FreeCount() noexcept;
    // The frame bytes of SampleCount samples: what the pool holds in memory samples.
    uint64_t BufferBytes() noexcept;

    // IMFAsyncCallback: a tracked sample's return.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* Flags, DWORD* Queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* Result) override;

private:
    ~MemorySamplePool() override;
    friend class ComObjectT;

    // A free sample, held twice (see above).
    struct Item
    {
        ComPtr<IMFSample> Sample;
        ComPtr<IMFTrackedSample> Tracked;
    };
    // A new tracked sample with its buffer; failures are thrown.
    Item CreateSample() const;

    // Set once by Initialize.
    MediaTypeList::PixelFormat m_Format = MediaTypeList::PixelFormat::Argb32;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_FrameBytes = 0;
    uint32_t m_MaximumCount = 0;

    SrwLock m_Lock;
    std::vector<Item> m_Free GUARDED_BY(m_Lock);
    // Samples that came back after Close: kept until the pool goes (see above).
    std::vector<Item> m_Returned GUARDED_BY(m_Lock);
    uint32_t m_Made GUARDED_BY(m_Lock) = 0;  // alive, free or out
    bool m_Initialized GUARDED_BY(m_Lock) = false;
    bool m_Closed GUARDED_BY(m_Lock) = false;
    UniqueEvent m_Event GUARDED_BY(m_Lock);
};
