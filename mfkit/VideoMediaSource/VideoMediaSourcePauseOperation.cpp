#include "VideoMediaSource/VideoMediaSourcePauseOperation.h"

#include "VideoMediaSource/VideoMediaSourceOperationStep.h"

void VideoMediaSource::PauseOperation::Invoke()
{
    VideoMediaSource* const Source = Owner();
    ExclusiveLockGuard Guard(Source->DataLock());
    try
    {
        Source->PauseInvoke();
    }
    catch(...)
    {
        QueueOperationStepFailure(Source, MESourcePaused);
    }
}
