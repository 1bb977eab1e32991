#pragma once

// The stop request of the media source, carried out on its serial work queue; a failure
// arrives as MESourceStopped with the failure as status.

#include "VideoMediaSource/VideoMediaSource.h"

class VideoMediaSource::StopOperation final : public MF::OperationDispatcher<VideoMediaSource>::BaseOperation
{
public:
    explicit StopOperation(VideoMediaSource* Source) noexcept : BaseOperation(Source) {}
    void STDMETHODCALLTYPE Invoke() override;
};
