#pragma once

// What the control operations of the media source share: each runs its step on the source's
// serial work queue under the source's exclusive lock; a failing step becomes the operation's
// own event, with the failure as status, on the source's event queue.

#include "VideoMediaSource/VideoMediaSource.h"

// In the catch block of a step, with the source's lock still held: the failure caught becomes
// FailureEvent on the source's queue. A failure to queue that event is left to the dispatch
// (MEError).
inline void QueueOperationStepFailure(VideoMediaSource* Source, MediaEventType FailureEvent) REQUIRES(Source->DataLock())
{
    const HRESULT Failure = MF::OperationDispatcherBase::HresultFromOperationFailure();
    LogFailure(Failure, __FILE__, __LINE__, "Caught");
    if(FAILED(Failure))
        static_cast<MF::MediaEventGeneratorBase&>(*Source).QueueEvent(FailureEvent, Failure, nullptr);
}
