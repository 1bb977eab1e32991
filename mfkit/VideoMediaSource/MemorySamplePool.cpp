#include "VideoMediaSource/MemorySamplePool.h"

#include "Common/Compat.h"

#include <mfapi.h>
#include <mferror.h>

void MemorySamplePool::Initialize(DWORD ByteCount, uint32_t MaximumCount)
{
    if(ByteCount == 0 || MaximumCount == 0)
        FAIL_HR(E_INVALIDARG);
    if(m_SampleAvailableEvent)
        FAIL_HR(MF_E_ALREADY_INITIALIZED);
    {
        // Room for every sample the pool may make: a sample coming back never needs memory.
        ExclusiveLockGuard Guard(m_Lock);
        m_Free.reserve(MaximumCount);
    }
    m_SampleAvailableEvent = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    m_ByteCount = ByteCount;
    m_MaximumCount = MaximumCount;
}

ComPtr<IMFSample> MemorySamplePool::CreateSample()
{
    ComPtr<IMFTrackedSample> Tracked;
    CHECK_HR(MFCreateTrackedSample(Tracked.put()));
    ComPtr<IMFSample> Sample = Tracked.as<IMFSample>();
    ComPtr<IMFMediaBuffer> Buffer;
    CHECK_HR(MFCreateMemoryBuffer(m_ByteCount, Buffer.put()));
    CHECK_HR(Sample->AddBuffer(Buffer.get()));
    return Sample;
}

HRESULT MemorySamplePool::TryTakeSample(IMFSample** Sample) noexcept
{
    if(!Sample)
        return E_POINTER;
    *Sample = nullptr;
    if(!m_SampleAvailableEvent)
        return MF_E_NOT_INITIALIZED;
    ComPtr<IMFSample> Taken;
    {
        ExclusiveLockGuard Guard(m_Lock);
        if(m_Closed)
            return MF_E_SHUTDOWN;
        if(!m_Free.empty())
        {
            Taken = std::move(m_Free.back());
            m_Free.pop_back();
        }
        else if(m_Count < m_MaximumCount)
            ++m_Count;  // counted now, made below: no second caller passes the bound meanwhile
        else
        {
            m_Starved = true;
            m_SampleAvailableEvent.ResetEvent();
            // A normal result: neither raised nor logged.
            return MF_E_SAMPLEALLOCATOR_EMPTY;
        }
    }
    try
    {
        if(!Taken)
            Taken = CreateSample();
        else
        {
            // What the last holder saw (stamps, token, flags) goes; the buffer is written anew.
            CHECK_HR(Taken->DeleteAllItems());
            ComPtr<IMFMediaBuffer> Buffer;
            CHECK_HR(Taken->GetBufferByIndex(0, Buffer.put()));
            CHECK_HR(Buffer->SetCurrentLength(0));
        }
        // From here the sample comes back through Invoke when its last user lets it go.
        CHECK_HR(Taken.as<IMFTrackedSample>()->SetAllocator(this, nullptr));
    }
    catch(...)
    {
        // The sample (new or reused) is dropped: its place may be made again.
        {
            ExclusiveLockGuard Guard(m_Lock);
            --m_Count;
        }
        return HresultFromCaught(__FILE__, __LINE__);
    }
    *Sample = Taken.detach();
    return S_OK;
}

HANDLE MemorySamplePool::SampleAvailableEvent() noexcept
{
    return m_SampleAvailableEvent.get();
}

void MemorySamplePool::Close() noexcept
{
    std::vector<ComPtr<IMFSample>> Free;  // released after the lock
    ExclusiveLockGuard Guard(m_Lock);
    m_Closed = true;
    m_Count -= static_cast<uint32_t>(m_Free.size());
    Free.swap(m_Free);
}

uint32_t MemorySamplePool::SampleCount() noexcept
{
    SharedLockGuard Guard(m_Lock);
    return m_Count;
}

uint32_t MemorySamplePool::FreeCount() noexcept
{
    SharedLockGuard Guard(m_Lock);
    return static_cast<uint32_t>(m_Free.size());
}

uint64_t MemorySamplePool::BufferBytes() noexcept
{
    return static_cast<uint64_t>(SampleCount()) * m_ByteCount;
}

HRESULT STDMETHODCALLTYPE MemorySamplePool::GetParameters(DWORD*, DWORD*)
{
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE MemorySamplePool::Invoke(IMFAsyncResult* Result)
{
    try
    {
        if(!Result)
            FAIL_HR(E_INVALIDARG);
        ComPtr<IUnknown> Object;
        CHECK_HR(Result->GetObject(Object.put()));
        ComPtr<IMFSample> Sample = Object.as<IMFSample>();
        Object = nullptr;
        bool Signal = false;
        {
            ExclusiveLockGuard Guard(m_Lock);
            if(m_Closed)
            {
                // Dropped, after the lock, with the last reference of the result.
                --m_Count;
                return S_OK;
            }
            // Within the room reserved at initialisation.
            m_Free.push_back(std::move(Sample));
            Signal = std::exchange(m_Starved, false);
        }
        if(Signal)
            m_SampleAvailableEvent.SetEvent();
        return S_OK;
    }
    COM_CATCH_RETURN()
}
