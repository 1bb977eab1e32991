#include "FrameServerSession.h"

#include "NameTables.h"

#include <d3d10.h>
#include <mferror.h>

#include <chrono>

namespace
{
    // Requests kept outstanding, as a pipeline keeps a few frames in flight.
    constexpr unsigned OutstandingRequests = 3;
    // Every how many frames the pixels are read back.
    constexpr unsigned PixelCheckPeriod = 25;
    constexpr auto StopTimeout = std::chrono::seconds(5);
    constexpr auto DrainTimeout = std::chrono::seconds(5);

    // The request index carried by the token of each request.
    constexpr GUID TokenIndexKey = GUID_FROM_TEXT("5A0E5D43-6F0C-4B2F-9E1B-7C1D2A3B4C5D");

    struct ComApartment
    {
        ComApartment() noexcept { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
        ~ComApartment() { CoUninitialize(); }
    };

    std::string Text(const std::wstring& Value)
    {
        return StandInUtf8(Value.c_str());
    }
}

FrameServerSession::FrameServerSession(std::shared_ptr<StandInReport> Report, ComPtr<IMFAsyncCallback> Callback)
    : m_Report(std::move(Report)), m_Callback(std::move(Callback))
{
}

FrameServerSession::~FrameServerSession()
{
    Close();
}

ComPtr<IMFMediaSource> FrameServerSession::MediaSource() const
{
    std::lock_guard Guard(m_Mutex);
    return m_Source;
}

HRESULT FrameServerSession::Start(const std::wstring& SourceIdentifier) noexcept
{
    try
    {
        // Events reach the caller in the order they are queued: one serial queue of our own.
        HRESULT Result = MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_DeliveryQueue);
        if(FAILED(Result))
        {
            m_Report->Failure(StandInFormat("MFAllocateSerialWorkQueue failed 0x%08X", static_cast<unsigned>(Result)));
            return Result;
        }
        m_Deliverer = MakeComObject<MF::AsyncCallback>();
        m_Deliverer->SetHandler([this](MF::AsyncCallback*, IMFAsyncResult* Result) {
            ComPtr<IUnknown> State;
            if(SUCCEEDED(Result->GetState(State.put())) && m_Callback)
            {
                ComPtr<IMFAsyncResult> Forwarded;
                if(SUCCEEDED(MFCreateAsyncResult(State.get(), m_Callback.get(), nullptr, Forwarded.put())))
                {
                    m_Callback->Invoke(Forwarded.get());
                    m_Report->Increment("events_delivered");
                }
            }
            DeliveryDone();
        });

        if(FAILED(Result = CreateSource(SourceIdentifier)))
            return Close(), Result;
        DeliverExtended(GUID_FROM_TEXT("E52C4DFF-E46D-4D0B-BC75-DDD4C8723F96"), S_OK); // source initialize
        if(FAILED(Result = CreateDeviceManager()))
            return Close(), Result;

        ComPtr<IMFPresentationDescriptor> Descriptor;
        Result = m_Source->CreatePresentationDescriptor(Descriptor.put());
        if(FAILED(Result))
        {
            m_Report->Failure(StandInFormat("CreatePresentationDescriptor failed 0x%08X", static_cast<unsigned>(Result)));
            return Close(), Result;
        }
        if(FAILED(Result = CheckPresentationDescriptor(Descriptor.get())))
            return Close(), Result;
        m_Descriptor = Descriptor;

        m_SourceThread = std::thread([this] { SourceEventLoop(); });
        PROPVARIANT Position;
        PropVariantInit(&Position);
        Result = m_Source->Start(m_Descriptor.get(), &GUID_NULL, &Position);
        if(FAILED(Result))
        {
            m_Report->Failure(StandInFormat("IMFMediaSource::Start failed 0x%08X", static_cast<unsigned>(Result)));
            return Close(), Result;
        }
        return S_OK;
    }
    catch(...)
    {
        Close();
        return E_OUTOFMEMORY;
    }
}

// The frame server creates the source in its process from the registry, by the class
// identifier text it was given, and activates it.
HRESULT FrameServerSession::CreateSource(const std::wstring& SourceIdentifier)
{
    CLSID Class {};
    HRESULT Result = CLSIDFromString(SourceIdentifier.c_str(), &Class);
    if(FAILED(Result))
    {
        m_Report->Failure(StandInFormat("CLSIDFromString(%s) failed 0x%08X", Text(SourceIdentifier).c_str(), static_cast<unsigned>(Result)));
        return Result;
    }
    ComPtr<IMFActivate> Activate;
    Result = CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFActivate), Activate.put_void());
    m_Report->SetHresult("cocreateinstance", Result);
    if(FAILED(Result))
        return Result;
    ComPtr<IMFMediaSource> Source;
    Result = Activate->ActivateObject(__uuidof(IMFMediaSource), Source.put_void());
    if(FAILED(Result) || !Source)
    {
        m_Report->Failure(StandInFormat("ActivateObject failed 0x%08X", static_cast<unsigned>(Result)));
        return FAILED(Result) ? Result : E_POINTER;
    }
    {
        std::lock_guard Guard(m_Mutex);
        m_Source = Source;
    }
    m_Report->Set("source_created", "1");
    return S_OK;
}

// A device of our own, shared with the source's threads: multithread protection on.
HRESULT FrameServerSession::CreateDeviceManager()
{
    const D3D_FEATURE_LEVEL Levels[] = { D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0 };
    HRESULT Result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT,
                                       Levels, static_cast<UINT>(std::size(Levels)), D3D11_SDK_VERSION, m_Device.put(), nullptr, nullptr);
    if(FAILED(Result))
        Result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, Levels,
                                   static_cast<UINT>(std::size(Levels)), D3D11_SDK_VERSION, m_Device.put(), nullptr, nullptr);
    if(FAILED(Result))
    {
        m_Report->Failure(StandInFormat("D3D11CreateDevice failed 0x%08X", static_cast<unsigned>(Result)));
        return Result;
    }
    if(const ComPtr<ID3D10Multithread> Multithread = m_Device.try_as<ID3D10Multithread>())
        Multithread->SetMultithreadProtected(TRUE);
    UINT Token = 0;
    if(FAILED(Result = MFCreateDXGIDeviceManager(&Token, m_DeviceManager.put())) || FAILED(Result = m_DeviceManager->ResetDevice(m_Device.get(), Token)))
    {
        m_Report->Failure(StandInFormat("DXGI device manager failed 0x%08X", static_cast<unsigned>(Result)));
        return Result;
    }
    const ComPtr<IMFMediaSourceEx> SourceEx = m_Source.try_as<IMFMediaSourceEx>();
    if(!SourceEx)
    {
        m_Report->Set("d3d_manager", "0");
        return S_OK;
    }
    Result = SourceEx->SetD3DManager(m_DeviceManager.get());
    m_Report->Set("d3d_manager", SUCCEEDED(Result) ? "1" : "0");
    if(FAILED(Result))
        m_Report->Failure(StandInFormat("SetD3DManager failed 0x%08X", static_cast<unsigned>(Result)));
    return Result;
}

// One video stream or more; the first is selected and must describe a usable video format.
HRESULT FrameServerSession::CheckPresentationDescriptor(IMFPresentationDescriptor* Descriptor)
{
    DWORD Count = 0;
    HRESULT Result = Descriptor->GetStreamDescriptorCount(&Count);
    m_Report->Set("streams", std::to_string(Count));
    if(FAILED(Result) || Count == 0)
    {
        m_Report->Failure("presentation descriptor has no stream");
        return FAILED(Result) ? Result : MF_E_INVALIDSTREAMNUMBER;
    }
    BOOL Selected = FALSE;
    ComPtr<IMFStreamDescriptor> Stream;
    ComPtr<IMFMediaTypeHandler> Handler;
    ComPtr<IMFMediaType> Type;
    if(FAILED(Result = Descriptor->GetStreamDescriptorByIndex(0, &Selected, Stream.put())) || FAILED(Result = Stream->GetMediaTypeHandler(Handler.put())) ||
       FAILED(Result = Handler->GetCurrentMediaType(Type.put())))
    {
        m_Report->Failure(StandInFormat("stream 0 has no current media type: 0x%08X", static_cast<unsigned>(Result)));
        return Result;
    }
    if(!Selected && FAILED(Result = Descriptor->SelectStream(0)))
        return Result;
    GUID Major = GUID_NULL;
    Type->GetGUID(MF_MT_MAJOR_TYPE, &Major);
    Type->GetGUID(MF_MT_SUBTYPE, &m_Subtype);
    MFGetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, &m_Width, &m_Height);
    MFGetAttributeRatio(Type.get(), MF_MT_FRAME_RATE, &m_FrameRateNumerator, &m_FrameRateDenominator);
    m_Report->Set("width", std::to_string(m_Width));
    m_Report->Set("height", std::to_string(m_Height));
    m_Report->Set("subtype", Text(GuidText(m_Subtype)));
    m_Report->Set("frame_rate", StandInFormat("%u/%u", m_FrameRateNumerator, m_FrameRateDenominator));
    if(!IsEqualGUID(Major, MFMediaType_Video) || m_Width == 0 || m_Height == 0 || m_FrameRateNumerator == 0 || m_FrameRateDenominator == 0)
    {
        m_Report->Failure("stream 0 media type is not a complete video format");
        return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

HRESULT FrameServerSession::Stop() noexcept
{
    const ComPtr<IMFMediaSource> Source = MediaSource();
    if(!Source)
        return S_OK;
    {
        std::lock_guard Guard(m_Mutex);
        m_Stopping = true;
    }
    const HRESULT Result = Source->Stop();
    if(FAILED(Result))
    {
        m_Report->Failure(StandInFormat("IMFMediaSource::Stop failed 0x%08X", static_cast<unsigned>(Result)));
        return Result;
    }
    std::unique_lock Guard(m_Mutex);
    if(!m_Changed.wait_for(Guard, StopTimeout, [this] { return m_SourceStopped; }))
    {
        Guard.unlock();
        m_Report->Failure("no MESourceStopped within 5 s of Stop");
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    return S_OK;
}

void FrameServerSession::Close() noexcept
{
    ComPtr<IMFMediaSource> Source;
    {
        std::lock_guard Guard(m_Mutex);
        if(m_Closed)
            return;
        m_Closed = true;
        m_Stopping = true;
        Source = m_Source;
    }
    // Each step is in the report as it starts, so a hang shows where it is.
    const auto Step = [this](const char* Name) {
        m_Report->Set("close_step", Name);
        m_Report->Write();
    };
    // Shutting the source down ends the blocking GetEvent calls of both threads.
    if(Source)
    {
        Step("source shutdown");
        const HRESULT Result = Source->Shutdown();
        if(FAILED(Result))
            m_Report->Failure(StandInFormat("IMFMediaSource::Shutdown failed 0x%08X", static_cast<unsigned>(Result)));
        DeliverExtended(GUID_FROM_TEXT("A0EBABA7-A422-4E33-8401-B37D2800AA67"), Result); // source uninitialize
    }
    {
        std::lock_guard Guard(m_Mutex);
        m_SourceShutDown = true;
    }
    Step("source events");
    if(m_SourceThread.joinable())
        m_SourceThread.join();
    Step("stream events");
    if(m_StreamThread.joinable())
        m_StreamThread.join();
    Step("deliveries");
    {
        std::unique_lock Guard(m_Mutex);
        if(!m_Changed.wait_for(Guard, DrainTimeout, [this] { return m_PendingDeliveries == 0; }))
        {
            Guard.unlock();
            m_Report->Failure("events to the callback did not drain within 5 s");
        }
    }
    if(m_DeliveryQueue)
        MFUnlockWorkQueue(std::exchange(m_DeliveryQueue, 0));
    Step("done");
    std::lock_guard Guard(m_Mutex);
    m_Report->Set("frames", std::to_string(m_Frames));
    m_Source = nullptr;
    m_Descriptor = nullptr;
    m_DeviceManager = nullptr;
    m_Device = nullptr;
}

void FrameServerSession::Deliver(IMFMediaEvent* Event) noexcept
{
    if(!Event || !m_Callback || !m_Deliverer || !m_DeliveryQueue)
        return;
    {
        std::lock_guard Guard(m_Mutex);
        ++m_PendingDeliveries;
    }
    const HRESULT Result = MFPutWorkItem2(m_DeliveryQueue, 0, m_Deliverer.get(), Event);
    if(FAILED(Result))
    {
        m_Report->Failure(StandInFormat("MFPutWorkItem2 failed 0x%08X", static_cast<unsigned>(Result)));
        DeliveryDone();
    }
}

void FrameServerSession::DeliverExtended(const GUID& ExtendedType, HRESULT Status) noexcept
{
    ComPtr<IMFMediaEvent> Event;
    if(SUCCEEDED(MFCreateMediaEvent(MEExtendedType, ExtendedType, Status, nullptr, Event.put())))
        Deliver(Event.get());
}

void FrameServerSession::DeliveryDone() noexcept
{
    std::lock_guard Guard(m_Mutex);
    --m_PendingDeliveries;
    m_Changed.notify_all();
}

// The next event of Generator. The wait polls, so that the session's end does not depend on
// how the platform's event queue wakes a blocked GetEvent; once the session is closing, the
// shut-down generator must answer MF_E_SHUTDOWN. Any failure ends the loop.
HRESULT FrameServerSession::PollEvent(IMFMediaEventGenerator* Generator, ComPtr<IMFMediaEvent>& Event, const char* Name) noexcept
{
    for(;;)
    {
        bool Closing = false;
        {
            std::lock_guard Guard(m_Mutex);
            Closing = m_SourceShutDown;
        }
        const HRESULT Result = Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put());
        if(Result == MF_E_NO_EVENTS_AVAILABLE && !Closing)
        {
            Sleep(2);
            continue;
        }
        if(Result == MF_E_SHUTDOWN)
            return Result;
        if(Result == MF_E_NO_EVENTS_AVAILABLE)
        {
            m_Report->Failure(StandInFormat("%s GetEvent after Shutdown answered 0x%08X, not MF_E_SHUTDOWN", Name, static_cast<unsigned>(Result)));
            return Result;
        }
        if(FAILED(Result) || !Event)
        {
            m_Report->Failure(StandInFormat("%s GetEvent failed 0x%08X", Name, static_cast<unsigned>(Result)));
            return FAILED(Result) ? Result : E_POINTER;
        }
        return S_OK;
    }
}

void FrameServerSession::SourceEventLoop() noexcept
{
    const ComApartment Apartment;
    const ComPtr<IMFMediaSource> Source = MediaSource();
    for(;;)
    {
        ComPtr<IMFMediaEvent> Event;
        const HRESULT Result = PollEvent(Source.get(), Event, "source");
        if(FAILED(Result))
            return;
        MediaEventType Type = MEUnknown;
        HRESULT Status = S_OK;
        Event->GetType(&Type);
        Event->GetStatus(&Status);
        try
        {
            m_Report->AppendToList("source_events", MediaEventTypeName(Type));
        }
        catch(...)
        {
        }
        if(FAILED(Status))
            m_Report->Failure(StandInFormat("source event %u with status 0x%08X", static_cast<unsigned>(Type), static_cast<unsigned>(Status)));
        Deliver(Event.get());
        switch(Type)
        {
        case MENewStream:
        {
            PROPVARIANT Value;
            PropVariantInit(&Value);
            ComPtr<IMFMediaStream> Stream;
            if(SUCCEEDED(Event->GetValue(&Value)) && Value.vt == VT_UNKNOWN && Value.punkVal)
                Value.punkVal->QueryInterface(__uuidof(IMFMediaStream), Stream.put_void());
            PropVariantClear(&Value);
            if(!Stream)
                m_Report->Failure("MENewStream without a stream");
            else if(m_StreamThread.joinable())
                m_Report->Failure("second MENewStream for the one stream");
            else
                m_StreamThread = std::thread([this, Stream] { StreamEventLoop(Stream); });
            break;
        }
        case MESourceStarted:
            DeliverExtended(GUID_FROM_TEXT("B1EEB989-B456-4F4A-AE40-079C28E24AF8"), Status); // source start
            break;
        case MESourceStopped:
        {
            DeliverExtended(GUID_FROM_TEXT("B7FE7A61-FE91-415E-8608-D37DEDB1A58B"), Status); // source stop
            std::lock_guard Guard(m_Mutex);
            m_SourceStopped = true;
            m_Changed.notify_all();
            break;
        }
        default:
            break;
        }
    }
}

void FrameServerSession::StreamEventLoop(ComPtr<IMFMediaStream> Stream) noexcept
{
    const ComApartment Apartment;
    for(;;)
    {
        ComPtr<IMFMediaEvent> Event;
        const HRESULT Result = PollEvent(Stream.get(), Event, "stream");
        if(FAILED(Result))
            return;
        MediaEventType Type = MEUnknown;
        HRESULT Status = S_OK;
        Event->GetType(&Type);
        Event->GetStatus(&Status);
        if(FAILED(Status))
            m_Report->Failure(StandInFormat("stream event %u with status 0x%08X", static_cast<unsigned>(Type), static_cast<unsigned>(Status)));
        if(Type != MEMediaSample)
        {
            try
            {
                m_Report->AppendToList("stream_events", MediaEventTypeName(Type));
            }
            catch(...)
            {
            }
        }
        if(Type == MEStreamStarted)
        {
            for(unsigned Request = 0; Request < OutstandingRequests; ++Request)
                RequestSample(Stream.get());
        }
        else if(Type == MEMediaSample)
        {
            PROPVARIANT Value;
            PropVariantInit(&Value);
            ComPtr<IMFSample> Sample;
            if(SUCCEEDED(Event->GetValue(&Value)) && Value.vt == VT_UNKNOWN && Value.punkVal)
                Value.punkVal->QueryInterface(__uuidof(IMFSample), Sample.put_void());
            PropVariantClear(&Value);
            if(Sample)
                CheckSample(Sample.get());
            else
                m_Report->Failure("MEMediaSample without a sample");
            // The sample goes back to the source's allocator before the next request.
            Sample = nullptr;
            RequestSample(Stream.get());
        }
    }
}

void FrameServerSession::RequestSample(IMFMediaStream* Stream) noexcept
{
    UINT32 Index = 0;
    {
        std::lock_guard Guard(m_Mutex);
        if(m_Stopping)
            return;
        Index = m_NextRequestIndex++;
    }
    ComPtr<IMFAttributes> Token;
    if(FAILED(MFCreateAttributes(Token.put(), 1)) || FAILED(Token->SetUINT32(TokenIndexKey, Index)))
        return;
    const HRESULT Result = Stream->RequestSample(Token.get());
    // A request racing a stop is refused by the source in its stopped state; that is no fault.
    if(FAILED(Result) && !(Result == MF_E_MEDIA_SOURCE_WRONGSTATE && [this] { std::lock_guard Guard(m_Mutex); return m_Stopping; }()))
        m_Report->Failure(StandInFormat("RequestSample(%u) failed 0x%08X", Index, static_cast<unsigned>(Result)));
}

// Every sample: its request's token, in request order; strictly increasing times no later than
// now; the nominal duration; discontinuity on the first only; clean point; a buffer of the
// format's size.
void FrameServerSession::CheckSample(IMFSample* Sample) noexcept
{
    const LONGLONG Now = MFGetSystemTime();
    unsigned Frame = 0;
    UINT32 ExpectedIndex = 0;
    LONGLONG PreviousTime = 0;
    {
        std::lock_guard Guard(m_Mutex);
        Frame = m_Frames++;
        ExpectedIndex = m_NextDeliveredIndex++;
        PreviousTime = m_LastSampleTime;
    }
    ComPtr<IMFAttributes> Token;
    UINT32 Index = 0;
    if(FAILED(Sample->GetUnknown(MFSampleExtension_Token, __uuidof(IMFAttributes), Token.put_void())) || FAILED(Token->GetUINT32(TokenIndexKey, &Index)))
        m_Report->Failure(StandInFormat("frame %u: no token of ours", Frame));
    else if(Index != ExpectedIndex)
        m_Report->Failure(StandInFormat("frame %u: request %u delivered where %u was due", Frame, Index, ExpectedIndex));

    LONGLONG Time = 0;
    if(FAILED(Sample->GetSampleTime(&Time)))
        m_Report->Failure(StandInFormat("frame %u: no sample time", Frame));
    else
    {
        if(Frame == 0)
            m_Report->Set("first_time", std::to_string(Time));
        else if(Time <= PreviousTime)
            m_Report->Failure(StandInFormat("frame %u: time %I64d not after %I64d", Frame, Time, PreviousTime));
        if(Time > Now)
            m_Report->Failure(StandInFormat("frame %u: time %I64d later than its arrival %I64d", Frame, Time, Now));
        m_Report->Set("last_time", std::to_string(Time));
        std::lock_guard Guard(m_Mutex);
        m_LastSampleTime = Time;
    }
    LONGLONG Duration = 0;
    const LONGLONG Expected = MFllMulDiv(10000000, m_FrameRateDenominator, m_FrameRateNumerator, 0);
    if(FAILED(Sample->GetSampleDuration(&Duration)) || Duration != Expected)
        m_Report->Failure(StandInFormat("frame %u: duration %I64d, expected %I64d", Frame, Duration, Expected));
    const UINT32 Discontinuity = MFGetAttributeUINT32(Sample, MFSampleExtension_Discontinuity, 0);
    if((Frame == 0) != (Discontinuity != 0))
        m_Report->Failure(StandInFormat("frame %u: discontinuity %u", Frame, Discontinuity));
    if(MFGetAttributeUINT32(Sample, MFSampleExtension_CleanPoint, 0) != 1)
        m_Report->Failure(StandInFormat("frame %u: not a clean point", Frame));

    DWORD BufferCount = 0;
    ComPtr<IMFMediaBuffer> Buffer;
    if(FAILED(Sample->GetBufferCount(&BufferCount)) || BufferCount < 1 || FAILED(Sample->GetBufferByIndex(0, Buffer.put())))
    {
        m_Report->Failure(StandInFormat("frame %u: no buffer", Frame));
        return;
    }
    UINT32 ExpectedSize = 0;
    MFCalculateImageSize(m_Subtype, m_Width, m_Height, &ExpectedSize);
    DWORD Size = 0;
    if(const ComPtr<IMF2DBuffer> Buffer2D = Buffer.try_as<IMF2DBuffer>())
        Buffer2D->GetContiguousLength(&Size);
    else
        Buffer->GetCurrentLength(&Size);
    if(Size != ExpectedSize)
        m_Report->Failure(StandInFormat("frame %u: buffer of %u bytes, expected %u", Frame, static_cast<unsigned>(Size), ExpectedSize));
    else if(Frame % PixelCheckPeriod == 0)
        CheckPixels(Sample, Frame);
}

// The picture is a black background with the box across the middle: the top-left pixel is
// black, and the pixel at the centre column 100 rows from the top (or the bottom, for a
// bottom-up buffer) is inside the box whatever its sideways offset.
void FrameServerSession::CheckPixels(IMFSample* Sample, unsigned Frame) noexcept
{
    if(!IsEqualGUID(m_Subtype, MFVideoFormat_ARGB32) && !IsEqualGUID(m_Subtype, MFVideoFormat_RGB32))
        return;
    ComPtr<IMFMediaBuffer> Buffer;
    if(FAILED(Sample->ConvertToContiguousBuffer(Buffer.put())))
    {
        m_Report->Failure(StandInFormat("frame %u: ConvertToContiguousBuffer failed", Frame));
        return;
    }
    BYTE* Data = nullptr;
    DWORD Length = 0;
    const HRESULT Result = Buffer->Lock(&Data, nullptr, &Length);
    if(FAILED(Result))
    {
        m_Report->Failure(StandInFormat("frame %u: Lock failed 0x%08X", Frame, static_cast<unsigned>(Result)));
        return;
    }
    const size_t Stride = static_cast<size_t>(m_Width) * 4;
    const auto Pixel = [&](size_t Row, size_t Column) {
        UINT32 Value = 0;
        memcpy(&Value, Data + Row * Stride + Column * 4, sizeof(Value));
        return Value & 0x00FFFFFF;
    };
    if(Length >= Stride * m_Height && m_Height > 100)
    {
        const UINT32 Corner = Pixel(0, 0);
        const UINT32 Box = Pixel(100, m_Width / 2);
        const UINT32 BoxBottomUp = Pixel(m_Height - 1 - 100, m_Width / 2);
        if(Corner != 0)
            m_Report->Failure(StandInFormat("frame %u: corner pixel 0x%06X, expected black", Frame, Corner));
        if(Box == 0 && BoxBottomUp == 0)
            m_Report->Failure(StandInFormat("frame %u: no box at the centre column", Frame));
        m_Report->Set("box_pixel", StandInFormat("0x%06X", Box));
        m_Report->Increment("pixel_checks");
    }
    Buffer->Unlock();
}
