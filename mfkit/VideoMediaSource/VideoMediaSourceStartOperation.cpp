/*
 * Holds a start request's descriptor and its own copy of the position until Invoke runs the
 * source's start step under the data lock, where a thrown failure is handed on as MESourceStarted.
 */
#include "VideoMediaSource/VideoMediaSourceStartOperation.h"

#include "VideoMediaSource/VideoMediaSourceOperationStep.h"

VideoMediaSource::StartOperation::StartOperation(VideoMediaSource* Source, IMFPresentationDescriptor* PresentationDescriptor,
                                                 const PROPVARIANT& StartPosition)
    : BaseOperation(Source), m_PresentationDescriptor(PresentationDescriptor)
{
    m_StartPosition.CopyFrom(StartPosition);
}

void VideoMediaSource::StartOperation::Invoke()
{
    VideoMediaSource* const Source = Owner();
    // What the step let go of (records with the callers' tokens) goes after the lock.
    std::vector<ComPtr<IUnknown>> Released;
    // Declared after Released and so destroyed before it: the lock is let go first, then the
    // records.
    ExclusiveLockGuard Guard(Source->DataLock());
    try
    {
        Source->StartInvoke(m_PresentationDescriptor.get(), m_StartPosition);
    }
    catch(...)
    {
        QueueOperationStepFailure(Source, MESourceStarted);
    }
    Source->TakeStreamGarbage(Released);
}
