#include "VideoMediaSourceNotifyEndOfStreamOperation.h"

#include "VideoMediaSourceOperationStep.h"

void VideoMediaSource::NotifyEndOfStreamOperation::Invoke()
{
    RunOperationStep(Owner(), MEEndOfStream, [this] { Owner()->EndOfStreamInvoke(); });
}
