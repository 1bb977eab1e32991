#pragma once

// Lock and unlock of a Media Foundation memory buffer, paired by scope.

#include "Common/ComPtr.h"

#include <mfobjects.h>

#include <type_traits>

namespace MF
{
    // Owned by one thread at a time.
    class MediaBufferLock
    {
    public:
        MediaBufferLock() noexcept = default;
        explicit MediaBufferLock(IMFMediaBuffer* MediaBuffer);
        MediaBufferLock(MediaBufferLock&& Other) noexcept;
        MediaBufferLock(const MediaBufferLock&) = delete;
        MediaBufferLock& operator=(const MediaBufferLock&) = delete;
        MediaBufferLock& operator=(MediaBufferLock&&) = delete;
        // Unlocks a buffer still locked; a failure of that is logged, the reference dropped.
        ~MediaBufferLock();

        // Locks MediaBuffer; nothing may be locked yet. On failure the object stays empty.
        void Lock(IMFMediaBuffer* MediaBuffer);
        // Unlocks the buffer, if any. On failure the buffer stays locked and referenced.
        void Unlock();

        bool IsLocked() const noexcept { return static_cast<bool>(m_MediaBuffer); }
        IMFMediaBuffer* MediaBuffer() const noexcept { return m_MediaBuffer.get(); }
        BYTE* Data() const noexcept { return m_Data; }
        DWORD DataCapacity() const noexcept { return m_DataCapacity; }
        DWORD DataSize() const noexcept { return m_DataSize; }

    private:
        ComPtr<IMFMediaBuffer> m_MediaBuffer;
        BYTE* m_Data = nullptr;
        DWORD m_DataCapacity = 0;
        DWORD m_DataSize = 0;
    };

    static_assert(!std::is_copy_constructible_v<MediaBufferLock> && !std::is_copy_assignable_v<MediaBufferLock>);
    static_assert(std::is_nothrow_move_constructible_v<MediaBufferLock> && !std::is_move_assignable_v<MediaBufferLock>);

    // Lock2D and Unlock2D of a 2D buffer, paired by scope: the first row and the distance between
    // rows (negative for a bottom-up buffer). Owned by one thread at a time.
    class Buffer2DLock
    {
    public:
        // Locks Buffer; a failure is thrown and nothing stays locked.
        explicit Buffer2DLock(IMF2DBuffer* Buffer);
        Buffer2DLock(const Buffer2DLock&) = delete;
        Buffer2DLock& operator=(const Buffer2DLock&) = delete;
        // Unlocks; a failure of that is logged.
        ~Buffer2DLock();

        BYTE* FirstRow() const noexcept { return m_FirstRow; }
        LONG Pitch() const noexcept { return m_Pitch; }

    private:
        ComPtr<IMF2DBuffer> m_Buffer;
        BYTE* m_FirstRow = nullptr;
        LONG m_Pitch = 0;
    };

    static_assert(!std::is_copy_constructible_v<Buffer2DLock> && !std::is_move_constructible_v<Buffer2DLock>);
}
