#include "VideoMediaSourceStopOperation.h"

#include "VideoMediaSourceOperationStep.h"

void VideoMediaSource::StopOperation::Invoke()
{
    RunOperationStep(Owner(), MESourceStopped, [this] { Owner()->StopInvoke(); });
}
