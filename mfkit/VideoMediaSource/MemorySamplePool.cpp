/*
 * Lends out memory samples and takes them back through the platform's tracked-sample callback.
 * TryTakeSample prefers a free sample, makes a new one while below the maximum and otherwise
 * reports the pool empty; Invoke receives a sample after its last holder released it, puts it on
 * the free list and sets the event. Initialize must come first, and Close ends lending while
 * samples still out find their way back. One lock guards the lists, the count and the event, and
 * samples are moved to locals so that they are released outside it.
 */
#include "VideoMediaSource/MemorySamplePool.h"

#include "Common/Compat.h"

#include <mfapi.h>
#include <mferror.h>

#include <utility>

MemorySamplePool::~MemorySamplePool()
{
    Close();
    // The samples that came back after the close go with the pool, which the last armed return let go.
    std::vector<Item> Returned;
    // Declared after Returned, so the lock is given up before the samples are destroyed.
    ExclusiveLockGuard Guard(m_Lock);
    Returned.swap(m_Returned);
}

void MemorySamplePool::Initialize(MediaTypeList::PixelFormat Format, uint32_t Width, uint32_t Height, uint32_t MaximumCount)
{
    if(Width == 0 || Height == 0 || MaximumCount == 0)
        FAIL_HR(E_INVALIDARG);
    const uint32_t Bytes = MediaTypeList::FrameBytes(Format, Width, Height);
    if(Bytes == 0)
        FAIL_HR(E_INVALIDARG);
    // Made before the lock and before any field is set: if this fails, the pool is still
    // uninitialized and Initialize may be called again.
    UniqueEvent Event = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
    ExclusiveLockGuard Guard(m_Lock);
    if(m_Initialized)
        FAIL_HR(MF_E_ALREADY_INITIALIZED);
    m_Format = Format;
    m_Width = Width;
    m_Height = Height;
    m_FrameBytes = Bytes;
    m_MaximumCount = MaximumCount;
    // Free samples never exceed the maximum, so with this room a returning sample is put back
    // without an allocation that could fail.
    m_Free.reserve(MaximumCount);
    m_Event = std::move(Event);
    m_Initialized = true;
}

MemorySamplePool::Item MemorySamplePool::CreateSample() const
{
    ComPtr<IMFMediaBuffer> Buffer;
    if(m_Format == MediaTypeList::PixelFormat::Argb32)
        CHECK_HR(MFCreateAlignedMemoryBuffer(m_FrameBytes, MF_64_BYTE_ALIGNMENT, Buffer.put()));
    else
    {
        const DWORD FourCc = m_Format == MediaTypeList::PixelFormat::Nv12 ? MAKEFOURCC('N', 'V', '1', '2') : MAKEFOURCC('Y', 'U', 'Y', '2');
        // FALSE asks for a top-down buffer, as the stride in the YUV media types promises.
        CHECK_HR(MFCreate2DMediaBuffer(m_Width, m_Height, FourCc, FALSE, Buffer.put()));
    }
    Item Made;
    CHECK_HR(MFCreateTrackedSample(Made.Tracked.put()));
    // Both pointers are to the same object; together they are the two references that a free
    // sample is held by.
    Made.Sample = Made.Tracked.as<IMFSample>();
    CHECK_HR(Made.Sample->AddBuffer(Buffer.get()));
    return Made;
}

HRESULT MemorySamplePool::TryTakeSample(IMFSample** Sample) noexcept
{
    if(!Sample)
        return E_POINTER;
    *Sample = nullptr;
    try
    {
        // Outlives the lock scope below, so a sample that fails its preparation is destroyed
        // without the lock held.
        Item Taken;
        {
            ExclusiveLockGuard Guard(m_Lock);
            if(!m_Initialized)
                return MF_E_NOT_INITIALIZED;
            if(m_Closed)
                return MF_E_SHUTDOWN;
            if(!m_Free.empty())
            {
                Taken = std::move(m_Free.back());
                m_Free.pop_back();
            }
            else if(m_Made < m_MaximumCount)
            {
                Taken = CreateSample();
                // Counted only once it exists: a throw from CreateSample leaves the count, and the
                // place, as they were.
                ++m_Made;
            }
            else
                // A normal result: neither raised nor logged.
                return MF_E_SAMPLEALLOCATOR_EMPTY;
        }
        // Clean for its next frame, and armed for its return now that it is taken; the pool's
        // second reference goes after the arming.
        ComPtr<IMFSample> Made = std::move(Taken.Sample);
        HRESULT Result = Made->DeleteAllItems();
        if(SUCCEEDED(Result))
            Result = Made->SetSampleFlags(0);
        ComPtr<IMFMediaBuffer> Buffer;
        if(SUCCEEDED(Result))
            Result = Made->GetBufferByIndex(0, Buffer.put());
        if(SUCCEEDED(Result))
            Result = Buffer->SetCurrentLength(0);
        if(SUCCEEDED(Result))
            Result = Taken.Tracked->SetAllocator(this, nullptr);
        if(FAILED(Result))
        {
            // Not handed out: it goes, and its place is free for a new one.
            ExclusiveLockGuard Guard(m_Lock);
            // With a maximum of 8 and all 8 made, the count falls to 7 and the next take may
            // create a replacement.
            --m_Made;
            return Result;
        }
        *Sample = Made.detach();
        return S_OK;
    }
    catch(...)
    {
        return HresultFromCaught(__FILE__, __LINE__);
    }
}

HRESULT MemorySamplePool::GetParameters(DWORD*, DWORD*)
{
    return E_NOTIMPL;
}

HRESULT MemorySamplePool::Invoke(IMFAsyncResult* Result)
{
    try
    {
        if(!Result)
            FAIL_HR(E_INVALIDARG);
        ComPtr<IUnknown> Object;
        CHECK_HR(Result->GetObject(Object.put()));
        Item Returned { Object.as<IMFSample>(), Object.as<IMFTrackedSample>() };
        // What the last frame carried (the request's token among it) goes now, on this thread,
        // not when the sample is taken again under its taker's lock.
        Returned.Sample->DeleteAllItems();
        ExclusiveLockGuard Guard(m_Lock);
        // After Close the sample is parked instead of destroyed inside its own return, and no
        // longer counts, so SampleCount reaches 0 once the last one is back.
        if(m_Closed)
        {
            m_Returned.push_back(std::move(Returned));
            --m_Made;
            return S_OK;
        }
        m_Free.push_back(std::move(Returned));
        // Set under the lock because Close moves the event away under the same lock; here it is
        // still open.
        if(!SetEvent(m_Event.get()))
            FailFast(HresultFromLastError());
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HANDLE MemorySamplePool::SampleAvailableEvent() noexcept
{
    SharedLockGuard Guard(m_Lock);
    return m_Closed ? nullptr : m_Event.get();
}

void MemorySamplePool::Close() noexcept
{
    // Receive the free samples and the event, which are then released after the inner scope has
    // let the lock go.
    std::vector<Item> Free;
    UniqueEvent Event;
    {
        ExclusiveLockGuard Guard(m_Lock);
        if(m_Closed)
            return;
        m_Closed = true;
        Free.swap(m_Free);
        // The count keeps the samples still out: with 5 made and 2 free, 3 remain, and each return
        // takes one off.
        m_Made -= static_cast<uint32_t>(Free.size());
        Event = std::move(m_Event);
    }
}

uint32_t MemorySamplePool::SampleCount() noexcept
{
    SharedLockGuard Guard(m_Lock);
    return m_Made;
}

uint32_t MemorySamplePool::FreeCount() noexcept
{
    SharedLockGuard Guard(m_Lock);
    return static_cast<uint32_t>(m_Free.size());
}

uint64_t MemorySamplePool::BufferBytes() noexcept
{
    // Widened before multiplying, so the product does not wrap at 32 bits. SampleCount takes the
    // lock itself; the frame size is written only by Initialize.
    return static_cast<uint64_t>(SampleCount()) * m_FrameBytes;
}
