#include "VideoMediaSource/VideoMediaSourcePauseOperation.h"

#include "VideoMediaSource/VideoMediaSourceOperationStep.h"

void VideoMediaSource::PauseOperation::Invoke()
{
    VideoMediaSource* const Source = Owner();
    // What the step let go of (records with the callers' tokens) goes after the lock.
    std::vector<ComPtr<IUnknown>> Released;
    ExclusiveLockGuard Guard(Source->DataLock());
    try
    {
        Source->PauseInvoke();
    }
    catch(...)
    {
        QueueOperationStepFailure(Source, MESourcePaused);
    }
    Source->TakeStreamGarbage(Released);
}
