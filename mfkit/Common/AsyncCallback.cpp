#include "AsyncCallback.h"

namespace MF
{
    void AsyncCallback::SetHandler(Handler Handler)
    {
        try
        {
            ASSERT_THAT(Handler);
        }
        catch(...)
        {
            // A failed assertion here does not stop the replacement.
            LogCaught(__FILE__, __LINE__);
        }
        auto Guard = m_Lock.lock_exclusive();
        m_Handler = std::move(Handler);
    }

    void AsyncCallback::SetHandler(Handler Handler, DWORD Queue)
    {
        try
        {
            ASSERT_THAT(Handler && Queue != MFASYNC_CALLBACK_QUEUE_UNDEFINED);
        }
        catch(...)
        {
            LogCaught(__FILE__, __LINE__);
        }
        auto Guard = m_Lock.lock_exclusive();
        m_Handler = std::move(Handler);
        m_Queue = Queue;
    }

    HRESULT STDMETHODCALLTYPE AsyncCallback::GetParameters(DWORD* Flags, DWORD* Queue)
    {
        try
        {
            if(!Flags || !Queue)
                FAIL_HR(E_POINTER);
            auto Guard = m_Lock.lock_shared();
            // Without a queue of its own the platform's defaults apply.
            if(m_Queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED)
                return E_NOTIMPL;
            *Flags = m_Flags;
            *Queue = m_Queue;
            return S_OK;
        }
        COM_CATCH_RETURN()
    }

    HRESULT STDMETHODCALLTYPE AsyncCallback::Invoke(IMFAsyncResult* Result)
    {
        try
        {
            if(!Result)
                FAIL_HR(E_INVALIDARG);
            Handler Current;
            {
                auto Guard = m_Lock.lock_shared();
                if(!m_Handler)
                    return S_FALSE;
                Current = m_Handler;
            }
            // The copy runs without the lock, so SetHandler may replace the handler meanwhile.
            try
            {
                Current(this, Result);
            }
            catch(...)
            {
                const HRESULT Status = HresultFromCaught(__FILE__, __LINE__);
                Result->SetStatus(Status);
                return Status;
            }
            return S_OK;
        }
        COM_CATCH_RETURN()
    }

    ComPtr<IMFAsyncResult> AsyncCallback::CreateAsyncResult(IUnknown* ObjectUnknown, IUnknown* StateUnknown)
    {
        TRACE_SITE("MF::AsyncCallback::CreateAsyncResult");
        ComPtr<IMFAsyncResult> AsyncResult;
        CHECK_TRACED(MFCreateAsyncResult(ObjectUnknown, this, StateUnknown, AsyncResult.put()));
        return AsyncResult;
    }
}

void MF::UnlockWorkQueueLater(DWORD Queue) noexcept
{
    if(Queue == 0)
        return;
    constexpr LONGLONG DelayMilliseconds = 100;
    try
    {
        auto Release = MakeComObject<AsyncCallback>();
        Release->SetHandler([Queue](AsyncCallback*, IMFAsyncResult*) { MFUnlockWorkQueue(Queue); });
        if(SUCCEEDED(MFScheduleWorkItem(Release.get(), nullptr, -DelayMilliseconds, nullptr)))
            return;
    }
    catch(...)
    {
        LogCaught(__FILE__, __LINE__);
    }
    // No timer to be had (the platform is going away): release it now.
    MFUnlockWorkQueue(Queue);
}
