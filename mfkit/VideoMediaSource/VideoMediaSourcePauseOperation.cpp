#include "VideoMediaSourcePauseOperation.h"

#include "VideoMediaSourceOperationStep.h"

void VideoMediaSource::PauseOperation::Invoke()
{
    RunOperationStep(Owner(), MESourcePaused, [this] { Owner()->PauseInvoke(); });
}
