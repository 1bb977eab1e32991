/*
 * Finds out by experiment how the running Media Foundation platform behaves. One probe queues a
 * work item whose state object raises a flag when it is destroyed, then polls to see whether the
 * platform lets go of it; the other tries to allocate a work queue.
 */
#include "PlatformProbes.h"

#include <thread>

namespace PlatformProbes
{
    namespace
    {
        // Polls Condition every few milliseconds until it holds or Timeout passes.
        template <typename Predicate>
        void WaitBriefly(Predicate&& Condition, std::chrono::milliseconds Timeout)
        {
            const auto Deadline = std::chrono::steady_clock::now() + Timeout;
            while(!Condition() && std::chrono::steady_clock::now() < Deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    HRESULT STDMETHODCALLTYPE ReleaseProbe::QueryInterface(REFIID Interface, void** Object)
    {
        if(Interface != __uuidof(IUnknown))
            return *Object = nullptr, E_NOINTERFACE;
        AddRef();
        *Object = this;
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE ReleaseProbe::Release()
    {
        // The count is kept in a local because the member is gone after the delete.
        const ULONG Count = --m_Count;
        if(Count == 0)
        {
            *m_Released = true;
            delete this;
        }
        return Count;
    }

    HRESULT STDMETHODCALLTYPE NoCallback::QueryInterface(REFIID Interface, void** Object)
    {
        if(Interface != __uuidof(IUnknown) && Interface != __uuidof(IMFAsyncCallback))
            return *Object = nullptr, E_NOINTERFACE;
        *Object = this;
        // No reference is counted here: the instance used below is static.
        return S_OK;
    }

    bool PlatformKeepsSerialItems(std::chrono::milliseconds RunTimeout)
    {
        DWORD Queue = 0;
        if(FAILED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &Queue)))
            return false;
        // Static because the platform may still hold the callback after this function returns.
        static NoCallback Callback;
        // The count carries over between calls, so a run shows as a change from this value.
        const uint32_t RunsBefore = Callback.Ran.load();
        auto Released = std::make_shared<std::atomic<bool>>(false);
        auto* State = new ReleaseProbe(Released);
        MFPutWorkItem2(Queue, 0, &Callback, State);
        // From here only references held by the platform keep the state alive.
        State->Release();
        WaitBriefly([&] { return Callback.Ran.load() != RunsBefore; }, RunTimeout);
        WaitBriefly([&] { return Released->load(); }, std::chrono::milliseconds(500));
        MFUnlockWorkQueue(Queue);
        // True also when the item has not run within RunTimeout and its state is still held.
        return !Released->load();
    }
}

bool PlatformProbes::MediaFoundationStarted()
{
    DWORD Queue = 0;
    if(FAILED(MFAllocateWorkQueue(&Queue)))
        return false;
    // Gives back the queue, which was needed only for the answer.
    MFUnlockWorkQueue(Queue);
    return true;
}
