#pragma once

// Serialised asynchronous work of a media object. The owner packages each piece of work as an
// operation (a small COM object), posts it in a ticket to a platform work queue with its one
// operation callback, and the dispatcher takes the operation out of the result's ticket and
// runs it. Failures inside an operation never reach the platform: they become media events.
//
// The dispatcher adds no ordering of its own: operations run in posting order because the owner
// posts them to one serial work queue.
//
// Requirements on T: a COM object on the shared base (PrimaryUnknown, AddRef, Release), derived
// from MF::MediaEventGeneratorT, with a public DataLock() (an SrwLock&).

#include "Common/AsyncCallback.h"
#include "Common/ComObject.h"
#include "Common/Compiler.h"
#include "Common/Error.h"
#include "Common/MediaEventGenerator.h"

#include <mfapi.h>
#include <mferror.h>

#include <vector>

namespace MF
{
    class OperationDispatcherBase
    {
    public:
        // One piece of work of the owner. Invoke may throw: the dispatch reports the failure,
        // then hands it to ReportFailure, which may throw as well.
        struct Operation : public IUnknown
        {
            virtual void STDMETHODCALLTYPE ReportFailure(HRESULT Result) = 0;
            virtual void STDMETHODCALLTYPE Invoke() = 0;
        };

        // The work of the operation callback: the operation from the result's state, run, and
        // its failure handed to its own report. Holds no lock.
        static void Dispatch(IMFAsyncResult* Result);

        // The state posted for Item by PutWorkItem: a platform attribute store that holds the
        // operation until the dispatch takes it out. Some platforms keep the state of every
        // item that ran on a serial work queue referenced for good; with the operation taken
        // out, only the empty store stays behind, and the operation, with its owner and what
        // it holds (pooled resources, samples), goes as soon as its work is done.
        static ComPtr<IMFAttributes> CreateTicket(Operation* Item);

        // The operation a work item's state carries: taken out of its ticket (which is left
        // empty), or the state itself when it was posted without one. Null for a ticket that
        // was emptied already (its work was withdrawn).
        static ComPtr<Operation> TakeOperation(IUnknown* State);

        // The HRESULT of the exception being handled, also for those that carry none
        // (0x8007023E) or cannot be classified at all (E_FAIL). Called inside a catch block.
        static HRESULT HresultFromOperationFailure() noexcept;

    protected:
        OperationDispatcherBase() noexcept = default;
        ~OperationDispatcherBase() = default;
    };
}

DECLARE_INTERFACE_UUID(MF::OperationDispatcherBase::Operation, "301EA55B-FB3F-4F84-BD28-1D6760748B6D")

namespace MF
{
    template <typename T, typename D>
    class OperationDispatcherBaseT : public OperationDispatcherBase
    {
    public:
        // The base of every operation of T: holds a strong reference to the owner, so the owner
        // outlives every operation queued for it. Concrete operations add their fields and
        // implement Invoke. Release stays virtual for pool elements that replace it (they drop
        // the owner with ResetOwner when they go back to the pool).
        class BaseOperation : public ComObjectT<BaseOperation, Operation>
        {
        public:
            // Queues MEError with Status on the owner's event queue.
            void STDMETHODCALLTYPE ReportFailure(HRESULT Status) override
            {
                if(!m_Owner)
                    return;
                // Shared: keeps the owner's shutdown from dropping the queue meanwhile.
                SharedLockGuard Guard(m_Owner->DataLock());
                QueueCompletionEvent(MEError, Status);
            }

            T* Owner() const noexcept { return m_Owner.get(); }

        protected:
            BaseOperation() noexcept = default;
            explicit BaseOperation(T* Owner) noexcept : m_Owner(Owner) {}

            void SetOwner(T* Owner) noexcept { m_Owner = Owner; }
            void ResetOwner() noexcept { m_Owner = nullptr; }

            // Queues Type with Status and no value on the owner's event queue (GUID_NULL extended
            // type; a shut-down queue is ignored, other failures are thrown). Takes no lock: the
            // caller holds the owner's lock.
            void QueueCompletionEvent(MediaEventType Type, HRESULT Status)
            {
                static_cast<MediaEventGeneratorBase&>(*m_Owner).QueueEvent(Type, Status, nullptr);
            }

        private:
            ComPtr<T> m_Owner;
        };

        // The operation callback, once created.
        AsyncCallback* OperationCallback() const noexcept { return m_OperationCallback.get(); }

        // A ticket for Item, kept until its operation is taken out, so that the owner can
        // withdraw the work at shutdown (WithdrawPostedWork).
        ComPtr<IMFAttributes> PostTicket(Operation* Item)
        {
            ComPtr<IMFAttributes> Ticket = CreateTicket(Item);
            ExclusiveLockGuard Guard(m_TicketLock);
            std::erase_if(m_PostedTickets, [](const ComPtr<IMFAttributes>& Posted) {
                UINT32 Count = 0;
                return FAILED(Posted->GetCount(&Count)) || Count == 0;
            });
            m_PostedTickets.push_back(Ticket);
            return Ticket;
        }

        // Takes the operations out of every ticket that was not dispatched yet. A platform may
        // neither run nor release items still queued when their work queue goes; withdrawn,
        // such an operation no longer keeps its owner and what it holds. The caller releases
        // the result, best outside its own lock.
        std::vector<ComPtr<Operation>> WithdrawPostedWork()
        {
            std::vector<ComPtr<IMFAttributes>> Tickets;
            {
                ExclusiveLockGuard Guard(m_TicketLock);
                Tickets.swap(m_PostedTickets);
            }
            std::vector<ComPtr<Operation>> Withdrawn;
            for(const auto& Ticket : Tickets)
                if(ComPtr<Operation> Item = TakeOperation(Ticket.get()))
                    Withdrawn.push_back(std::move(Item));
            return Withdrawn;
        }

        // MFPutWorkItem2 on Queue at priority 0 with the operation callback and Item, in its
        // ticket, as state. False when the platform is shutting down (the operation is
        // dropped); other failures are thrown.
        bool PutWorkItem(DWORD Queue, Operation* Item)
        {
            ComPtr<IMFAttributes> Ticket = PostTicket(Item);
            return Posted(MFPutWorkItem2(Queue, 0, m_OperationCallback.get(), Ticket.get()), Ticket.get());
        }

        // Runs Item through the operation callback once Event is signalled (MFPutWaitingWorkItem
        // at priority 0). Key, if given, receives the key that cancels the wait. False when the
        // platform is shutting down; other failures are thrown. The result carries the ticket as
        // its state and as its object: the operation already holds the owner, and a wait that
        // never fires (its owner shut down, its event gone) then keeps neither of them once the
        // owner has withdrawn its work.
        bool PutWaitingWorkItem(HANDLE Event, Operation* Item, MFWORKITEM_KEY* Key)
        {
            ComPtr<IMFAttributes> Ticket = PostTicket(Item);
            ComPtr<IMFAsyncResult> AsyncResult = m_OperationCallback->CreateAsyncResult(Ticket.get(), Ticket.get());
            return Posted(MFPutWaitingWorkItem(Event, 0, AsyncResult.get(), Key), Ticket.get());
        }

    protected:
        OperationDispatcherBaseT() noexcept = default;

        // The outcome of posting Ticket: true when posted; false when the platform is shutting
        // down; other failures are thrown. A ticket never posted keeps nothing.
        bool Posted(HRESULT Result, IMFAttributes* Ticket)
        {
            if(FAILED(Result))
                TakeOperation(Ticket);
            if(Result == MF_E_SHUTDOWN)
                return false;
            CHECK_HR(Result);
            return true;
        }
        ~OperationDispatcherBaseT() = default;

        // Creates the operation callback; the owner's constructor calls it. The handler keeps
        // no reference to the owner: each operation holds its own.
        void CreateCallback()
        {
            auto Callback = MakeComObject<AsyncCallback>();
            Callback->SetHandler([](AsyncCallback*, IMFAsyncResult* Result) { Dispatch(Result); });
            m_OperationCallback = std::move(Callback);
        }

    private:
        ComPtr<AsyncCallback> m_OperationCallback;
        SrwLock m_TicketLock;
        std::vector<ComPtr<IMFAttributes>> m_PostedTickets; // guarded by m_TicketLock
    };

    // What owners derive from.
    template <typename T>
    class OperationDispatcher : public OperationDispatcherBaseT<T, OperationDispatcher<T>>
    {
    protected:
        OperationDispatcher() noexcept = default;
        ~OperationDispatcher() = default;
    };
}
