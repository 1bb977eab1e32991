// Start, stop, pause and shutdown of the media source, the presentation descriptor and the
// steps that the operations run on the serial work queue.

#include "VideoMediaSource.h"
#include "VideoMediaSourceNotifyEndOfStreamOperation.h"
#include "VideoMediaSourcePauseOperation.h"
#include "VideoMediaSourceStartOperation.h"
#include "VideoMediaSourceStopOperation.h"
#include "VideoMediaSourceStream.h"

#include <mferror.h>
#include <uuids.h>

namespace
{
    constexpr HRESULT StreamNotSelected = InternalCheckHresult(0x0724);
    constexpr HRESULT StreamIdentifierNotZero = InternalCheckHresult(0x0729);
}

// The presentation descriptor

void VideoMediaSource::EnsurePresentationDescriptor()
{
    if(m_PresentationDescriptor)
        return;
    std::vector<IMFMediaType*> MediaTypes;
    for(const ComPtr<IMFMediaType>& Type : m_MediaTypes)
        MediaTypes.push_back(Type.get());
    if(MediaTypes.empty())
        FAIL_HR(MF_E_NOT_INITIALIZED);
    ComPtr<IMFStreamDescriptor> StreamDescriptor;
    CHECK_HR(MFCreateStreamDescriptor(0, static_cast<DWORD>(MediaTypes.size()), MediaTypes.data(), StreamDescriptor.put()));
    ComPtr<IMFMediaTypeHandler> Handler;
    CHECK_HR(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
    CHECK_HR(Handler->SetCurrentMediaType(MediaTypes.front()));
    CHECK_HR(StreamDescriptor->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PIN_CATEGORY_CAPTURE));
    CHECK_HR(StreamDescriptor->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0));
    CHECK_HR(StreamDescriptor->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1));
    CHECK_HR(StreamDescriptor->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color));
    IMFStreamDescriptor* StreamDescriptors[] { StreamDescriptor.get() };
    ComPtr<IMFPresentationDescriptor> PresentationDescriptor;
    CHECK_HR(MFCreatePresentationDescriptor(1, StreamDescriptors, PresentationDescriptor.put()));
    CHECK_HR(PresentationDescriptor->SelectStream(0));
    if(m_Duration)
        CHECK_HR(PresentationDescriptor->SetUINT64(MF_PD_DURATION, static_cast<UINT64>(*m_Duration)));
    m_PresentationDescriptor = std::move(PresentationDescriptor);
}

HRESULT VideoMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** PresentationDescriptor)
{
    TRACE_SITE("VideoMediaSource::CreatePresentationDescriptor");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!PresentationDescriptor)
            FAIL_HR(E_POINTER);
        *PresentationDescriptor = nullptr;
        auto Guard = DataLock().lock_exclusive();
        EnsurePresentationDescriptor();
        CHECK_HR(m_PresentationDescriptor->Clone(PresentationDescriptor));
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// The control methods

HRESULT VideoMediaSource::Start(IMFPresentationDescriptor* PresentationDescriptor, const GUID* TimeFormat, const PROPVARIANT* StartPosition)
{
    TRACE_SITE("VideoMediaSource::Start");
    try
    {
        Trace(Site, L"this 0x%p, PresentationDescriptor 0x%p, TimeFormat 0x%p, StartPosition 0x%p\n", TraceAddress(), PresentationDescriptor,
              TimeFormat, StartPosition);
        if(!PresentationDescriptor || !StartPosition)
            FAIL_HR(E_INVALIDARG);
        if(TimeFormat && *TimeFormat != GUID_NULL)
            FAIL_HR(MF_E_UNSUPPORTED_TIME_FORMAT);
        if(StartPosition->vt != VT_EMPTY && StartPosition->vt != VT_I8)
            FAIL_HR(MF_E_UNSUPPORTED_TIME_FORMAT);
        // A live source has no frames before its origin; a negative position would wrap the frame
        // index and hold every request back for years.
        if(StartPosition->vt == VT_I8 && StartPosition->hVal.QuadPart < 0)
            FAIL_HR(E_INVALIDARG);
        auto Guard = DataLock().lock_exclusive();
        ThrowIfShutdown();
        UINT64 Duration = 0;
        if(SUCCEEDED(PresentationDescriptor->GetUINT64(MF_PD_DURATION, &Duration)))
            m_Duration = static_cast<int64_t>(Duration);
        else
            m_Duration.reset();
        if(m_WorkQueue == 0)
            CHECK_HR(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));
        auto Operation = MakeComObject<StartOperation>(this, PresentationDescriptor, *StartPosition);
        PutWorkItem(m_WorkQueue, Operation.get());
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Stop()
{
    TRACE_SITE("VideoMediaSource::Stop");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        auto Guard = DataLock().lock_exclusive();
        ThrowIfShutdown();
        auto Operation = MakeComObject<StopOperation>(this);
        PutWorkItem(m_WorkQueue, Operation.get());
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Pause()
{
    TRACE_SITE("VideoMediaSource::Pause");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        auto Guard = DataLock().lock_exclusive();
        ThrowIfShutdown();
        auto Operation = MakeComObject<PauseOperation>(this);
        PutWorkItem(m_WorkQueue, Operation.get());
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Shutdown()
{
    TRACE_SITE("VideoMediaSource::Shutdown");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        // Released after the lock: withdrawn requests and the stream's resources give back
        // what they hold, and tokens and samples may run their holders' code.
        std::vector<ComPtr<Operation>> Withdrawn;
        Stream::Released Rest;
        // Every step runs, whatever failed before it; the first failure is the result.
        HRESULT First = S_OK;
        {
            auto Guard = DataLock().lock_exclusive();
            MF::ShutdownAware::Shutdown();
            RunKeepingFirstFailure(First, [&] { m_Stream->Shutdown(Rest); });
            RunKeepingFirstFailure(First, [&] { Withdrawn = WithdrawPostedWork(); });
            // Shut down before it is dropped: a client blocked in GetEvent, or waiting on
            // BeginGetEvent, is then answered with MF_E_SHUTDOWN instead of waiting for ever.
            RunKeepingFirstFailure(First, [&] { ShutdownEventQueue(); });
            ReleaseEventQueue();
            m_PresentationDescriptor = nullptr;
            // Steps waiting for this lock still run on it.
            MF::UnlockWorkQueueLater(std::exchange(m_WorkQueue, 0));
            if(m_PresentationClock)
            {
                m_PresentationClock->RemoveClockStateSink(this);
                m_PresentationClock = nullptr;
            }
            m_DeviceManager = nullptr;
        }
        const HRESULT Released = Rest.Release();
        if(SUCCEEDED(First))
            First = Released;
        return First;
    }
    COM_CATCH_RETURN()
}

void VideoMediaSource::NotifyEndOfStream(Stream* Ended)
{
    auto Operation = MakeComObject<NotifyEndOfStreamOperation>(this, Ended);
    PutWorkItem(m_WorkQueue, Operation.get());
}

// The steps

void VideoMediaSource::StartInvoke(IMFPresentationDescriptor* PresentationDescriptor, const PROPVARIANT& StartPosition)
{
    TRACE_SITE("VideoMediaSource::StartInvoke");
    DWORD StreamCount = 0;
    CHECK_HR(PresentationDescriptor->GetStreamDescriptorCount(&StreamCount));
    BOOL Select = FALSE;
    ComPtr<IMFStreamDescriptor> StreamDescriptor;
    CHECK_HR(PresentationDescriptor->GetStreamDescriptorByIndex(0, &Select, StreamDescriptor.put()));
    REQUIRE_TRACED(Select, StreamNotSelected);
    DWORD Identifier = 0;
    CHECK_HR(StreamDescriptor->GetStreamIdentifier(&Identifier));
    REQUIRE_TRACED(Identifier == 0, StreamIdentifierNotZero);
    MediaEventType StreamEvent = MEUpdatedStream;
    if(!m_Stream->Prepared())
    {
        m_Stream->Prepare(StreamDescriptor.get());
        StreamEvent = MENewStream;
    }
    else if(m_Stream->NeedsPreparation(StreamDescriptor.get()))
    {
        // A type set while stopped is served from this start on; the stream stays the same.
        m_Stream->Prepare(StreamDescriptor.get());
    }
    PROPVARIANT StreamValue {};
    StreamValue.vt = VT_UNKNOWN;
    StreamValue.punkVal = static_cast<IMFMediaStream*>(m_Stream.get());
    QueueEvent(StreamEvent, S_OK, &StreamValue);
    m_ActiveStreamCount = 1;
    m_Stream->Start(StartPosition);
    QueueEvent(MESourceStarted, S_OK, &StartPosition);
    m_Stream->Resume();
}

void VideoMediaSource::StopInvoke()
{
    if(m_Stream->Prepared())
        m_Stream->Stop();
    // The serial work queue stays until shutdown: a start posted before this step ran is on
    // it, and the steps after it must find it.
    QueueEvent(MESourceStopped, S_OK, nullptr);
}

void VideoMediaSource::PauseInvoke()
{
    if(m_Stream->Prepared())
        m_Stream->Pause();
    QueueEvent(MESourcePaused, S_OK, nullptr);
}

void VideoMediaSource::EndOfStreamInvoke()
{
    if(m_ActiveStreamCount-- == 1)
        QueueEvent(MEEndOfPresentation, S_OK, nullptr);
}
