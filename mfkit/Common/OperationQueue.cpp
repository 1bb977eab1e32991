#include "OperationQueue.h"

#include <new>
#include <stdexcept>

namespace MF
{
    HRESULT OperationQueueBase::HresultFromOperationFailure() noexcept
    {
        try
        {
            throw;
        }
        catch(const HresultError& Error)
        {
            return Error.code();
        }
        catch(const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        catch(const std::out_of_range&)
        {
            return E_BOUNDS;
        }
        catch(const std::invalid_argument&)
        {
            return E_INVALIDARG;
        }
        catch(const std::exception&)
        {
            return HRESULT_FROM_WIN32(ERROR_UNHANDLED_EXCEPTION);
        }
        catch(...)
        {
            return E_FAIL;
        }
    }

    void OperationQueueBase::Dispatch(IMFAsyncResult* Result)
    {
        ComPtr<IUnknown> State;
        CHECK_HR(Result->GetState(State.put()));
        if(!State)
            FAIL_HR(E_POINTER);
        ComPtr<Operation> Work = State.as<Operation>();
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
