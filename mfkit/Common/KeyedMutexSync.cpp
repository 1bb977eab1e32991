/*
 * Holds a resource's keyed mutex and tracks its ownership. Initialize obtains the interface,
 * Acquire takes the mutex, and Release or the destructor gives it back; m_Acquired links them,
 * since Acquire requires it clear and Release does nothing without it.
 */
#include "Common/KeyedMutexSync.h"

namespace DXGI
{
    KeyedMutexSync::KeyedMutexSync(IUnknown* KeyedMutexUnknown)
    {
        Initialize(KeyedMutexUnknown);
    }

    KeyedMutexSync::~KeyedMutexSync()
    {
        try
        {
            Release();
        }
        catch(...)
        {
            // An exception leaving a destructor would end the process, so it stops here.
            LogCaught(__FILE__, __LINE__);
        }
    }

    bool KeyedMutexSync::Initialize(IUnknown* KeyedMutexUnknown)
    {
        ASSERT_THAT(KeyedMutexUnknown);
        ComPtr<IDXGIKeyedMutex> KeyedMutex;
        if(FAILED(KeyedMutexUnknown->QueryInterface(__uuidof(IDXGIKeyedMutex), KeyedMutex.put_void())))
            return false;
        // Comes after the query, so a failed query keeps the old mutex, and before the assignment,
        // since Release needs the old pointer.
        Release();
        m_KeyedMutex = std::move(KeyedMutex);
        return true;
    }

    HRESULT KeyedMutexSync::Acquire() { return Acquire(INFINITE); }

    HRESULT KeyedMutexSync::Acquire(DWORD Milliseconds)
    {
        ASSERT_THAT(m_KeyedMutex && !m_Acquired);
        HRESULT Result = m_KeyedMutex->AcquireSync(0, Milliseconds);
        // AcquireSync reports a time-out as a success code: here it is a failure.
        if(Result == static_cast<HRESULT>(WAIT_TIMEOUT) || Result == static_cast<HRESULT>(WAIT_ABANDONED))
            Result = HRESULT_FROM_WIN32(WAIT_TIMEOUT);
        if(SUCCEEDED(Result))
        {
            m_Acquired = 1;
            m_ReleaseKey = 0;
        }
        return Result;
    }

    void KeyedMutexSync::Release()
    {
        TRACE_SITE("DXGI::KeyedMutexSync::Release");
        if(!m_Acquired)
            return;
        ASSERT_THAT(m_KeyedMutex);
        CHECK_TRACED(m_KeyedMutex->ReleaseSync(m_ReleaseKey));
        m_Acquired = 0;
    }
}
