#include "FrameServerSession.h"

#include "Common/NameTables.h"

#include <d3d10.h>
#include <mferror.h>

#include <algorithm>
#include <chrono>

namespace
{
    // Requests kept outstanding, as a pipeline keeps a few frames in flight.
    constexpr unsigned OutstandingRequests = 3;
    // Every how many frames the picture is read back and checked. A read-back costs about a
    // frame's time under Wine's software rendering; every frame would slow the stream it measures.
    constexpr unsigned PictureCheckPeriod = 5;
    // Frames saved at full size: the box centred, right, centred and left. Multiples of the
    // check period, as the saved frames are the checked ones.
    constexpr unsigned SavedFrames[] = { 0, 25, 50, 75 };
    // The contact sheet: every fifteenth frame, half size, four by two: a little more than one
    // swing of the box.
    constexpr unsigned SheetPeriod = 15;
    constexpr unsigned SheetColumns = 4;
    constexpr unsigned SheetRows = 2;
    // Every how many frames the report is rewritten while streaming, so a watcher sees progress.
    constexpr unsigned ReportPeriod = 25;
    constexpr auto StopTimeout = std::chrono::seconds(5);
    // Requests made before the stop are still served; they are due within a few frames.
    // How long after MEStreamStopped the stream is watched for a sample that must not come.
    constexpr auto AfterStopWatch = std::chrono::milliseconds(500);
    constexpr auto DrainTimeout = std::chrono::seconds(5);

    // The request index carried by the token of each request.
    constexpr GUID TokenIndexKey = GUID_FROM_TEXT("5A0E5D43-6F0C-4B2F-9E1B-7C1D2A3B4C5D");

    // Copies Pixels.Height rows of Pixels.Width pixels into the sized Pixels, top-down, from
    // FirstRow on at Pitch bytes apart (negative for a bottom-up picture).
    void CopyRows(FramePixels& Pixels, const BYTE* FirstRow, ptrdiff_t Pitch)
    {
        for(UINT32 Row = 0; Row < Pixels.Height; ++Row)
            memcpy(&Pixels.Pixels[static_cast<size_t>(Row) * Pixels.Width], FirstRow + static_cast<ptrdiff_t>(Row) * Pitch, static_cast<size_t>(Pixels.Width) * 4);
    }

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
    : m_Report(std::move(Report)), m_Callback(std::move(Callback)),
      m_HandDevice(_wcsicmp(StandInSetting(L"VELMORA_STANDIN_DEVICE").c_str(), L"none") != 0),
      m_FramesDirectory(StandInSetting(L"VELMORA_STANDIN_FRAMES")),
      m_TypeSetting(StandInSetting(L"VELMORA_STANDIN_TYPE"))
{
    std::wstring Pictures;
    if(const FeedFrameCheck::Mode Mode = FeedFrameCheck::FromSetting(*m_Report, Pictures); Mode != FeedFrameCheck::Mode::Off)
        m_FeedCheck = std::make_unique<FeedFrameCheck>(m_Report, Mode, Pictures);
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

HRESULT FrameServerSession::Start(const std::wstring& SourceIdentifier, const std::wstring& SymbolicLink) noexcept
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
        m_Deliverer->SetHandler([this](MF::AsyncCallback*, IMFAsyncResult* AsyncResult) {
            ComPtr<IUnknown> State;
            if(SUCCEEDED(AsyncResult->GetState(State.put())) && m_Callback)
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

        if(FAILED(Result = CreateSource(SourceIdentifier, SymbolicLink)))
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
// identifier text it was given, puts the camera's symbolic link into the activation object's
// attributes, and activates it.
HRESULT FrameServerSession::CreateSource(const std::wstring& SourceIdentifier, const std::wstring& SymbolicLink)
{
    CLSID Class {};
    HRESULT Result = CLSIDFromString(SourceIdentifier.c_str(), &Class);
    if(FAILED(Result))
    {
        m_Report->Failure(StandInFormat("CLSIDFromString(%s) failed 0x%08X", Text(SourceIdentifier).c_str(), static_cast<unsigned>(Result)));
        return Result;
    }
    ComPtr<IMFActivate> Activate;
    m_OriginNotBefore = MFGetSystemTime();
    Result = CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFActivate), Activate.put_void());
    m_OriginNotAfter = MFGetSystemTime();
    m_Report->SetHresult("cocreateinstance", Result);
    m_Report->Set("origin_window_ms", StandInFormat("%.1f", static_cast<double>(m_OriginNotAfter - m_OriginNotBefore) / 10000.0));
    if(FAILED(Result))
    {
        // A registration whose file is gone: Windows' COM answers ERROR_MOD_NOT_FOUND, Wine's
        // E_ACCESSDENIED. Guess: the frame server passes COM's answer on as Start's.
        wchar_t Key[64] = L"CLSID\\";
        StringFromGUID2(Class, Key + 6, 40);
        wcscat_s(Key, L"\\InprocServer32");
        wchar_t Server[MAX_PATH] {};
        DWORD Size = sizeof(Server);
        if(RegGetValueW(HKEY_CLASSES_ROOT, Key, nullptr, RRF_RT_REG_SZ, nullptr, Server, &Size) == ERROR_SUCCESS)
        {
            m_Report->Set("registered_server", Text(Server));
            if(GetFileAttributesW(Server) == INVALID_FILE_ATTRIBUTES)
            {
                m_Report->Set("registered_server_missing", "1");
                return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
            }
        }
        return Result;
    }
    Result = Activate->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, SymbolicLink.c_str());
    if(FAILED(Result))
    {
        m_Report->Failure(StandInFormat("the activation attributes refused the symbolic link, 0x%08X", static_cast<unsigned>(Result)));
        return Result;
    }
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
    m_Report->Set("device_handed", m_HandDevice ? "1" : "0");
    if(!m_HandDevice)
    {
        m_Report->Set("d3d_manager", "0");
        return S_OK;
    }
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
    DWORD TypeCount = 0;
    Handler->GetMediaTypeCount(&TypeCount);
    m_Report->Set("media_types", std::to_string(TypeCount));
    if(!m_TypeSetting.empty())
    {
        if(FAILED(Result = SetRequestedType(Handler.get())))
            return Result;
        Type = nullptr;
        if(FAILED(Result = Handler->GetCurrentMediaType(Type.put())))
            return Result;
    }
    GUID Major = GUID_NULL;
    Type->GetGUID(MF_MT_MAJOR_TYPE, &Major);
    Type->GetGUID(MF_MT_SUBTYPE, &m_Subtype);
    MFGetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, &m_Width, &m_Height);
    MFGetAttributeRatio(Type.get(), MF_MT_FRAME_RATE, &m_FrameRateNumerator, &m_FrameRateDenominator);
    UINT32 Stride = 0;
    if(SUCCEEDED(Type->GetUINT32(MF_MT_DEFAULT_STRIDE, &Stride)))
        m_DefaultStride = static_cast<INT32>(Stride);
    m_Yuv = IsEqualGUID(m_Subtype, MFVideoFormat_NV12) || IsEqualGUID(m_Subtype, MFVideoFormat_YUY2);
    if(m_Yuv)
    {
        // What a consumer needs to read the picture: the stride of the luma (or packed) rows,
        // the matrix and the range.
        const UINT32 Matrix = MFGetAttributeUINT32(Type.get(), MF_MT_YUV_MATRIX, MFVideoTransferMatrix_Unknown);
        m_Bt709 = Matrix == MFVideoTransferMatrix_BT709;
        const UINT32 RowBytes = IsEqualGUID(m_Subtype, MFVideoFormat_NV12) ? m_Width : m_Width * 2;
        if(Matrix != MFVideoTransferMatrix_BT709 && Matrix != MFVideoTransferMatrix_BT601)
            m_Report->Failure(StandInFormat("YUV type without a BT.601 or BT.709 matrix (%u)", Matrix));
        if(MFGetAttributeUINT32(Type.get(), MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_Unknown) != MFNominalRange_16_235)
            m_Report->Failure("YUV type without the nominal range 16-235");
        if(m_DefaultStride != static_cast<INT32>(RowBytes))
            m_Report->Failure(StandInFormat("YUV type with stride %d, expected %u", static_cast<int>(m_DefaultStride), RowBytes));
        m_Report->Set("yuv_matrix", m_Bt709 ? "BT.709" : "BT.601");
    }
    m_Report->Set("width", std::to_string(m_Width));
    m_Report->Set("height", std::to_string(m_Height));
    m_Report->Set("subtype", Text(GuidText(m_Subtype)));
    m_Report->Set("frame_rate", StandInFormat("%u/%u", m_FrameRateNumerator, m_FrameRateDenominator));
    if(m_FeedCheck)
        m_FeedCheck->SetFormat(m_Width, m_Height, m_FrameRateNumerator, m_FrameRateDenominator);
    if(!IsEqualGUID(Major, MFMediaType_Video) || m_Width == 0 || m_Height == 0 || m_FrameRateNumerator == 0 || m_FrameRateDenominator == 0)
    {
        m_Report->Failure("stream 0 media type is not a complete video format");
        return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

// The setting names a subtype, a size and a whole rate; the listed type that has them becomes
// current, as a camera application's choice would.
HRESULT FrameServerSession::SetRequestedType(IMFMediaTypeHandler* Handler)
{
    const size_t Colon = m_TypeSetting.find(L':');
    const std::wstring Name = m_TypeSetting.substr(0, Colon);
    UINT32 Width = 0, Height = 0, Rate = 0;
    if(Colon == std::wstring::npos || swscanf(m_TypeSetting.c_str() + Colon + 1, L"%ux%u@%u", &Width, &Height, &Rate) != 3)
    {
        m_Report->Failure(StandInFormat("VELMORA_STANDIN_TYPE \"%s\" is not SUBTYPE:WIDTHxHEIGHT@RATE", Text(m_TypeSetting).c_str()));
        return E_INVALIDARG;
    }
    const struct
    {
        const wchar_t* Name;
        const GUID& Subtype;
    } Subtypes[] { { L"ARGB32", MFVideoFormat_ARGB32 }, { L"NV12", MFVideoFormat_NV12 }, { L"YUY2", MFVideoFormat_YUY2 } };
    const GUID* Wanted = nullptr;
    for(const auto& Item : Subtypes)
        if(_wcsicmp(Item.Name, Name.c_str()) == 0)
            Wanted = &Item.Subtype;
    DWORD Count = 0;
    Handler->GetMediaTypeCount(&Count);
    for(DWORD Index = 0; Wanted && Index < Count; ++Index)
    {
        ComPtr<IMFMediaType> Type;
        if(FAILED(Handler->GetMediaTypeByIndex(Index, Type.put())))
            continue;
        GUID Subtype = GUID_NULL;
        UINT32 TypeWidth = 0, TypeHeight = 0, Numerator = 0, Denominator = 0;
        Type->GetGUID(MF_MT_SUBTYPE, &Subtype);
        MFGetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, &TypeWidth, &TypeHeight);
        MFGetAttributeRatio(Type.get(), MF_MT_FRAME_RATE, &Numerator, &Denominator);
        if(!IsEqualGUID(Subtype, *Wanted) || TypeWidth != Width || TypeHeight != Height || Denominator == 0 || Numerator != Rate * Denominator)
            continue;
        if(const HRESULT Result = Handler->SetCurrentMediaType(Type.get()); FAILED(Result))
        {
            m_Report->Failure(StandInFormat("SetCurrentMediaType failed 0x%08X", static_cast<unsigned>(Result)));
            return Result;
        }
        m_Report->Set("media_type", Text(m_TypeSetting));
        m_Report->Set("media_type_index", std::to_string(Index));
        return S_OK;
    }
    m_Report->Failure(StandInFormat("media type %s is not offered", Text(m_TypeSetting).c_str()));
    return MF_E_INVALIDMEDIATYPE;
}

bool FrameServerSession::ExpectsTextures() const
{
    if(!m_HandDevice || !m_Device)
        return false;
    if(!m_Yuv)
        return true;
    // A YUV texture is only written by the device's video processor: the device must have one
    // that takes BGRA in and gives the format out at this size and rate, and the format must be
    // a 2D texture that can be a render target and a video processor's output.
    const DXGI_FORMAT Format = IsEqualGUID(m_Subtype, MFVideoFormat_NV12) ? DXGI_FORMAT_NV12 : DXGI_FORMAT_YUY2;
    UINT Support = 0;
    constexpr UINT Needed = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT;
    if(FAILED(m_Device->CheckFormatSupport(Format, &Support)) || (Support & Needed) != Needed)
        return false;
    const ComPtr<ID3D11VideoDevice> Video = m_Device.try_as<ID3D11VideoDevice>();
    if(!Video)
        return false;
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC Content {};
    Content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    Content.InputFrameRate = { m_FrameRateNumerator, m_FrameRateDenominator };
    Content.InputWidth = Content.OutputWidth = m_Width;
    Content.InputHeight = Content.OutputHeight = m_Height;
    Content.OutputFrameRate = Content.InputFrameRate;
    Content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_QUALITY;
    ComPtr<ID3D11VideoProcessorEnumerator> Enumerator;
    UINT In = 0, Out = 0;
    return SUCCEEDED(Video->CreateVideoProcessorEnumerator(&Content, Enumerator.put())) &&
           SUCCEEDED(Enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &In)) && (In & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) &&
           SUCCEEDED(Enumerator->CheckVideoProcessorFormat(Format, &Out)) && (Out & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT);
}

HRESULT FrameServerSession::Stop() noexcept
{
    const ComPtr<IMFMediaSource> Source = MediaSource();
    if(!Source)
        return S_OK;
    {
        std::lock_guard Guard(m_Mutex);
        m_Stopping = true;
        m_StopTime = MFGetSystemTime();
        m_FramesAtStop = m_Frames;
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
    // While stopped no stream produces data: the requests still pending at the stop end with
    // MEStreamStopped, and no sample may follow it.
    if(!m_Changed.wait_for(Guard, StopTimeout, [this] { return m_StreamStopped; }))
    {
        Guard.unlock();
        m_Report->Failure("no MEStreamStopped within 5 s of Stop");
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    m_Changed.wait_for(Guard, AfterStopWatch, [this] { return m_SamplesAfterStop != 0; });
    const UINT32 Requested = m_NextRequestIndex;
    const UINT32 Delivered = m_NextDeliveredIndex;
    const unsigned AfterStop = m_SamplesAfterStop;
    Guard.unlock();
    m_Report->Set("requests", std::to_string(Requested));
    m_Report->Set("ended_at_stop", std::to_string(Requested - Delivered));
    m_Report->Set("after_stop", std::to_string(AfterStop));
    if(AfterStop != 0)
        m_Report->Failure(StandInFormat("%u samples after MEStreamStopped", AfterStop));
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
    Step("summary");
    try
    {
        WriteTimingSummary();
    }
    catch(...)
    {
    }
    Step("pictures");
    try
    {
        if(m_Device)
            CheckPendingPicture();
        if(m_FeedCheck)
            m_FeedCheck->Summarize();
    }
    catch(...)
    {
        m_Report->Failure("no memory to check the last picture");
    }
    SavePictures();
    Step("done");
    m_Staging[0] = nullptr;
    m_Staging[1] = nullptr;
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
        if(Type == MEStreamStopped)
        {
            std::lock_guard Guard(m_Mutex);
            m_StreamStopped = true;
            m_Changed.notify_all();
        }
        if(Type == MEStreamStarted)
        {
            for(unsigned Request = 0; Request < OutstandingRequests; ++Request)
                RequestSample(Stream.get());
        }
        else if(Type == MEMediaSample)
        {
            {
                std::lock_guard Guard(m_Mutex);
                if(m_StreamStopped)
                {
                    ++m_SamplesAfterStop;
                    m_Changed.notify_all();
                }
            }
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
// now and never before the frame is due; the nominal duration; discontinuity on the first only;
// clean point; a buffer of the format's size; and its picture.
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
        m_Changed.notify_all();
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
        try
        {
            CheckTiming(Frame, Time);
        }
        catch(...)
        {
        }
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

    m_Report->Set("frames", std::to_string(Frame + 1));
    if(Frame % ReportPeriod == 0)
        m_Report->Write();

    DWORD BufferCount = 0;
    ComPtr<IMFMediaBuffer> Buffer;
    if(FAILED(Sample->GetBufferCount(&BufferCount)) || BufferCount != 1 || FAILED(Sample->GetBufferByIndex(0, Buffer.put())))
    {
        m_Report->Failure(StandInFormat("frame %u: %u buffers, expected 1", Frame, static_cast<unsigned>(BufferCount)));
        return;
    }
    // The drawing path shows in the sample: a GPU frame comes in a DXGI surface buffer.
    const char* Path = Buffer.try_as<IMFDXGIBuffer>() ? "gpu" : "memory";
    if(!m_DrawingPath)
    {
        m_DrawingPath = Path;
        m_Report->Set("drawing_path", Path);
        // A YUV type on a device that cannot convert into textures of the format comes in memory.
        const bool Textures = ExpectsTextures();
        if(m_HandDevice && m_Yuv)
            m_Report->Set("device_converts", Textures ? "1" : "0");
        if(Textures != (Path[0] == 'g'))
            m_Report->Failure(StandInFormat("frame %u: drawn on the %s path, but a device manager was %s%s", Frame, Path, m_HandDevice ? "handed over" : "not given",
                                            m_HandDevice && m_Yuv ? (Textures ? " that converts into textures of the format" : " that cannot convert into textures of the format") : ""));
        m_Report->Set("sample_buffers", Path[0] == 'g' ? "texture" : "memory");
    }
    else if(strcmp(m_DrawingPath, Path) != 0)
        m_Report->Failure(StandInFormat("frame %u: drawn on the %s path after %s", Frame, Path, m_DrawingPath));
    // A frame-server source may not implement a buffer of its own: a memory sample's buffer must
    // be the platform's (its interface table lies in the platform's module).
    if(Path[0] == 'm')
    {
        HMODULE Owner = nullptr;
        const void* Table = *reinterpret_cast<void* const*>(Buffer.get());
        if(!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, static_cast<LPCWSTR>(Table), &Owner) ||
           Owner != GetModuleHandleW(L"mfplat.dll"))
            m_Report->Failure(StandInFormat("frame %u: its buffer is not a Media Foundation buffer", Frame));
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
    else if(m_FeedCheck)
    {
        LONGLONG SampleTime = 0;
        Sample->GetSampleTime(&SampleTime);
        CheckFeedPicture(Buffer.get(), Frame, SampleTime);
    }
    else if(Frame % PictureCheckPeriod == 0)
        CheckPicture(Buffer.get(), Frame);
}

// The frame of index Frame is due Frame frame durations after the source's live time origin,
// which is no earlier than m_OriginNotBefore: a sample time before that bound is certainly early.
void FrameServerSession::CheckTiming(unsigned Frame, LONGLONG SampleTime)
{
    const LONGLONG Due = m_OriginNotBefore + MFllMulDiv(Frame, 10000000LL * m_FrameRateDenominator, m_FrameRateNumerator, 0);
    const LONGLONG Lateness = SampleTime - Due;
    if(Lateness < 0)
        m_Report->Failure(StandInFormat("frame %u: composed %.3f ms before it was due", Frame, static_cast<double>(-Lateness) / 10000.0));
    std::lock_guard Guard(m_Mutex);
    m_Lateness.push_back(Lateness);
}

// Frames received against the frames due between the source's creation and the stop, the rate
// over that time, and how late the frames were: median and worst.
void FrameServerSession::WriteTimingSummary()
{
    std::vector<LONGLONG> Lateness;
    LONGLONG StopTime = 0;
    unsigned FramesAtStop = 0;
    {
        std::lock_guard Guard(m_Mutex);
        Lateness = m_Lateness;
        StopTime = m_StopTime ? m_StopTime : MFGetSystemTime();
        FramesAtStop = m_StopTime ? m_FramesAtStop : m_Frames;
    }
    if(!m_OriginNotBefore || !m_FrameRateNumerator || !m_FrameRateDenominator)
        return;
    const LONGLONG Streamed = StopTime - m_OriginNotBefore;
    const LONGLONG Due = Streamed < 0 ? 0 : MFllMulDiv(Streamed, m_FrameRateNumerator, 10000000LL * m_FrameRateDenominator, 0) + 1;
    m_Report->Set("streamed_ms", StandInFormat("%.1f", static_cast<double>(Streamed) / 10000.0));
    m_Report->Set("frames_at_stop", std::to_string(FramesAtStop));
    m_Report->Set("frames_due", std::to_string(Due));
    if(Streamed > 0)
        m_Report->Set("fps", StandInFormat("%.2f", static_cast<double>(FramesAtStop) * 10000000.0 / static_cast<double>(Streamed)));
    if(Lateness.empty())
        return;
    std::sort(Lateness.begin(), Lateness.end());
    const size_t Count = Lateness.size();
    const double Median = Count % 2 ? static_cast<double>(Lateness[Count / 2]) : (static_cast<double>(Lateness[Count / 2 - 1]) + static_cast<double>(Lateness[Count / 2])) / 2.0;
    m_Report->Set("lateness_median_ms", StandInFormat("%.1f", Median / 10000.0));
    m_Report->Set("lateness_worst_ms", StandInFormat("%.1f", static_cast<double>(Lateness.back()) / 10000.0));
    m_Report->Set("early_frames", std::to_string(std::count_if(Lateness.begin(), Lateness.end(), [](LONGLONG Value) { return Value < 0; })));
}

// The picture as a consumer reads it: a DXGI surface through a staging copy, a memory buffer
// directly. An RGB memory buffer without a default stride is bottom-up, as a bitmap is.
HRESULT FrameServerSession::ReadPixels(IMFMediaBuffer* Buffer, unsigned Frame, FramePixels& Pixels)
{
    Pixels.Width = m_Width;
    Pixels.Height = m_Height;
    Pixels.Pixels.resize(static_cast<size_t>(m_Width) * m_Height);
    if(m_Yuv)
        return ReadYuvPixels(Buffer, Frame, Pixels);
    if(!IsEqualGUID(m_Subtype, MFVideoFormat_ARGB32) && !IsEqualGUID(m_Subtype, MFVideoFormat_RGB32))
        return S_FALSE;
    const LONG MinimalStride = static_cast<LONG>(m_Width) * 4;
    if(const ComPtr<IMF2DBuffer> Buffer2D = ComPtr<IMFMediaBuffer>(Buffer).try_as<IMF2DBuffer>())
    {
        BYTE* FirstRow = nullptr;
        LONG Pitch = 0;
        if(const HRESULT Result = Buffer2D->Lock2D(&FirstRow, &Pitch); FAILED(Result))
            return Result;
        CopyRows(Pixels, FirstRow, Pitch);
        Buffer2D->Unlock2D();
        return S_OK;
    }
    BYTE* Data = nullptr;
    DWORD Length = 0;
    if(const HRESULT Result = Buffer->Lock(&Data, nullptr, &Length); FAILED(Result))
        return Result;
    const LONG Pitch = m_DefaultStride ? m_DefaultStride : -MinimalStride;
    if(Length < static_cast<DWORD>(MinimalStride) * m_Height || (Pitch != MinimalStride && Pitch != -MinimalStride))
    {
        Buffer->Unlock();
        m_Report->Failure(StandInFormat("frame %u: %u bytes at stride %d cannot hold the picture", Frame, static_cast<unsigned>(Length), static_cast<int>(Pitch)));
        return E_UNEXPECTED;
    }
    CopyRows(Pixels, Pitch < 0 ? Data + static_cast<size_t>(m_Height - 1) * MinimalStride : Data, Pitch);
    Buffer->Unlock();
    return S_OK;
}

// NV12 and YUY2 in memory: top-down at the type's stride (checked against the type when the
// descriptor was read), converted back to RGB with the type's matrix.
HRESULT FrameServerSession::ReadYuvPixels(IMFMediaBuffer* Buffer, unsigned Frame, FramePixels& Pixels)
{
    const bool Nv12 = IsEqualGUID(m_Subtype, MFVideoFormat_NV12);
    const LONG RowBytes = static_cast<LONG>(Nv12 ? m_Width : m_Width * 2);
    const LONG Stride = m_DefaultStride ? m_DefaultStride : RowBytes;
    const size_t Needed = static_cast<size_t>(Stride) * (Nv12 ? m_Height + m_Height / 2 : m_Height);
    BYTE* Data = nullptr;
    DWORD Length = 0;
    if(const HRESULT Result = Buffer->Lock(&Data, nullptr, &Length); FAILED(Result))
        return Result;
    if(Stride < RowBytes || Length < Needed)
    {
        Buffer->Unlock();
        m_Report->Failure(StandInFormat("frame %u: %u bytes at stride %d cannot hold the picture", Frame, static_cast<unsigned>(Length), static_cast<int>(Stride)));
        return E_UNEXPECTED;
    }
    if(Nv12)
        Nv12ToPixels(Pixels, Data, Stride, m_Bt709);
    else
        Yuy2ToPixels(Pixels, Data, Stride, m_Bt709);
    Buffer->Unlock();
    return S_OK;
}

// The copy is only queued here: the same context runs the source's later copies after it, so it
// reads this frame even once the sample is back with the source. Mapped a check later, when the
// copy has long completed, so the consumer never waits for the GPU.
HRESULT FrameServerSession::CopyTexture(IMFDXGIBuffer* Buffer, unsigned Frame, unsigned Slot)
{
    ComPtr<ID3D11Texture2D> Texture;
    UINT Subresource = 0;
    HRESULT Result = Buffer->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void());
    if(FAILED(Result) || FAILED(Result = Buffer->GetSubresourceIndex(&Subresource)))
        return Result;
    D3D11_TEXTURE2D_DESC Description {};
    Texture->GetDesc(&Description);
    // RGB types in BGRA textures, YUV types in textures of their own format.
    const DXGI_FORMAT YuvFormat = IsEqualGUID(m_Subtype, MFVideoFormat_NV12) ? DXGI_FORMAT_NV12 : DXGI_FORMAT_YUY2;
    const bool FormatRight = m_Yuv ? Description.Format == YuvFormat
                                   : Description.Format == DXGI_FORMAT_B8G8R8A8_UNORM || Description.Format == DXGI_FORMAT_B8G8R8X8_UNORM;
    if(Description.Width != m_Width || Description.Height != m_Height || !FormatRight)
    {
        m_Report->Failure(StandInFormat("frame %u: texture %ux%u of format %u, expected %ux%u %s", Frame, Description.Width, Description.Height,
                                        static_cast<unsigned>(Description.Format), m_Width, m_Height, m_Yuv ? (YuvFormat == DXGI_FORMAT_NV12 ? "NV12" : "YUY2") : "BGRA"));
        return E_UNEXPECTED;
    }
    ComPtr<ID3D11Device> Device;
    Texture->GetDevice(Device.put());
    if(!(Device == m_Device))
    {
        m_Report->Failure(StandInFormat("frame %u: the texture is not on the device that was handed over", Frame));
        return E_UNEXPECTED;
    }
    if(!m_Staging[Slot])
    {
        D3D11_TEXTURE2D_DESC Staging {};
        Staging.Width = m_Width;
        Staging.Height = m_Height;
        Staging.MipLevels = 1;
        Staging.ArraySize = 1;
        Staging.Format = Description.Format;
        Staging.SampleDesc.Count = 1;
        Staging.Usage = D3D11_USAGE_STAGING;
        Staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        if(FAILED(Result = m_Device->CreateTexture2D(&Staging, nullptr, m_Staging[Slot].put())))
            return Result;
    }
    ComPtr<ID3D11DeviceContext> Context;
    m_Device->GetImmediateContext(Context.put());
    // The sample's texture is shared under a keyed mutex where the platform gives one.
    const ComPtr<IDXGIKeyedMutex> Mutex = Texture.try_as<IDXGIKeyedMutex>();
    if(Mutex && FAILED(Result = Mutex->AcquireSync(0, 1000)))
    {
        m_Report->Failure(StandInFormat("frame %u: keyed mutex not acquired: 0x%08X", Frame, static_cast<unsigned>(Result)));
        return Result;
    }
    const D3D11_BOX Box { 0, 0, 0, m_Width, m_Height, 1 };
    Context->CopySubresourceRegion(m_Staging[Slot].get(), 0, 0, 0, 0, Texture.get(), Subresource, &Box);
    if(Mutex)
        Mutex->ReleaseSync(0);
    return S_OK;
}

HRESULT FrameServerSession::MapStaging(unsigned Slot, FramePixels& Pixels)
{
    ComPtr<ID3D11DeviceContext> Context;
    m_Device->GetImmediateContext(Context.put());
    // Sized before the map: nothing between Map and Unmap can throw.
    Pixels.Width = m_Width;
    Pixels.Height = m_Height;
    Pixels.Pixels.resize(static_cast<size_t>(m_Width) * m_Height);
    HRESULT Result = S_OK;
    D3D11_MAPPED_SUBRESOURCE Mapped {};
    if(FAILED(Result = Context->Map(m_Staging[Slot].get(), 0, D3D11_MAP_READ, 0, &Mapped)))
        return Result;
    // A mapped NV12 texture holds its chroma plane right after the luma rows, at the same pitch.
    const auto* Data = static_cast<const BYTE*>(Mapped.pData);
    const auto Pitch = static_cast<ptrdiff_t>(Mapped.RowPitch);
    if(!m_Yuv)
        CopyRows(Pixels, Data, Pitch);
    else if(IsEqualGUID(m_Subtype, MFVideoFormat_NV12))
        Nv12ToPixels(Pixels, Data, Pitch, m_Bt709);
    else
        Yuy2ToPixels(Pixels, Data, Pitch, m_Bt709);
    Context->Unmap(m_Staging[Slot].get(), 0);
    return S_OK;
}

// The picture against what the frame's index asks for; a few frames are kept to be saved. A GPU
// frame is checked one check later (see CopyTexture), the last one at the close.
void FrameServerSession::CheckPicture(IMFMediaBuffer* Buffer, unsigned Frame) noexcept
{
    const auto Begin = std::chrono::steady_clock::now();
    try
    {
        if(const ComPtr<IMFDXGIBuffer> Dxgi = ComPtr<IMFMediaBuffer>(Buffer).try_as<IMFDXGIBuffer>())
        {
            const unsigned Slot = m_PendingPicture ? 1 - m_PendingSlot : 0;
            const HRESULT Result = CopyTexture(Dxgi.get(), Frame, Slot);
            if(FAILED(Result))
                m_Report->Failure(StandInFormat("frame %u: picture not readable: 0x%08X", Frame, static_cast<unsigned>(Result)));
            CheckPendingPicture();
            if(SUCCEEDED(Result))
            {
                m_PendingPicture = true;
                m_PendingSlot = Slot;
                m_PendingFrame = Frame;
            }
        }
        else
        {
            FramePixels Pixels;
            const HRESULT Result = ReadPixels(Buffer, Frame, Pixels);
            if(FAILED(Result))
                m_Report->Failure(StandInFormat("frame %u: picture not readable: 0x%08X", Frame, static_cast<unsigned>(Result)));
            else if(Result == S_OK)
                EvaluatePicture(std::move(Pixels), Frame);
        }
    }
    catch(...)
    {
        m_Report->Failure(StandInFormat("frame %u: no memory to check the picture", Frame));
    }
    AddCheckCost(Begin, "picture_check_ms");
}

// What the checks cost the consumer's thread, as a mean over the frames checked.
void FrameServerSession::AddCheckCost(std::chrono::steady_clock::time_point Begin, const char* Key)
{
    const double Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count();
    std::lock_guard Guard(m_Mutex);
    m_PictureCheckMilliseconds += Milliseconds;
    ++m_PictureChecks;
    m_Report->Set(Key, StandInFormat("%.1f", m_PictureCheckMilliseconds / m_PictureChecks));
}

void FrameServerSession::CheckPendingPicture()
{
    if(!m_PendingPicture)
        return;
    m_PendingPicture = false;
    FramePixels Pixels;
    const HRESULT Result = MapStaging(m_PendingSlot, Pixels);
    if(FAILED(Result))
        m_Report->Failure(StandInFormat("frame %u: picture not readable: 0x%08X", m_PendingFrame, static_cast<unsigned>(Result)));
    else
        EvaluatePicture(std::move(Pixels), m_PendingFrame);
}

void FrameServerSession::CheckFeedPicture(IMFMediaBuffer* Buffer, unsigned Frame, LONGLONG SampleTime) noexcept
{
    // A user's pictures carry no stamp to follow from frame to frame: only the compared frames are read.
    if(m_FeedCheck->Kind() == FeedFrameCheck::Mode::Pictures && Frame % PictureCheckPeriod != 0)
        return;
    const auto Begin = std::chrono::steady_clock::now();
    try
    {
        FramePixels Pixels;
        HRESULT Result = S_OK;
        if(const ComPtr<IMFDXGIBuffer> Dxgi = ComPtr<IMFMediaBuffer>(Buffer).try_as<IMFDXGIBuffer>())
        {
            // Every frame is read: copied and mapped at once.
            Result = CopyTexture(Dxgi.get(), Frame, 0);
            if(SUCCEEDED(Result))
                Result = MapStaging(0, Pixels);
        }
        else
            Result = ReadPixels(Buffer, Frame, Pixels);
        if(Result != S_OK)
        {
            m_Report->Failure(StandInFormat("frame %u: picture not readable for the feed check: 0x%08X", Frame, static_cast<unsigned>(Result)));
            return;
        }
        // Brightness as a viewer sees it (BT.709 weights), 0 to 255.
        const FeedStamp::Reading Reading = FeedStamp::Read(Pixels.Width, Pixels.Height, [&Pixels](uint32_t X, uint32_t Y) {
            const uint32_t Pixel = Pixels.At(X, Y);
            return static_cast<int>((((Pixel >> 16) & 0xFF) * 54 + ((Pixel >> 8) & 0xFF) * 183 + (Pixel & 0xFF) * 19) >> 8);
        });
        const bool Stamped = m_FeedCheck->Check(Frame, SampleTime, Reading);
        const bool FedPicture = m_FeedCheck->MatchesFedPicture(Frame, Pixels);
        // Neither stamped nor one of the fed pictures: it must be the camera's pattern.
        if(!Stamped && !FedPicture && Frame % PictureCheckPeriod == 0 && m_FeedCheck->JudgesPattern())
            EvaluatePicture(std::move(Pixels), Frame);
        else
            KeepForSaving(Pixels, Frame);
    }
    catch(...)
    {
        m_Report->Failure(StandInFormat("frame %u: no memory to check the fed picture", Frame));
    }
    AddCheckCost(Begin, "feed_check_ms");
}

void FrameServerSession::EvaluatePicture(FramePixels Pixels, unsigned Frame)
{
    for(const std::string& Deviation : CheckFramePicture(Pixels, Frame, m_FrameRateNumerator, m_FrameRateDenominator, m_Yuv))
        m_Report->Failure(StandInFormat("frame %u: %s", Frame, Deviation.c_str()));
    m_Report->Increment("picture_checks");
    KeepForSaving(Pixels, Frame);
}

void FrameServerSession::KeepForSaving(FramePixels& Pixels, unsigned Frame)
{
    if(m_FramesDirectory.empty())
        return;
    if(Frame % SheetPeriod == 0 && Frame / SheetPeriod < SheetColumns * SheetRows)
        m_SheetTiles.push_back(HalveFrame(Pixels));
    if(std::find(std::begin(SavedFrames), std::end(SavedFrames), Frame) != std::end(SavedFrames))
        m_KeptFrames.emplace_back(Frame, std::move(Pixels));
}

// Writes the kept frames and the contact sheet as PNG files into the frames folder.
void FrameServerSession::SavePictures() noexcept
{
    if(m_FramesDirectory.empty())
        return;
    const ComApartment Apartment;
    try
    {
        CreateDirectoryW(m_FramesDirectory.c_str(), nullptr);
        const auto Save = [&](const FramePixels& Pixels, const std::wstring& Name) {
            const HRESULT Result = SaveFramePng(Pixels, m_FramesDirectory + L"\\" + Name);
            if(FAILED(Result))
                m_Report->Failure(StandInFormat("saving %s failed 0x%08X", Text(Name).c_str(), static_cast<unsigned>(Result)));
            else
                m_Report->AppendToList("saved", Text(Name));
        };
        for(const auto& [Frame, Pixels] : m_KeptFrames)
        {
            wchar_t Name[32];
            swprintf(Name, std::size(Name), L"frame-%04u.png", Frame);
            Save(Pixels, Name);
        }
        if(!m_SheetTiles.empty())
            Save(ContactSheet(m_SheetTiles, SheetColumns, SheetRows), L"contact-sheet.png");
        m_Report->Set("frames_directory", Text(m_FramesDirectory));
    }
    catch(...)
    {
        m_Report->Failure("no memory to save the frames");
    }
    m_KeptFrames.clear();
    m_SheetTiles.clear();
}
