#pragma once

// The stream's pool of memory samples: platform tracked samples, each with one memory buffer of
// the byte size given at initialisation. Samples are made on demand up to a bound; a handed-out
// sample comes back through Invoke when its last user releases it, and only then is it handed
// out (and written) again, so nothing a consumer still holds is ever rewritten. At the bound,
// TryTakeSample answers MF_E_SAMPLEALLOCATOR_EMPTY and the sample available event is set once a
// sample has come back, as the GPU sample allocator does.
//
// Lock: m_Lock guards the free list and the counts; the event is set after it is released.
// Samples are created and their attributes cleared outside it.

#include "Common/ComObject.h"
#include "Common/Handles.h"

#include <mfidl.h>

#include <cstdint>
#include <vector>

class MemorySamplePool final : public ComObjectT<MemorySamplePool, IMFAsyncCallback>
{
public:
    MemorySamplePool() noexcept = default;

    // ByteCount bytes per buffer (not 0), at most MaximumCount samples (not 0); the event is
    // made now, the samples when first asked for. Once only; failures are thrown.
    void Initialize(DWORD ByteCount, uint32_t MaximumCount);

    // A sample with no attributes and its buffer (current length 0) for the caller, free or
    // newly made: S_OK; MF_E_SAMPLEALLOCATOR_EMPTY (not logged) when MaximumCount samples are
    // out; MF_E_SHUTDOWN after Close, MF_E_NOT_INITIALIZED before Initialize.
    HRESULT TryTakeSample(IMFSample** Sample) noexcept EXCLUDES(m_Lock);

    // Manual reset: reset when a take finds the pool at its bound, set when a sample comes back
    // after that. The pool keeps ownership; null before Initialize.
    HANDLE SampleAvailableEvent() noexcept;

    // Free samples go now; samples still out are dropped when they come back. Takes fail
    // afterwards. The event stays until the pool goes (a registered wait may be signalled).
    void Close() noexcept EXCLUDES(m_Lock);

    DWORD ByteCount() const noexcept { return m_ByteCount; }
    uint32_t MaximumCount() const noexcept { return m_MaximumCount; }
    // Samples made and not yet dropped (free or out), and those of them free now.
    uint32_t SampleCount() noexcept;
    uint32_t FreeCount() noexcept;
    // The buffer bytes of SampleCount samples: what the pool holds in memory samples.
    uint64_t BufferBytes() noexcept;

    // IMFAsyncCallback: the return path of the tracked samples.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* Flags, DWORD* Queue) override;
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* Result) override;

private:
    ~MemorySamplePool() override = default;
    friend class ComObjectT;

    ComPtr<IMFSample> CreateSample() EXCLUDES(m_Lock);

    DWORD m_ByteCount = 0;         // set once by Initialize
    uint32_t m_MaximumCount = 0;   // set once by Initialize
    UniqueEvent m_SampleAvailableEvent;  // set once by Initialize
    SrwLock m_Lock;
    std::vector<ComPtr<IMFSample>> m_Free GUARDED_BY(m_Lock);
    uint32_t m_Count GUARDED_BY(m_Lock) = 0;  // made and not dropped
    bool m_Starved GUARDED_BY(m_Lock) = false;
    bool m_Closed GUARDED_BY(m_Lock) = false;
};
