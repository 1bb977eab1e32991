#include "VideoMediaSource/VideoMediaSourceStopOperation.h"

#include "VideoMediaSource/VideoMediaSourceOperationStep.h"

void VideoMediaSource::StopOperation::Invoke()
{
    VideoMediaSource* const Source = Owner();
    ExclusiveLockGuard Guard(Source->DataLock());
    try
    {
        Source->StopInvoke();
    }
    catch(...)
    {
        QueueOperationStepFailure(Source, MESourceStopped);
    }
}
