#pragma once

// The one IMFAsyncCallback of the project: every work item handed to a platform work queue runs
// through one of these, its behaviour given by a handler set after construction.

#include "Common/ComObject.h"
#include "Common/Handles.h"

#include <mfapi.h>
#include <mfobjects.h>

#include <functional>

namespace MF
{
    class AsyncCallback final : public ComObjectT<AsyncCallback, IMFAsyncCallback>
    {
    public:
        // Runs once per invocation; may throw. Setting the result's status is its business.
        using Handler = std::function<void(AsyncCallback* Callback, IMFAsyncResult* Result)>;

        AsyncCallback() = default;

        // Replaces the handler. An empty handler is a caller's mistake: it is logged and stored
        // anyway, and invocations then answer S_FALSE.
        void SetHandler(Handler Handler);
        // As above, and asks the platform to run the callback on Queue.
        void SetHandler(Handler Handler, DWORD Queue);

        // IMFAsyncCallback
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD* Flags, DWORD* Queue) override;
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* Result) override;

        // A new asynchronous result whose callback is this object; a failure is traced and thrown.
        ComPtr<IMFAsyncResult> CreateAsyncResult(IUnknown* ObjectUnknown, IUnknown* StateUnknown);

    private:
        SrwLock m_Lock;
        Handler m_Handler;                                  // guarded by m_Lock
        DWORD m_Flags = 0;                                  // guarded by m_Lock
        DWORD m_Queue = MFASYNC_CALLBACK_QUEUE_UNDEFINED;   // guarded by m_Lock
    };

    // Releases a work queue (MFUnlockWorkQueue) once the items posted to it before have run,
    // and then from the platform's timer queue. Items of the queue may still be queued or
    // running when their owner lets it go (a stop step runs on the very queue it releases;
    // compositions wait for the lock that a shutdown holds): some platforms free a serial
    // queue at once and then crash finishing such an item. The module stays loaded until the
    // release has run.
    void UnlockWorkQueueLater(DWORD Queue) noexcept;
}
