/*
 * Carries an operation through a work queue in an attribute store and runs it on arrival.
 * CreateTicket files it under a private key; TakeOperation removes it under the store's lock, so a
 * dispatch and a withdrawal compete for it and the loser finds nothing. Dispatch invokes it after
 * that lock is released and turns an exception into a failure report.
 */
#include "Common/OperationDispatcher.h"

#include "Common/AttributeStoreLock.h"

namespace MF
{
    namespace
    {
        // The ticket's one item: the operation it carries.
        constexpr GUID TicketOperationKey = GUID_FROM_TEXT("6C1D4B52-8E0F-4A53-9D4C-2B7E5A90F3C1");
    }

    ComPtr<IMFAttributes> OperationDispatcherBase::CreateTicket(Operation* Item)
    {
        ComPtr<IMFAttributes> Ticket;
        CHECK_HR(MFCreateAttributes(Ticket.put(), 1));
        CHECK_HR(Ticket->SetUnknown(TicketOperationKey, Item));
        return Ticket;
    }

    ComPtr<OperationDispatcherBase::Operation> OperationDispatcherBase::TakeOperation(IUnknown* State)
    {
        ComPtr<Operation> Work;
        ComPtr<IMFAttributes> Ticket;
        if(FAILED(State->QueryInterface(__uuidof(IMFAttributes), Ticket.put_void())))
        {
            // No attribute store, so the state must be the operation itself; anything else is
            // raised here.
            CHECK_HR(State->QueryInterface(__uuidof(Operation), Work.put_void()));
            return Work;
        }
        HRESULT Result = S_OK;
        {
            // The store's lock makes taking out one step against a concurrent withdrawal.
            AttributeStoreLock StoreLock(Ticket.get());
            // The reference is taken before DeleteItem drops the store's own, which keeps the
            // operation alive in between.
            Result = Ticket->GetUnknown(TicketOperationKey, __uuidof(Operation), Work.put_void());
            if(SUCCEEDED(Result))
                Ticket->DeleteItem(TicketOperationKey);
        }
        if(Result == MF_E_ATTRIBUTENOTFOUND)
            return nullptr;
        CHECK_HR(Result);
        return Work;
    }

    HRESULT OperationDispatcherBase::HresultFromOperationFailure() noexcept
    {
        return ClassifyCaught(E_FAIL);
    }

    void OperationDispatcherBase::Dispatch(IMFAsyncResult* Result)
    {
        ComPtr<IUnknown> State;
        CHECK_HR(Result->GetState(State.put()));
        if(!State)
            FAIL_HR(E_POINTER);
        ComPtr<Operation> Work = TakeOperation(State.get());
        if(!Work)
            return; // withdrawn by its owner's shutdown
        try
        {
            Work->Invoke();
        }
        catch(...)
        {
            // Logged before the report, since ReportFailure may itself throw and leave this block.
            const HRESULT Failure = HresultFromOperationFailure();
            LogFailure(Failure, __FILE__, __LINE__, "Caught");
            Work->ReportFailure(Failure);
        }
    }
}
