/*
 * Runs the source's end-of-stream step under its exclusive lock and turns an exception from it
 * into a failed MEEndOfStream event.
 */
#include "VideoMediaSource/VideoMediaSourceNotifyEndOfStreamOperation.h"

#include "VideoMediaSource/VideoMediaSourceOperationStep.h"

void VideoMediaSource::NotifyEndOfStreamOperation::Invoke()
{
    VideoMediaSource* const Source = Owner();
    ExclusiveLockGuard Guard(Source->DataLock());
    try
    {
        Source->EndOfStreamInvoke();
    }
    catch(...)
    {
        QueueOperationStepFailure(Source, MEEndOfStream);
    }
}
