/*
 * Runs the whole life of a mutex on one worker thread, with m_Decided carrying the result of the
 * wait back to Acquire and m_Leave carrying the order to let go from Release.
 */
#include "WriterLockHolder.h"

#include "Common/Error.h"

HRESULT WriterLockHolder::Acquire(HANDLE Lock, DWORD TimeoutMilliseconds) noexcept
{
    // Still joinable after a time-out, as the ended thread has not been joined: Release must come
    // before another Acquire.
    if(m_Thread.joinable())
        return E_NOT_VALID_STATE;
    try
    {
        m_Decided = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
        m_Leave = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
        m_Thread = std::thread([this, Lock, TimeoutMilliseconds] {
            const DWORD Waited = WaitForSingleObject(Lock, TimeoutMilliseconds);
            const bool Held = Waited == WAIT_OBJECT_0 || Waited == WAIT_ABANDONED;
            // The last error belongs to the thread, so it is read here and not in Acquire.
            m_Outcome = Held ? S_OK : Waited == WAIT_TIMEOUT ? S_FALSE : HresultFromLastError();
            m_Decided.SetEvent();
            if(!Held)
                return;
            WaitForSingleObject(m_Leave.get(), INFINITE);
            ReleaseMutex(Lock);
        });
    }
    catch(...)
    {
        return HresultFromCaught(__FILE__, __LINE__);
    }
    // The wait itself is bounded by the thread's; the event's set is what orders m_Outcome.
    WaitForSingleObject(m_Decided.get(), INFINITE);
    return m_Outcome;
}

void WriterLockHolder::Release() noexcept
{
    if(!m_Thread.joinable())
        return;
    m_Leave.SetEvent();
    m_Thread.join();
}
