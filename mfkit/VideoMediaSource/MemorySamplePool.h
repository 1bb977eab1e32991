#pragma once

// The stream's pool of memory samples. Each take is a new platform sample holding one buffer of
// the pool's own: a memory buffer of the byte size given at initialisation, made on first use,
// at most MaximumCount of them. A buffer comes back when its last holder lets it go (the sample
// it is in goes, and with it the sample's reference), and only then is it handed out (and
// written) again, so nothing a consumer still holds is ever rewritten. At the bound,
// TryTakeSample answers MF_E_SAMPLEALLOCATOR_EMPTY and the sample available event is set once a
// buffer has come back, as the GPU sample allocator does.
//
// The buffers count their holders themselves (an element pool's last outside release). The
// platform's tracked samples were used before: re-armed the moment one came back, or let go by
// two holders at once, one could come back while a holder still had it.

#include "Common/ComObject.h"
#include "Common/Pool.h"
#include "VideoMediaSource/MemorySampleBuffer.h"

#include <mfidl.h>

#include <atomic>
#include <cstdint>
#include <memory>

class MemorySamplePool final : public ComObjectT<MemorySamplePool, IUnknown>
{
public:
    MemorySamplePool() noexcept = default;

    // ByteCount bytes per buffer (not 0), at most MaximumCount buffers (not 0); the event is
    // made now, the buffers' memory when first handed out. Once only; failures are thrown.
    void Initialize(DWORD ByteCount, uint32_t MaximumCount);

    // A new sample with no attributes and one buffer (current length 0), a free one or newly
    // made: S_OK; MF_E_SAMPLEALLOCATOR_EMPTY (not logged) when MaximumCount buffers are out;
    // MF_E_SHUTDOWN after Close, MF_E_NOT_INITIALIZED before Initialize.
    HRESULT TryTakeSample(IMFSample** Sample) noexcept;

    // Auto-reset: set whenever a buffer comes back. The pool keeps ownership; null before
    // Initialize and after Close (a caller with a wait registered signals it first, or waits
    // on a handle of its own).
    HANDLE SampleAvailableEvent() noexcept;

    // Free buffers go now; buffers still out go with their last holder. Takes fail afterwards.
    void Close() noexcept;

    DWORD ByteCount() const noexcept { return m_ByteCount; }
    uint32_t MaximumCount() const noexcept { return m_MaximumCount; }
    // Buffers whose memory is made and not yet dropped (free or out), and those of them free.
    uint32_t SampleCount() noexcept;
    uint32_t FreeCount() noexcept;
    // The bytes of SampleCount buffers: what the pool holds in memory samples.
    uint64_t BufferBytes() noexcept;

private:
    ~MemorySamplePool() override;
    friend class ComObjectT;

    using BufferPool = Pool::PoolT<MemorySampleBuffer, Pool::Strategy::StaticStrategy>;

    DWORD m_ByteCount = 0;        // set once by Initialize
    uint32_t m_MaximumCount = 0;  // set once by Initialize
    std::shared_ptr<MemorySampleBuffer::Counts> m_Counts = std::make_shared<MemorySampleBuffer::Counts>();
    std::atomic<bool> m_Closed { false };
    ComPtr<BufferPool> m_Buffers;  // set once by Initialize
};
