#include "VideoMediaSourceStream.h"

#include "SampleAllocatorAttributes.h"

#include <d3d11.h>
#include <mferror.h>

namespace
{
    constexpr HRESULT NotVideo = InternalCheckHresult(0x0730);
    constexpr HRESULT ZeroFrameRate = InternalCheckHresult(0x0731);
    constexpr HRESULT NoResourceSet = InternalCheckHresult(0x0732);
}

VideoMediaSource::Stream::Stream(VideoMediaSource* Source) : m_Source(Source)
{
    TRACE_SITE("VideoMediaSource::Stream::Stream");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    InitializeEventQueue();
    CHECK_HR(MFCreateAttributes(m_AllocatorAttributes.put(), 8));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_USAGE, D3D11_USAGE_DEFAULT));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_SHARED, 0));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 0));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(SharedNtHandleAttribute, 1));
}

VideoMediaSource::Stream::~Stream()
{
    TRACE_SITE("VideoMediaSource::Stream::~Stream");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    if(m_WorkQueue)
        MFUnlockWorkQueue(m_WorkQueue);
}

SrwLock& VideoMediaSource::Stream::DataLock() noexcept
{
    VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
    return Source ? Source->DataLock() : m_DetachedLock;
}

HRESULT VideoMediaSource::Stream::ShutdownState() const noexcept
{
    VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
    return Source ? Source->ShutdownState() : MF_E_SHUTDOWN;
}

void VideoMediaSource::Stream::Detach() noexcept
{
    m_Source.store(nullptr, std::memory_order_release);
}

// IMFMediaEventGenerator

HRESULT VideoMediaSource::Stream::GetEvent(DWORD Flags, IMFMediaEvent** Event)
{
    return MediaEventGeneratorT::GetEvent(Flags, Event);
}

HRESULT VideoMediaSource::Stream::BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
{
    return MediaEventGeneratorT::BeginGetEvent(Callback, State);
}

HRESULT VideoMediaSource::Stream::EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event)
{
    return MediaEventGeneratorT::EndGetEvent(Result, Event);
}

HRESULT VideoMediaSource::Stream::QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value)
{
    return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
}

// IMFMediaStream

HRESULT VideoMediaSource::Stream::GetMediaSource(IMFMediaSource** MediaSource)
{
    TRACE_SITE("VideoMediaSource::Stream::GetMediaSource");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!MediaSource)
            FAIL_HR(E_POINTER);
        *MediaSource = nullptr;
        VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
        if(!Source)
            return MF_E_SHUTDOWN;
        return Source->QueryInterface(__uuidof(IMFMediaSource), reinterpret_cast<void**>(MediaSource));
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Stream::GetStreamDescriptor(IMFStreamDescriptor** StreamDescriptor)
{
    TRACE_SITE("VideoMediaSource::Stream::GetStreamDescriptor");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!StreamDescriptor)
            FAIL_HR(E_POINTER);
        auto Guard = DataLock().lock_shared();
        m_StreamDescriptor.copy_to(StreamDescriptor);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Stream::RequestSample(IUnknown*)
{
    try
    {
        ComPtr<VideoMediaSource> Source = m_Source.load(std::memory_order_acquire);
        if(!Source)
            return MF_E_SHUTDOWN;
        auto Guard = Source->DataLock().lock_exclusive();
        Source->NotShutdownNeeded();
        if(!m_Prepared || m_State == Stopped)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
        // Composition and delivery of the request come with the frame composition.
        return E_NOTIMPL;
    }
    COM_CATCH_RETURN()
}

// Operations of the source

void VideoMediaSource::Stream::Prepare(IMFStreamDescriptor* StreamDescriptor)
{
    TRACE_SITE("VideoMediaSource::Stream::Prepare");
    VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
    ComPtr<IMFMediaTypeHandler> Handler;
    CHECK_HR(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
    ComPtr<IMFMediaType> MediaType;
    CHECK_HR(Handler->GetCurrentMediaType(MediaType.put()));
    GUID MajorType = GUID_NULL;
    CHECK_HR(MediaType->GetMajorType(&MajorType));
    REQUIRE_TRACED(MajorType == MFMediaType_Video, NotVideo);
    Source->NotShutdownNeeded();
    m_StreamDescriptor = StreamDescriptor;
    m_MediaType = MediaType;

    GUID Subtype = GUID_NULL;
    CHECK_HR(MediaType->GetGUID(MF_MT_SUBTYPE, &Subtype));
    if(Subtype != MFVideoFormat_ARGB32)
        FAIL_HR(E_NOTIMPL);
    UINT32 FrameRateNumerator = 0, FrameRateDenominator = 0;
    CHECK_HR(MFGetAttributeRatio(MediaType.get(), MF_MT_FRAME_RATE, &FrameRateNumerator, &FrameRateDenominator));
    REQUIRE_TRACED(FrameRateNumerator != 0 && FrameRateDenominator != 0, ZeroFrameRate);
    UINT32 Width = 0, Height = 0;
    CHECK_HR(MFGetAttributeSize(MediaType.get(), MF_MT_FRAME_SIZE, &Width, &Height));

    // Seam of the rendering resources: the device handle on the source's device manager, or
    // the imaging factory on the memory path; the Direct2D and DirectWrite factories.

    m_FrameRateNumerator = FrameRateNumerator;
    m_FrameRateDenominator = FrameRateDenominator;
    m_Width = Width;
    m_Height = Height;

    UINT32 SetCount = 0;
    CHECK_HR(Source->AttributeStore()->GetUINT32(ResourceSetCount, &SetCount));
    REQUIRE_TRACED(SetCount >= 1, NoResourceSet);

    // Seam of the pools and the allocator: SetCount resource sets, 32 compose operations, and
    // on the GPU path the sample allocator with 2 x SetCount samples.

    m_NextSampleIndex = m_NextOutputSampleIndex = 0;
    if(m_WorkQueue == 0)
        CHECK_HR(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));

    // Seam of m_AsyncCallback on m_WorkQueue (timed wake-ups of the compositions) and of the
    // output queue's reset.

    m_Prepared = true;
}

void VideoMediaSource::Stream::Start(const PROPVARIANT& StartPosition)
{
    m_Source.load(std::memory_order_acquire)->NotShutdownNeeded();
    m_EndOfStream = 0;
    if(StartPosition.vt == VT_I8)
    {
        // The frame nearest to the position; a half rounds up.
        const LONGLONG Index = MFllMulDiv(StartPosition.hVal.QuadPart, m_FrameRateNumerator, static_cast<LONGLONG>(m_FrameRateDenominator) * 10'000'000,
                                          static_cast<LONGLONG>(m_FrameRateDenominator) * 5'000'000);
        m_NextSampleIndex = m_NextOutputSampleIndex = static_cast<uint32_t>(Index);
    }
    m_State = Started;
    QueueEvent(MEStreamStarted, S_OK, &StartPosition);
}

void VideoMediaSource::Stream::Stop()
{
    m_Source.load(std::memory_order_acquire)->NotShutdownNeeded();
    m_State = Stopped;
    QueueEvent(MEStreamStopped, S_OK, nullptr);
}

void VideoMediaSource::Stream::Pause()
{
    m_Source.load(std::memory_order_acquire)->NotShutdownNeeded();
    m_State = Paused;
    QueueEvent(MEStreamPaused, S_OK, nullptr);
}

void VideoMediaSource::Stream::Reset()
{
    // Seam: the output queue, the sample allocator and the two pools are released here first.
    m_DWriteFactory = nullptr;
    m_D2dFactory = nullptr;
    m_WicImagingFactory = nullptr;
    // Seam: the device handle is closed here (the manager reference stays).
    m_StreamDescriptor = nullptr;
    m_MediaType = nullptr;
}

void VideoMediaSource::Stream::Shutdown()
{
    Reset();
    // Seam: the device handle is closed again and the manager released.
    if(m_WorkQueue)
    {
        const DWORD Queue = m_WorkQueue;
        m_WorkQueue = 0;
        CHECK_HR(MFUnlockWorkQueue(Queue));
    }
    ShutdownEventQueue();
}
