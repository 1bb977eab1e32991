#pragma once

// Holds a camera's writer lock on a thread of its own. A mutex belongs to the thread that took
// it and only that thread may let it go, while a producer may close its feed from any thread:
// the holder's thread waits for the lock, reports, keeps it until Release, and lets it go. A
// producer that dies with the lock leaves it abandoned, and the next one takes it.

#include "Common/Handles.h"

#include <windows.h>

#include <cstdint>
#include <thread>

class WriterLockHolder
{
public:
    WriterLockHolder() = default;
    WriterLockHolder(const WriterLockHolder&) = delete;
    WriterLockHolder& operator=(const WriterLockHolder&) = delete;
    ~WriterLockHolder() { Release(); }

    // Waits up to TimeoutMilliseconds (INFINITE allowed) for Lock, which must outlive the holder
    // or the next Release. S_OK: held (also when the last holder died with it); S_FALSE: the time
    // ran out; a failure: the wait failed or no thread could be started. Once per holder.
    HRESULT Acquire(HANDLE Lock, DWORD TimeoutMilliseconds) noexcept;
    // Lets the lock go (when held) and ends the thread; returns once it has.
    void Release() noexcept;

private:
    UniqueEvent m_Decided;  // set by the thread once it holds the lock or gave up
    UniqueEvent m_Leave;    // set by Release
    HRESULT m_Outcome = E_FAIL;  // written by the thread before m_Decided is set
    std::thread m_Thread;
};
