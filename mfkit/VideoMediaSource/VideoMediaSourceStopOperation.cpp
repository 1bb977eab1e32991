#include "VideoMediaSource/VideoMediaSourceStopOperation.h"

#include "VideoMediaSource/VideoMediaSourceOperationStep.h"

void VideoMediaSource::StopOperation::Invoke()
{
    VideoMediaSource* const Source = Owner();
    // What the step let go of (records with the callers' tokens) goes after the lock.
    std::vector<ComPtr<IUnknown>> Released;
    ExclusiveLockGuard Guard(Source->DataLock());
    try
    {
        Source->StopInvoke();
    }
    catch(...)
    {
        QueueOperationStepFailure(Source, MESourceStopped);
    }
    Source->TakeStreamGarbage(Released);
}
