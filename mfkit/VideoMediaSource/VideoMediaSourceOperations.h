#pragma once

// The control operations of the media source. Each runs its step on the source's serial work
// queue under the source's exclusive lock; a failing step becomes the operation's own event,
// with the failure as status, on the source's event queue.

#include "PropVariant.h"
#include "VideoMediaSourceStream.h"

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

class VideoMediaSource::StopOperation final : public MF::OperationDispatcher<VideoMediaSource>::BaseOperation
{
public:
    explicit StopOperation(VideoMediaSource* Source) noexcept : BaseOperation(Source) {}
    void STDMETHODCALLTYPE Invoke() override;
};

class VideoMediaSource::PauseOperation final : public MF::OperationDispatcher<VideoMediaSource>::BaseOperation
{
public:
    explicit PauseOperation(VideoMediaSource* Source) noexcept : BaseOperation(Source) {}
    void STDMETHODCALLTYPE Invoke() override;
};

class VideoMediaSource::NotifyEndOfStreamOperation final : public MF::OperationDispatcher<VideoMediaSource>::BaseOperation
{
public:
    NotifyEndOfStreamOperation(VideoMediaSource* Source, Stream* Ended) noexcept : BaseOperation(Source), m_Stream(Ended) {}
    void STDMETHODCALLTYPE Invoke() override;

private:
    ComPtr<Stream> m_Stream;
};
