/*
 * Pairs the locking and unlocking of media buffers with object lifetime. In both classes the
 * buffer reference is stored only after the lock succeeded, so a non-null reference means there is
 * something to unlock.
 */
#include "Common/MediaBufferLock.h"

#include <utility>

namespace MF
{
    MediaBufferLock::MediaBufferLock(IMFMediaBuffer* MediaBuffer)
    {
        Lock(MediaBuffer);
    }

    // Relies on the ComPtr move emptying Other, so that one object alone unlocks the buffer.
    MediaBufferLock::MediaBufferLock(MediaBufferLock&& Other) noexcept :
        m_MediaBuffer(std::move(Other.m_MediaBuffer)),
        m_Data(std::exchange(Other.m_Data, nullptr)),
        m_DataCapacity(std::exchange(Other.m_DataCapacity, 0)),
        m_DataSize(std::exchange(Other.m_DataSize, 0))
    {
    }

    MediaBufferLock::~MediaBufferLock()
    {
        try
        {
            Unlock();
        }
        catch(...)
        {
            LogCaught(__FILE__, __LINE__);
        }
    }

    void MediaBufferLock::Lock(IMFMediaBuffer* MediaBuffer)
    {
        TRACE_SITE("MF::MediaBufferLock::Lock");
        ASSERT_THAT(MediaBuffer);
        ASSERT_THAT(!m_MediaBuffer);
        try
        {
            CHECK_TRACED(MediaBuffer->Lock(&m_Data, &m_DataCapacity, &m_DataSize));
        }
        catch(...)
        {
            // The failed call may have written some of the outputs; clearing them keeps the
            // accessors consistent with an empty object.
            m_Data = nullptr;
            m_DataCapacity = 0;
            m_DataSize = 0;
            throw;
        }
        m_MediaBuffer = MediaBuffer;
    }

    void MediaBufferLock::Unlock()
    {
        TRACE_SITE("MF::MediaBufferLock::Unlock");
        if(!m_MediaBuffer)
            return;
        // Throws before the fields are cleared, so a failed unlock can be tried again.
        CHECK_TRACED(m_MediaBuffer->Unlock());
        m_MediaBuffer = nullptr;
        m_Data = nullptr;
        m_DataCapacity = 0;
        m_DataSize = 0;
    }

    Buffer2DLock::Buffer2DLock(IMF2DBuffer* Buffer)
    {
        ASSERT_THAT(Buffer);
        CHECK_HR(Buffer->Lock2D(&m_FirstRow, &m_Pitch));
        m_Buffer = Buffer;
    }

    Buffer2DLock::~Buffer2DLock()
    {
        // The result is logged rather than thrown, so this destructor needs no try block.
        if(m_Buffer)
            if(const HRESULT Result = m_Buffer->Unlock2D(); FAILED(Result))
                LogFailure(Result, __FILE__, __LINE__, "Unlock2D");
    }
}
