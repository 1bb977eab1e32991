#pragma once

// The pause request of the media source, carried out on its serial work queue; a failure
// arrives as MESourcePaused with the failure as status.

#include "VideoMediaSource/VideoMediaSource.h"

class VideoMediaSource::PauseOperation final : public MF::OperationDispatcher<VideoMediaSource>::BaseOperation
{
public:
    explicit PauseOperation(VideoMediaSource* Source) noexcept : BaseOperation(Source) {}
    void STDMETHODCALLTYPE Invoke() override;
};
