#include "Common/AsyncCallback.h"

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
        ExclusiveLockGuard Guard(m_Lock);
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
        ExclusiveLockGuard Guard(m_Lock);
        m_Handler = std::move(Handler);
        m_Queue = Queue;
    }

    HRESULT STDMETHODCALLTYPE AsyncCallback::GetParameters(DWORD* Flags, DWORD* Queue)
    {
        try
        {
            if(!Flags || !Queue)
                FAIL_HR(E_POINTER);
            SharedLockGuard Guard(m_Lock);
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
                SharedLockGuard Guard(m_Lock);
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

namespace
{
    // MFUnlockWorkQueue a moment after now, from the platform's timer queue.
    bool UnlockFromTimer(DWORD Queue)
    {
        constexpr LONGLONG DelayMilliseconds = 100;
        auto Release = MakeComObject<MF::AsyncCallback>();
        Release->SetHandler([Queue](MF::AsyncCallback*, IMFAsyncResult*) { MFUnlockWorkQueue(Queue); });
        return SUCCEEDED(MFScheduleWorkItem(Release.get(), nullptr, -DelayMilliseconds, nullptr));
    }
}

void MF::UnlockWorkQueueLater(DWORD Queue) noexcept
{
    if(Queue == 0)
        return;
    try
    {
        // A last item on the queue runs after everything posted to it before (its owner posts
        // nothing more once it lets the queue go); it then hands the release to the timer
        // queue, so no item of the queue is running when the queue goes.
        auto Last = MakeComObject<AsyncCallback>();
        Last->SetHandler([Queue](AsyncCallback*, IMFAsyncResult*) {
            if(!UnlockFromTimer(Queue))
                MFUnlockWorkQueue(Queue);
        });
        if(SUCCEEDED(MFPutWorkItem2(Queue, 0, Last.get(), nullptr)))
            return;
        if(UnlockFromTimer(Queue))
            return;
    }
    catch(...)
    {
        LogCaught(__FILE__, __LINE__);
    }
    // No work item to be had (the platform is going away): release it now.
    MFUnlockWorkQueue(Queue);
}
