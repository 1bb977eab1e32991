/*
 * Carries an operation through an asynchronous result's state, either inside a ticket or as the
 * state object itself, and runs it on dispatch; failures before Invoke are thrown to the caller,
 * while exceptions from Invoke are logged and reported to the operation.
 */
#include "OperationQueue.h"


namespace MF
{
    namespace
    {
        // The ticket's one item: the operation it carries.
        constexpr GUID TicketOperationKey = GUID_FROM_TEXT("6C1D4B52-8E0F-4A53-9D4C-2B7E5A90F3C1");
    }

    ComPtr<IMFAttributes> OperationQueueBase::CreateTicket(Operation* Item)
    {
        ComPtr<IMFAttributes> Ticket;
        CHECK_HR(MFCreateAttributes(Ticket.put(), 1));
        CHECK_HR(Ticket->SetUnknown(TicketOperationKey, Item));
        return Ticket;
    }

    HRESULT OperationQueueBase::HresultFromOperationFailure() noexcept
    {
        return ClassifyCaught(E_FAIL);
    }

    void OperationQueueBase::Dispatch(IMFAsyncResult* Result)
    {
        ComPtr<IUnknown> State;
        CHECK_HR(Result->GetState(State.put()));
        if(!State)
            FAIL_HR(E_POINTER);
        ComPtr<Operation> Work;
        if(auto Ticket = State.try_as<IMFAttributes>())
        {
            CHECK_HR(Ticket->GetUnknown(TicketOperationKey, __uuidof(Operation), Work.put_void()));
            // Work now holds its own reference, so the ticket can drop its one. Dispatching the
            // same ticket again fails at GetUnknown instead of running the operation twice.
            CHECK_HR(Ticket->DeleteItem(TicketOperationKey));
        }
        else
            Work = State.as<Operation>();
        try
        {
            Work->Invoke();
        }
        catch(...)
        {
            const HRESULT Failure = HresultFromOperationFailure();
            LogFailure(Failure, __FILE__, __LINE__, "Caught");
            Work->ReportFailure(Failure);
        }
    }
}
