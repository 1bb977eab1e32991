#pragma once

// What the control operations of the media source share: each runs its step on the source's
// serial work queue under the source's exclusive lock; a failing step becomes the operation's
// own event, with the failure as status, on the source's event queue.

#include "VideoMediaSource.h"

// Runs Step under the source's exclusive lock; its failure becomes FailureEvent on the source's
// queue. A failure to queue that event is left to the dispatch (MEError).
template <typename StepFunction>
void RunOperationStep(VideoMediaSource* Source, MediaEventType FailureEvent, StepFunction&& Step)
{
    auto Guard = Source->DataLock().lock_exclusive();
    HRESULT Failure = S_OK;
    try
    {
        Step();
    }
    catch(...)
    {
        Failure = MF::OperationDispatcherBase::HresultFromOperationFailure();
        LogFailure(Failure, __FILE__, __LINE__, "Caught");
    }
    if(FAILED(Failure))
        static_cast<MF::MediaEventGeneratorBase&>(*Source).QueueEvent(FailureEvent, Failure, nullptr);
}
