#pragma once

// Acquire and release of the keyed mutex of a shared texture, paired by scope. The mutex is used
// as a plain lock: acquisition with key 0, release with key 0.

#include "Common/ComPtr.h"

#include <dxgi.h>

#include <type_traits>

namespace DXGI
{
    // Owned by one thread at a time.
    class KeyedMutexSync
    {
    public:
        KeyedMutexSync() noexcept = default;
        // Initialize with the resource; a resource without a keyed mutex leaves the object empty.
        explicit KeyedMutexSync(IUnknown* KeyedMutexUnknown);
        KeyedMutexSync(const KeyedMutexSync&) = delete;
        KeyedMutexSync& operator=(const KeyedMutexSync&) = delete;
        KeyedMutexSync(KeyedMutexSync&&) = delete;
        KeyedMutexSync& operator=(KeyedMutexSync&&) = delete;
        // Releases a mutex still held; a failure of that is logged.
        ~KeyedMutexSync();

        // True when the resource has a keyed mutex, which the object then keeps (releasing the
        // previous one if held); false when it has none, the object unchanged.
        bool Initialize(IUnknown* KeyedMutexUnknown);
        // Waits for the mutex with key 0; the caller raises a failure (CHECK_HR).
        HRESULT Acquire();
        // As Acquire, giving up after Milliseconds: a holder that never lets go (a consumer in
        // another process) then fails the caller with HRESULT_FROM_WIN32(WAIT_TIMEOUT) instead of
        // hanging it.
        HRESULT Acquire(DWORD Milliseconds);
        // Releases the mutex if held; a failure is raised and the mutex counts as still held.
        void Release();

        bool HasKeyedMutex() const noexcept { return static_cast<bool>(m_KeyedMutex); }
        bool IsAcquired() const noexcept { return m_Acquired != 0; }

    private:
        ComPtr<IDXGIKeyedMutex> m_KeyedMutex;
        ULONG m_Acquired = 0;
        UINT64 m_ReleaseKey = 0;
    };

    static_assert(!std::is_copy_constructible_v<KeyedMutexSync> && !std::is_copy_assignable_v<KeyedMutexSync>);
    static_assert(!std::is_move_constructible_v<KeyedMutexSync> && !std::is_move_assignable_v<KeyedMutexSync>);
}
