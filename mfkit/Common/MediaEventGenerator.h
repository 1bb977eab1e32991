#pragma once

// IMFMediaEventGenerator on top of a platform event queue, with the shutdown check, the locking
// and the tracing used by every media object of the source.
//
// Requirements on T (reachable from the generator: public, or the generator a friend):
// - static constexpr char TraceTypeName[]: T's name in trace tags ("class VideoMediaSource");
// - DataLock(): the owner's data lock, an SrwLock& (a stream gives its source's);
// - ShutdownState(): the owner's shutdown word, read under that lock (a stream gives its
//   source's); MF::ShutdownAware provides it;
// - TraceAddress(): the address that traces show; the shared COM object base provides it.
//
// T's own IMFMediaEventGenerator methods forward to the four methods here, one for one. T's
// constructor calls InitializeEventQueue.

#include "Common/ComPtr.h"
#include "Common/Error.h"
#include "Common/Handles.h"
#include "Common/NameTables.h"
#include "Common/TraceTag.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfobjects.h>

namespace MF
{
    // The event queue and the owner's own way of raising events; no tracing, no locking.
    class MediaEventGeneratorBase
    {
    public:
        // Queues an event with GUID_NULL as extended type; the queue copies Value. Does nothing
        // once the queue has been dropped; a queue that has been shut down is ignored; any other
        // failure is thrown. The caller holds the owner's lock where event order matters.
        void QueueEvent(MediaEventType Type, HRESULT Status, const PROPVARIANT* Value)
        {
            if(!m_EventQueue)
                return;
            const HRESULT Result = m_EventQueue->QueueEventParamVar(Type, GUID_NULL, Status, Value);
            if(Result != MF_E_SHUTDOWN)
                CHECK_HR(Result);
        }

        // The queue, or null once dropped; for owners that queue through it directly.
        IMFMediaEventQueue* EventQueue() const noexcept { return m_EventQueue.get(); }

    protected:
        MediaEventGeneratorBase() noexcept = default;
        ~MediaEventGeneratorBase() = default;
        MediaEventGeneratorBase(const MediaEventGeneratorBase&) = delete;
        MediaEventGeneratorBase& operator=(const MediaEventGeneratorBase&) = delete;

        // Creates the queue, dropping any previous one; a failure is thrown.
        void InitializeEventQueue()
        {
            m_EventQueue = nullptr;
            CHECK_HR(MFCreateEventQueue(m_EventQueue.put()));
        }
        // Shuts the queue down: waiting and later calls answer MF_E_SHUTDOWN. The reference stays.
        void ShutdownEventQueue()
        {
            if(m_EventQueue)
                CHECK_HR(m_EventQueue->Shutdown());
        }
        // Drops the queue without shutting it down. Callers hold the owner's lock exclusively.
        void ReleaseEventQueue() noexcept { m_EventQueue = nullptr; }

        ComPtr<IMFMediaEventQueue> m_EventQueue;   // guarded by the owner's data lock
    };

    template <typename T>
    class MediaEventGeneratorT : public MediaEventGeneratorBase
    {
    public:
        using MediaEventGeneratorBase::QueueEvent;

        virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event)
        {
            try
            {
                if(!Event)
                    FAIL_HR(E_POINTER);
                *Event = nullptr;
                ComPtr<IMFMediaEventQueue> Queue;
                {
                    SharedLockGuard Guard(Owner().DataLock());
                    if(FAILED(Owner().ShutdownState()) || !m_EventQueue)
                        return MF_E_SHUTDOWN;
                    Queue = m_EventQueue;
                }
                // The queue's GetEvent may block: it is called without the lock.
                ComPtr<IMFMediaEvent> Received;
                const HRESULT Result = Queue->GetEvent(Flags, Received.put());
                if(Result == MF_E_SHUTDOWN)
                    return Result;
                if(Result == MF_E_NO_EVENTS_AVAILABLE && (Flags & MF_EVENT_FLAG_NO_WAIT))
                    return Result;
                CHECK_HR(Result);
                *Event = Received.detach();
                return S_OK;
            }
            COM_CATCH_RETURN()
        }

        virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
        {
            try
            {
                SharedLockGuard Guard(Owner().DataLock());
                if(FAILED(Owner().ShutdownState()) || !m_EventQueue)
                    return MF_E_SHUTDOWN;
                const HRESULT Result = m_EventQueue->BeginGetEvent(Callback, State);
                if(Result == MF_E_SHUTDOWN)
                    return Result;
                CHECK_HR(Result);
                return S_OK;
            }
            COM_CATCH_RETURN()
        }

        virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* AsyncResult, IMFMediaEvent** Event)
        {
            try
            {
                if(!Event)
                    FAIL_HR(E_POINTER);
                *Event = nullptr;
                SharedLockGuard Guard(Owner().DataLock());
                if(FAILED(Owner().ShutdownState()) || !m_EventQueue)
                    return MF_E_SHUTDOWN;
                ComPtr<IMFMediaEvent> Received;
                const HRESULT Result = m_EventQueue->EndGetEvent(AsyncResult, Received.put());
                if(Result == MF_E_SHUTDOWN)
                    return Result;
                CHECK_HR(Result);
                *Event = Received.detach();
                return S_OK;
            }
            COM_CATCH_RETURN()
        }

        virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value)
        {
            // The tag keeps the form that trace readers know, traits name included.
            TEMPLATE_TRACE_SITE("MF::MediaEventGeneratorT<", T::TraceTypeName, ",struct MF::MediaPrimitiveTraits>::QueueEvent");
            try
            {
                // Traced before the shutdown check: a late event still leaves its line.
                Trace(Site, L"this 0x%p, Type %hs, ExtendedType %ls, Status 0x%08X, Value 0x%p\n", Owner().TraceAddress(),
                      MediaEventTypeName(Type).c_str(), GuidText(ExtendedType).c_str(), static_cast<unsigned>(Status), Value);
                SharedLockGuard Guard(Owner().DataLock());
                if(FAILED(Owner().ShutdownState()) || !m_EventQueue)
                    return MF_E_SHUTDOWN;
                const HRESULT Result = m_EventQueue->QueueEventParamVar(Type, ExtendedType, Status, Value);
                if(Result == MF_E_SHUTDOWN)
                    return Result;
                CHECK_HR(Result);
                return S_OK;
            }
            COM_CATCH_RETURN()
        }

    protected:
        MediaEventGeneratorT() noexcept = default;
        ~MediaEventGeneratorT() = default;

    private:
        T& Owner() noexcept { return *static_cast<T*>(this); }
    };
}
