#pragma once

#include "Common/ComObject.h"
#include "Common/Pool.h"

#include <mfobjects.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

// One memory buffer of the pool: its memory, made on first use, stays with it while it goes
// round. A holder uses it from one thread at a time, as with any media buffer.
class MemorySampleBuffer final : public ComObjectT<MemorySampleBuffer, IMFMediaBuffer>, public Pool::ElementT<MemorySampleBuffer>
{
public:
    // What the buffers of one pool count, shared with them: they may outlive the pool.
    struct Counts
    {
        std::atomic<uint32_t> Made { 0 };  // buffers with memory, alive
        std::atomic<uint32_t> Out { 0 };   // of them, held outside the pool
    };

    MemorySampleBuffer() noexcept = default;

    // The pool-aware release: the last outside reference hands the buffer back to its pool.
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(); }

    // Before it is handed out: its memory, made the first time; false when that fails.
    bool Prepare(DWORD Bytes, const std::shared_ptr<Counts>& Shared) noexcept
    {
        if(!m_Memory)
        {
            m_Memory.reset(new(std::nothrow) BYTE[Bytes]);
            if(!m_Memory)
                return false;
            m_MaxLength = Bytes;
            m_Counts = Shared;
            ++m_Counts->Made;
        }
        m_CurrentLength = 0;
        ++m_Counts->Out;
        m_IsOut = true;
        return true;
    }

    HRESULT STDMETHODCALLTYPE Lock(BYTE** Data, DWORD* MaxLength, DWORD* CurrentLength) override
    {
        if(!Data)
            return E_POINTER;
        *Data = m_Memory.get();
        if(MaxLength)
            *MaxLength = m_MaxLength;
        if(CurrentLength)
            *CurrentLength = m_CurrentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* CurrentLength) override
    {
        if(!CurrentLength)
            return E_POINTER;
        *CurrentLength = m_CurrentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD CurrentLength) override
    {
        if(CurrentLength > m_MaxLength)
            return E_INVALIDARG;
        m_CurrentLength = CurrentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* MaxLength) override
    {
        if(!MaxLength)
            return E_POINTER;
        *MaxLength = m_MaxLength;
        return S_OK;
    }

private:
    ~MemorySampleBuffer() override
    {
        if(!m_Counts)
            return;
        ResetElement();
        --m_Counts->Made;
    }
    friend class ComObjectT;
    friend class Pool::ElementT<MemorySampleBuffer>;

    // Back in the pool: no longer out.
    void ResetElement() noexcept
    {
        if(m_IsOut)
            --m_Counts->Out;
        m_IsOut = false;
    }

    std::unique_ptr<BYTE[]> m_Memory;
    DWORD m_MaxLength = 0;
    DWORD m_CurrentLength = 0;
    std::shared_ptr<Counts> m_Counts;
    bool m_IsOut = false;  // handed out by Prepare, not back yet
};
