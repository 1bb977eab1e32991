#pragma once

// The end of a stream, counted on the source's serial work queue; a failure arrives as
// MEEndOfStream with the failure as status.

#include "VideoMediaSource/VideoMediaSourceStream.h"

class VideoMediaSource::NotifyEndOfStreamOperation final : public MF::OperationDispatcher<VideoMediaSource>::BaseOperation
{
public:
    NotifyEndOfStreamOperation(VideoMediaSource* Source, Stream* Ended) noexcept : BaseOperation(Source), m_Stream(Ended) {}
    void STDMETHODCALLTYPE Invoke() override;

private:
    ComPtr<Stream> m_Stream;
};
