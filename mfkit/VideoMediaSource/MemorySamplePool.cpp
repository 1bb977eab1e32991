#include "VideoMediaSource/MemorySamplePool.h"

#include "Common/Compat.h"

#include <mfapi.h>
#include <mferror.h>


MemorySamplePool::~MemorySamplePool()
{
    Close();
}

void MemorySamplePool::Initialize(DWORD ByteCount, uint32_t MaximumCount)
{
    if(ByteCount == 0 || MaximumCount == 0)
        FAIL_HR(E_INVALIDARG);
    if(m_Buffers)
        FAIL_HR(MF_E_ALREADY_INITIALIZED);
    auto Buffers = MakeComObject<BufferPool>();
    Buffers->Initialize(MaximumCount);
    m_ByteCount = ByteCount;
    m_MaximumCount = MaximumCount;
    m_Buffers = std::move(Buffers);
}

HRESULT MemorySamplePool::TryTakeSample(IMFSample** Sample) noexcept
{
    if(!Sample)
        return E_POINTER;
    *Sample = nullptr;
    if(!m_Buffers)
        return MF_E_NOT_INITIALIZED;
    if(m_Closed)
        return MF_E_SHUTDOWN;
    ComPtr<MemorySampleBuffer> Taken = m_Buffers->TryGet();
    if(!Taken)
        // A normal result: neither raised nor logged.
        return m_Closed ? MF_E_SHUTDOWN : MF_E_SAMPLEALLOCATOR_EMPTY;
    if(!Taken->Prepare(m_ByteCount, m_Counts))
        return E_OUTOFMEMORY;  // the buffer goes back free, without memory
    try
    {
        ComPtr<IMFSample> Made;
        CHECK_HR(MFCreateSample(Made.put()));
        CHECK_HR(Made->AddBuffer(Taken.get()));
        *Sample = Made.detach();
        return S_OK;
    }
    catch(...)
    {
        return HresultFromCaught(__FILE__, __LINE__);
    }
}

HANDLE MemorySamplePool::SampleAvailableEvent() noexcept
{
    return m_Buffers ? m_Buffers->Event() : nullptr;
}

void MemorySamplePool::Close() noexcept
{
    if(m_Closed.exchange(true) || !m_Buffers)
        return;
    try
    {
        m_Buffers->Clear();
    }
    catch(...)
    {
        LogCaught(__FILE__, __LINE__);
    }
}

uint32_t MemorySamplePool::SampleCount() noexcept
{
    return m_Counts->Made.load();
}

uint32_t MemorySamplePool::FreeCount() noexcept
{
    if(m_Closed)
        return 0;
    const uint32_t Made = m_Counts->Made.load();
    const uint32_t Out = m_Counts->Out.load();
    return Made > Out ? Made - Out : 0;
}

uint64_t MemorySamplePool::BufferBytes() noexcept
{
    return static_cast<uint64_t>(SampleCount()) * m_ByteCount;
}
