#pragma once

// The start request of the media source, carried out on its serial work queue; a failure
// arrives as MESourceStarted with the failure as status.

#include "Common/PropVariant.h"
#include "VideoMediaSource/VideoMediaSource.h"

class VideoMediaSource::StartOperation final : public MF::OperationDispatcher<VideoMediaSource>::BaseOperation
{
public:
    // Copies the position; a failure of the copy is thrown.
    StartOperation(VideoMediaSource* Source, IMFPresentationDescriptor* PresentationDescriptor, const PROPVARIANT& StartPosition);
    void STDMETHODCALLTYPE Invoke() override;

private:
    ComPtr<IMFPresentationDescriptor> m_PresentationDescriptor;
    MF::PropVariant m_StartPosition;
};
