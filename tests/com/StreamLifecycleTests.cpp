// The stream across the changes real clients make: a restart with another media type (with a
// timer pending, with every sample held, and in a hurry), a start after an idle stretch, the
// stream's own state without events, the callers' tokens (released when a stop is carried out,
// never under the stream's lock), the bound on outstanding requests, and a device the pipeline
// replaces or a device manager it changes. Each case runs on both drawing paths unless it says.

#include "PlatformFixture.h"
#include "DebugOutput.h"
#include "MediaSourceClient.h"
#include "SourceClient.h"
#include "VideoMediaSource/MediaSourceAttributes.h"
#include "Watchdog.h"

#include <d3d10.h>
#include <d3d11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace MediaSourceClient;

namespace
{
    constexpr LONGLONG Millisecond = 10'000;
    constexpr LONGLONG FrameDuration = 400'000;  // the default type's 25 fps

    // A listed type by subtype, size and rate (the default, or another one).
    struct TypeChoice
    {
        GUID Subtype;
        UINT32 Width;
        UINT32 Height;
        UINT32 Rate;
    };
    const TypeChoice DefaultType { MFVideoFormat_ARGB32, 1280, 720, 25 };
    const TypeChoice SmallType { MFVideoFormat_ARGB32, 640, 480, 30 };

    // A device with multithread protection behind a device manager of its own.
    struct Graphics
    {
        ComPtr<ID3D11Device> Device;
        ComPtr<IMFDXGIDeviceManager> Manager;
        UINT ResetToken = 0;

        static Graphics Create()
        {
            Graphics Made;
            const D3D_FEATURE_LEVEL Levels[] { D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0 };
            EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, Levels, 3, D3D11_SDK_VERSION,
                                        Made.Device.put(), nullptr, nullptr),
                      S_OK);
            if(Made.Device)
                Made.Device.as<ID3D10Multithread>()->SetMultithreadProtected(TRUE);
            EXPECT_EQ(MFCreateDXGIDeviceManager(&Made.ResetToken, Made.Manager.put()), S_OK);
            if(Made.Manager && Made.Device)
            {
                EXPECT_EQ(Made.Manager->ResetDevice(Made.Device.get(), Made.ResetToken), S_OK);
            }
            return Made;
        }
    };

    // The device a sample's texture belongs to; null for a memory sample.
    ComPtr<ID3D11Device> DeviceOf(IMFSample* Sample)
    {
        ComPtr<IMFMediaBuffer> Buffer;
        if(FAILED(Sample->GetBufferByIndex(0, Buffer.put())))
            return nullptr;
        ComPtr<IMFDXGIBuffer> Dxgi = Buffer.try_as<IMFDXGIBuffer>();
        ComPtr<ID3D11Texture2D> Texture;
        if(!Dxgi || FAILED(Dxgi->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void())))
            return nullptr;
        ComPtr<ID3D11Device> Device;
        Texture->GetDevice(Device.put());
        return Device;
    }

    // The frame width a sample holds: its texture's, or a memory ARGB32 buffer's by its length.
    UINT32 WidthOf(IMFSample* Sample, UINT32 Height)
    {
        ComPtr<IMFMediaBuffer> Buffer;
        if(FAILED(Sample->GetBufferByIndex(0, Buffer.put())))
            return 0;
        if(ComPtr<IMFDXGIBuffer> Dxgi = Buffer.try_as<IMFDXGIBuffer>())
        {
            ComPtr<ID3D11Texture2D> Texture;
            if(FAILED(Dxgi->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void())))
                return 0;
            D3D11_TEXTURE2D_DESC Description {};
            Texture->GetDesc(&Description);
            return Description.Width;
        }
        DWORD Length = 0;
        Buffer->GetCurrentLength(&Length);
        return Length / 4 / Height;
    }

    // A token whose last release calls back into the stream, as a caller's object may: released
    // under the stream's lock, it would never return.
    class CallingBackToken final : public IUnknown
    {
    public:
        CallingBackToken(IMFMediaStream2* Stream, std::atomic<long>* Alive) : m_Stream(Stream), m_Alive(Alive) { ++*m_Alive; }
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override
        {
            if(!Object)
                return E_POINTER;
            *Object = Interface == __uuidof(IUnknown) ? this : nullptr;
            if(!*Object)
                return E_NOINTERFACE;
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_Count); }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const long Count = --m_Count;
            if(Count == 0)
            {
                MF_STREAM_STATE State = MF_STREAM_STATE_STOPPED;
                m_Stream->GetStreamState(&State);  // takes the stream's lock
                --*m_Alive;
                delete this;
            }
            return static_cast<ULONG>(Count);
        }

    private:
        ~CallingBackToken() = default;
        IMFMediaStream2* const m_Stream;  // the test keeps the stream alive longer than any token
        std::atomic<long>* const m_Alive;
        std::atomic<long> m_Count { 1 };
    };

    class StreamLifecycleTest : public PlatformFixture, public testing::WithParamInterface<bool>
    {
    protected:
        void SetUp() override
        {
            m_Bound = std::make_unique<Watchdog>("the test", std::chrono::seconds(120));
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            m_OriginLowerBound = MFGetSystemTime();
            ASSERT_EQ(CoCreateInstance(MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFMediaSourceEx), m_Source.put_void()), S_OK);
            if(GetParam())
            {
                m_Graphics = Graphics::Create();
                ASSERT_TRUE(m_Graphics.Manager);
                ASSERT_EQ(m_Source->SetD3DManager(m_Graphics.Manager.get()), S_OK);
            }
            ASSERT_EQ(m_Source->CreatePresentationDescriptor(m_Presentation.put()), S_OK);
        }

        void TearDown() override
        {
            {
                Watchdog Bound("the source's Shutdown", std::chrono::seconds(10));
                if(m_Source)
                    m_Source->Shutdown();
            }
            m_Stream = nullptr;
            m_Stream2 = nullptr;
            m_Presentation = nullptr;
            m_Source = nullptr;
            m_Graphics = {};
            PlatformFixture::TearDown();
            m_Bound.reset();
        }

        // Makes Choice the current type of the client's descriptor.
        void Choose(const TypeChoice& Choice)
        {
            ComPtr<IMFMediaTypeHandler> Handler;
            ASSERT_NO_FATAL_FAILURE(FirstStreamHandler(m_Presentation.get(), Handler));
            DWORD Count = 0;
            ASSERT_EQ(Handler->GetMediaTypeCount(&Count), S_OK);
            for(DWORD Index = 0; Index < Count; ++Index)
            {
                ComPtr<IMFMediaType> Listed;
                ASSERT_EQ(Handler->GetMediaTypeByIndex(Index, Listed.put()), S_OK);
                GUID Subtype = GUID_NULL;
                UINT32 ListedWidth = 0, ListedHeight = 0, Numerator = 0, Denominator = 0;
                Listed->GetGUID(MF_MT_SUBTYPE, &Subtype);
                MFGetAttributeSize(Listed.get(), MF_MT_FRAME_SIZE, &ListedWidth, &ListedHeight);
                MFGetAttributeRatio(Listed.get(), MF_MT_FRAME_RATE, &Numerator, &Denominator);
                if(Subtype == Choice.Subtype && ListedWidth == Choice.Width && ListedHeight == Choice.Height && Numerator == Choice.Rate * Denominator)
                {
                    ASSERT_EQ(Handler->SetCurrentMediaType(Listed.get()), S_OK);
                    m_Height = Choice.Height;
                    return;
                }
            }
            FAIL() << "no listed type " << Choice.Width << "x" << Choice.Height << "@" << Choice.Rate;
        }

        // A copy of the small listed type at 160x90, offered through the source's private
        // attribute for tests, as the current type.
        void ChooseTiny()
        {
            ASSERT_NO_FATAL_FAILURE(Choose(SmallType));
            ComPtr<IMFMediaTypeHandler> Handler;
            ASSERT_NO_FATAL_FAILURE(FirstStreamHandler(m_Presentation.get(), Handler));
            ComPtr<IMFMediaType> Current, Tiny;
            ASSERT_EQ(Handler->GetCurrentMediaType(Current.put()), S_OK);
            ASSERT_EQ(MFCreateMediaType(Tiny.put()), S_OK);
            ASSERT_EQ(Current->CopyAllItems(Tiny.get()), S_OK);
            ASSERT_EQ(MFSetAttributeSize(Tiny.get(), MF_MT_FRAME_SIZE, 160, 90), S_OK);
            ASSERT_EQ(m_Source.as<IMFAttributes>()->SetUnknown(AdditionalMediaTypeAttribute, Tiny.get()), S_OK);
            ASSERT_EQ(Handler->SetCurrentMediaType(Tiny.get()), S_OK);
            m_Height = 90;
        }

        // The next source event of Type, others skipped.
        void ExpectSourceEvent(MediaEventType Type)
        {
            for(;;)
            {
                ReceivedEvent Event;
                ASSERT_EQ(NextEvent(m_Source.get(), Event), S_OK) << "waiting for source event " << Type;
                ASSERT_NE(Event.Type, MEError) << "MEError 0x" << std::hex << Event.Status;
                if(Event.Type == MENewStream)
                {
                    m_Stream = Event.Object.as<IMFMediaStream>();
                    // Checked where it is used: a stream without it fails those cases only.
                    m_Stream2 = Event.Object.try_as<IMFMediaStream2>();
                }
                if(Event.Type == Type)
                {
                    EXPECT_EQ(Event.Status, S_OK) << "source event " << Type;
                    return;
                }
            }
        }

        void Start(const PROPVARIANT& At, bool Settle = true)
        {
            ASSERT_EQ(m_Source->Start(m_Presentation.get(), &GUID_NULL, &At), S_OK);
            if(Settle)
                ExpectSourceEvent(MESourceStarted);
        }
        void Start() { Start(EmptyPosition()); }
        // A position whose frame is due Ahead from now on the source's clock.
        PROPVARIANT Ahead(std::chrono::milliseconds Distance) const
        {
            return Position(MFGetSystemTime() - m_OriginLowerBound + Distance.count() * Millisecond);
        }

        HRESULT Request() { return m_Stream->RequestSample(SourceClient::MakeToken(m_NextToken++, &m_TokensAlive).get()); }

        // The next stream event that is a sample, the others skipped (a stop's, a start's);
        // null when none comes within Timeout.
        ComPtr<IMFSample> NextSample(std::chrono::milliseconds Timeout = std::chrono::seconds(10))
        {
            const auto Deadline = std::chrono::steady_clock::now() + Timeout;
            for(;;)
            {
                const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
                ReceivedEvent Event;
                if(Left.count() <= 0 || NextEvent(m_Stream.get(), Event, Left) != S_OK)
                    return nullptr;
                if(Event.Type == MEMediaSample)
                    return Event.Object.as<IMFSample>();
            }
        }

        // Reads the stream's events until one of Type; the samples before it are dropped.
        void SkipStreamEventsUntil(MediaEventType Type)
        {
            for(;;)
            {
                ReceivedEvent Event;
                ASSERT_EQ(NextEvent(m_Stream.get(), Event), S_OK) << "waiting for stream event " << Type;
                if(Event.Type == Type)
                    return;
            }
        }

        // Nothing at all on either queue for While.
        void ExpectQuiet(std::chrono::milliseconds While)
        {
            ReceivedEvent Event;
            EXPECT_EQ(NextEvent(m_Stream.get(), Event, While), MF_E_NO_EVENTS_AVAILABLE) << "stream event " << Event.Type;
            EXPECT_EQ(NextEvent(m_Source.get(), Event, std::chrono::milliseconds(1)), MF_E_NO_EVENTS_AVAILABLE) << "source event " << Event.Type;
        }

        std::unique_ptr<Watchdog> m_Bound;
        LONGLONG m_OriginLowerBound = 0;
        Graphics m_Graphics;
        ComPtr<IMFMediaSourceEx> m_Source;
        ComPtr<IMFPresentationDescriptor> m_Presentation;
        ComPtr<IMFMediaStream> m_Stream;
        ComPtr<IMFMediaStream2> m_Stream2;
        UINT32 m_Height = 720;
        uint64_t m_NextToken = 0;
        std::atomic<long> m_TokensAlive { 0 };
    };

    // Stopped while its requests wait on a timer, given another type and started at a later
    // position: the stream serves the new type when its frames fall due (the old timer fires as
    // a stale wake-up, and the new frames arm a timer of their own).
    TEST_P(StreamLifecycleTest, RestartWithAnotherTypeServesAfterATimerWasPending)
    {
        Start(Ahead(std::chrono::milliseconds(600)));
        for(int Index = 0; Index < 8; ++Index)
            ASSERT_EQ(Request(), S_OK);
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectSourceEvent(MESourceStopped);
        SkipStreamEventsUntil(MEStreamStopped);
        Choose(SmallType);
        Start(Ahead(std::chrono::milliseconds(1500)));
        for(int Index = 0; Index < 3; ++Index)
        {
            ASSERT_EQ(Request(), S_OK);
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample) << "no sample " << Index << " after the restart";
            EXPECT_EQ(WidthOf(Sample.get(), m_Height), SmallType.Width);
        }
    }

    // Stopped while the client holds every sample and more requests wait for one: after another
    // type and a start the stream serves again; once shut down, the stream goes (no wait on the
    // replaced pool keeps it).
    TEST_P(StreamLifecycleTest, RestartWithAnotherTypeServesWhileTheClientHoldsEverySample)
    {
        DebugOutputCapture Capture;
        Start();
        std::vector<ComPtr<IMFSample>> Held;
        for(int Index = 0; Index < 10; ++Index)
            ASSERT_EQ(Request(), S_OK);
        // The stream has eight samples: the ninth and tenth requests wait for one to come back.
        for(int Index = 0; Index < 8; ++Index)
        {
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample) << "sample " << Index;
            Held.push_back(std::move(Sample));
        }
        EXPECT_FALSE(NextSample(std::chrono::milliseconds(300))) << "a ninth sample while eight are held";
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectSourceEvent(MESourceStopped);
        SkipStreamEventsUntil(MEStreamStopped);
        Choose(SmallType);
        Start();
        // The new samples, all held again: the next request waits for one of them, and the one
        // given back is taken.
        std::vector<ComPtr<IMFSample>> HeldAgain;
        for(int Index = 0; Index < 10; ++Index)
            ASSERT_EQ(Request(), S_OK);
        for(int Index = 0; Index < 8; ++Index)
        {
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample) << "no sample " << Index << " after the restart";
            EXPECT_EQ(WidthOf(Sample.get(), m_Height), SmallType.Width);
            HeldAgain.push_back(std::move(Sample));
        }
        HeldAgain.erase(HeldAgain.begin());
        EXPECT_TRUE(NextSample()) << "a sample given back after the restart was never taken";
        HeldAgain.clear();
        Held.clear();
        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        m_Stream = nullptr;
        m_Stream2 = nullptr;
        m_Source = nullptr;
        EXPECT_TRUE(WaitUntil([&] { return !Capture.LinesContaining(L"VideoMediaSource::Stream::~Stream").empty(); }, std::chrono::seconds(5)))
            << "the stream outlived its shutdown";
    }

    // Requests, then at once a stop, another type and a start, round after round: every round's
    // start serves a sample.
    TEST_P(StreamLifecycleTest, HurriedRestartsWithAnotherTypeKeepServing)
    {
        Start();
        for(int Round = 0; Round < 20; ++Round)
        {
            SCOPED_TRACE(testing::Message() << "round " << Round);
            for(int Index = 0; Index < 3; ++Index)
                ASSERT_EQ(Request(), S_OK);
            ASSERT_EQ(m_Source->Stop(), S_OK);
            Choose(Round % 2 == 0 ? SmallType : DefaultType);
            Start(EmptyPosition(), false);
            ExpectSourceEvent(MESourceStopped);
            ExpectSourceEvent(MESourceStarted);
            SkipStreamEventsUntil(MEStreamStarted);
            ASSERT_EQ(Request(), S_OK);
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample) << "the stream stalled after the restart";
            EXPECT_EQ(WidthOf(Sample.get(), m_Height), Round % 2 == 0 ? SmallType.Width : DefaultType.Width);
        }
    }

    // After three idle seconds, stopped or paused, the next forty samples come at the frame rate
    // (not back to back to catch up with a grid that ran on), none stamped before the start, the
    // stamps rising.
    TEST_P(StreamLifecycleTest, FramesAfterAnIdleStretchComeAtTheFrameRate)
    {
        constexpr uint32_t Count = 40;
        constexpr uint32_t Window = 4;
        Start();
        for(const bool Stopping : { true, false })
        {
            SCOPED_TRACE(Stopping ? "stopped" : "paused");
            for(uint32_t Index = 0; Index < Window; ++Index)
                ASSERT_EQ(Request(), S_OK);
            for(uint32_t Index = 0; Index < 2; ++Index)
                ASSERT_TRUE(NextSample());
            if(Stopping)
            {
                ASSERT_EQ(m_Source->Stop(), S_OK);
                ExpectSourceEvent(MESourceStopped);
                SkipStreamEventsUntil(MEStreamStopped);
            }
            else
            {
                ASSERT_EQ(m_Source->Pause(), S_OK);
                ExpectSourceEvent(MESourcePaused);
                SkipStreamEventsUntil(MEStreamPaused);
            }
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const LONGLONG Started = MFGetSystemTime();
            Start();
            // Paused, the two undelivered requests are still there; stopped, they ended.
            uint32_t Pending = Stopping ? 0 : Window - 2;
            std::vector<LONGLONG> Stamps;
            while(Stamps.size() < Count)
            {
                while(Pending < Window && Stamps.size() + Pending < Count)
                {
                    ASSERT_EQ(Request(), S_OK);
                    ++Pending;
                }
                ComPtr<IMFSample> Sample = NextSample();
                ASSERT_TRUE(Sample) << "sample " << Stamps.size();
                --Pending;
                LONGLONG Time = 0;
                ASSERT_EQ(Sample->GetSampleTime(&Time), S_OK);
                EXPECT_GE(Time, Started) << "stamped before the start";
                if(!Stamps.empty())
                {
                    EXPECT_GT(Time, Stamps.back());
                }
                Stamps.push_back(Time);
            }
            // Forty frames at 25 fps span 39 frame durations; a catch-up would send them at once.
            const LONGLONG Span = Stamps.back() - Stamps.front();
            EXPECT_GE(Span, 39 * FrameDuration * 9 / 10) << "forty frames in " << Span / Millisecond << " ms";
        }
    }

    // The first start paces against the source's creation: the frames that fell due since then go
    // out as fast as they are drawn (tiny frames, quick to draw), so some frame k comes before the
    // start plus k frame durations, which a grid laid at the start would never allow. All are
    // asked for at once, so that a round trip per frame on a loaded machine cannot pace them.
    TEST_P(StreamLifecycleTest, TheFirstStartPacesFromTheSourcesCreation)
    {
        constexpr LONGLONG Period = 10'000'000 / 30;
        constexpr int Frames = 90;
        ChooseTiny();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const LONGLONG Started = MFGetSystemTime();
        Start();
        for(int Index = 0; Index < Frames; ++Index)
            ASSERT_EQ(Request(), S_OK);
        int Early = 0;
        for(int Index = 0; Index < Frames; ++Index)
        {
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample) << "sample " << Index;
            LONGLONG Time = 0;
            ASSERT_EQ(Sample->GetSampleTime(&Time), S_OK);
            EXPECT_GE(Time, m_OriginLowerBound + Index * Period) << "sample " << Index << " before its due time";
            if(Time < Started + Index * Period)
                ++Early;
        }
        EXPECT_GT(Early, 0) << "every frame waited for its place on a grid laid at the start";
    }

    // The stream's own state: set without any event on either queue; paused holds the requests,
    // running serves them, stopped ends them without a sample and refuses new ones; a state
    // outside the enumeration is refused; a start of the source runs the stream again.
    TEST_P(StreamLifecycleTest, StreamStateIsSetWithoutEvents)
    {
        Start();
        ASSERT_TRUE(m_Stream2) << "the stream in MENewStream answers no IMFMediaStream2";
        SkipStreamEventsUntil(MEStreamStarted);
        MF_STREAM_STATE State = MF_STREAM_STATE_STOPPED;
        ASSERT_EQ(m_Stream2->GetStreamState(&State), S_OK);
        EXPECT_EQ(State, MF_STREAM_STATE_RUNNING);
        EXPECT_EQ(m_Stream2->GetStreamState(nullptr), E_POINTER);
        EXPECT_EQ(m_Stream2->SetStreamState(static_cast<MF_STREAM_STATE>(3)), E_INVALIDARG);

        ASSERT_EQ(m_Stream2->SetStreamState(MF_STREAM_STATE_PAUSED), S_OK);
        ASSERT_EQ(m_Stream2->GetStreamState(&State), S_OK);
        EXPECT_EQ(State, MF_STREAM_STATE_PAUSED);
        for(int Index = 0; Index < 3; ++Index)
            ASSERT_EQ(Request(), S_OK);
        ExpectQuiet(std::chrono::milliseconds(400));

        ASSERT_EQ(m_Stream2->SetStreamState(MF_STREAM_STATE_RUNNING), S_OK);
        for(int Index = 0; Index < 3; ++Index)
        {
            ReceivedEvent Event;
            ASSERT_EQ(NextEvent(m_Stream.get(), Event), S_OK);
            EXPECT_EQ(Event.Type, MEMediaSample) << "running again gave event " << Event.Type;
        }

        Start(Ahead(std::chrono::seconds(60)));
        SkipStreamEventsUntil(MEStreamStarted);
        for(int Index = 0; Index < 3; ++Index)
            ASSERT_EQ(Request(), S_OK);
        ASSERT_EQ(m_Stream2->SetStreamState(MF_STREAM_STATE_STOPPED), S_OK);
        ASSERT_EQ(m_Stream2->GetStreamState(&State), S_OK);
        EXPECT_EQ(State, MF_STREAM_STATE_STOPPED);
        EXPECT_EQ(m_Stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
        EXPECT_TRUE(WaitUntil([&] { return m_TokensAlive == 0; }, std::chrono::seconds(2))) << "the ended requests kept their tokens";
        ExpectQuiet(std::chrono::milliseconds(300));

        Start();
        SkipStreamEventsUntil(MEStreamStarted);
        ASSERT_EQ(m_Stream2->GetStreamState(&State), S_OK);
        EXPECT_EQ(State, MF_STREAM_STATE_RUNNING);
        ASSERT_EQ(Request(), S_OK);
        EXPECT_TRUE(NextSample());
    }

    // The tokens of the requests a stop ends are released when the stop is carried out, not at
    // the next request or at shutdown.
    TEST_P(StreamLifecycleTest, TokensOfRequestsAStopEndsGoWithTheStop)
    {
        Start(Ahead(std::chrono::seconds(60)));
        for(int Index = 0; Index < 6; ++Index)
            ASSERT_EQ(Request(), S_OK);
        EXPECT_EQ(m_TokensAlive.load(), 6);
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectSourceEvent(MESourceStopped);
        EXPECT_TRUE(WaitUntil([&] { return m_TokensAlive == 0; }, std::chrono::seconds(2))) << m_TokensAlive << " tokens kept after the stop";
    }

    // A token whose release calls back into the stream: released by a stop, by a restart with
    // another type, and by a shutdown that comes while its frame is drawn; none of them is under
    // the stream's lock (the watchdog ends the test on a deadlock).
    TEST_P(StreamLifecycleTest, TokensThatCallBackAreNeverReleasedUnderTheLock)
    {
        Start(Ahead(std::chrono::seconds(60)));
        ASSERT_TRUE(m_Stream2) << "the stream answers no IMFMediaStream2";
        std::atomic<long> Alive { 0 };
        const auto RequestCallingBack = [&] { return m_Stream->RequestSample(AttachComPtr<IUnknown>(new CallingBackToken(m_Stream2.get(), &Alive)).get()); };
        for(int Index = 0; Index < 4; ++Index)
            ASSERT_EQ(RequestCallingBack(), S_OK);
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectSourceEvent(MESourceStopped);
        Choose(SmallType);
        Start(Ahead(std::chrono::seconds(60)));
        for(int Index = 0; Index < 4; ++Index)
            ASSERT_EQ(RequestCallingBack(), S_OK);
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectSourceEvent(MESourceStopped);
        Choose(DefaultType);
        Start();
        EXPECT_TRUE(WaitUntil([&] { return Alive == 0; }, std::chrono::seconds(2))) << Alive << " tokens kept";
        // Requests due at once, the source shut down while the first is drawn.
        for(int Index = 0; Index < 3; ++Index)
            ASSERT_EQ(RequestCallingBack(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        EXPECT_TRUE(WaitUntil([&] { return Alive == 0; }, std::chrono::seconds(5))) << Alive << " tokens kept after the shutdown";
    }

    // A client that asks without ever taking samples meets the bound: the request past it is
    // refused and nothing is queued for it; once the stream is stopped and started, requests
    // are taken again.
    TEST_P(StreamLifecycleTest, RequestsBeyondTheBoundAreRefused)
    {
        constexpr int Bound = 1024;
        Start(Ahead(std::chrono::seconds(600)));
        for(int Index = 0; Index < Bound; ++Index)
            ASSERT_EQ(Request(), S_OK) << "request " << Index;
        EXPECT_EQ(Request(), MF_E_SAMPLEALLOCATOR_EMPTY);
        EXPECT_EQ(m_TokensAlive.load(), Bound) << "the refused request's token was kept";
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectSourceEvent(MESourceStopped);
        Start();
        EXPECT_EQ(Request(), S_OK);
        EXPECT_TRUE(NextSample());
    }

    INSTANTIATE_TEST_SUITE_P(BothPaths, StreamLifecycleTest, testing::Bool(), PathName);

    class StreamDeviceTest : public StreamLifecycleTest
    {
    };

    // The pipeline replaces its manager's device while the stream runs: the samples move to the
    // new device without an error. Then, stopped, the source is given another manager: the start
    // after it (with the same type) serves samples on that manager's device.
    TEST_P(StreamDeviceTest, FollowsAReplacedDeviceAndANewManager)
    {
        Start();
        for(int Index = 0; Index < 3; ++Index)
        {
            ASSERT_EQ(Request(), S_OK);
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample);
            EXPECT_EQ(DeviceOf(Sample.get()), m_Graphics.Device);
        }
        Graphics Second = Graphics::Create();
        ASSERT_TRUE(Second.Device);
        ASSERT_EQ(m_Graphics.Manager->ResetDevice(Second.Device.get(), m_Graphics.ResetToken), S_OK);
        // Frames drawn before the change may still come on the first device; then only the second.
        int Moved = -1;
        for(int Index = 0; Index < 12; ++Index)
        {
            ASSERT_EQ(Request(), S_OK);
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample) << "sample " << Index << " after the device change";
            const ComPtr<ID3D11Device> Device = DeviceOf(Sample.get());
            if(Device == Second.Device && Moved < 0)
                Moved = Index;
            if(Moved >= 0)
            {
                EXPECT_EQ(Device, Second.Device) << "sample " << Index << " went back to the first device";
            }
        }
        EXPECT_GE(Moved, 0) << "the samples never moved to the new device";
        EXPECT_LE(Moved, 8) << "the samples moved late";

        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectSourceEvent(MESourceStopped);
        Graphics Third = Graphics::Create();
        ASSERT_TRUE(Third.Manager);
        ASSERT_EQ(m_Source->SetD3DManager(Third.Manager.get()), S_OK);
        Start();
        for(int Index = 0; Index < 3; ++Index)
        {
            ASSERT_EQ(Request(), S_OK);
            ComPtr<IMFSample> Sample = NextSample();
            ASSERT_TRUE(Sample);
            EXPECT_EQ(DeviceOf(Sample.get()), Third.Device) << "sample " << Index << " after the new manager";
        }
        ReceivedEvent Event;
        EXPECT_EQ(NextEvent(m_Source.get(), Event, std::chrono::milliseconds(100)), MF_E_NO_EVENTS_AVAILABLE) << "source event " << Event.Type;
    }

    // The pipeline's threads use the device the stream draws on: the stream turns its
    // multithread protection on when it takes the device.
    TEST_P(StreamDeviceTest, TurnsOnTheDevicesMultithreadProtection)
    {
        Graphics Unprotected = Graphics::Create();
        ASSERT_TRUE(Unprotected.Device);
        auto Protection = Unprotected.Device.as<ID3D10Multithread>();
        Protection->SetMultithreadProtected(FALSE);
        if(Protection->GetMultithreadProtected())
            GTEST_SKIP() << "the device's protection cannot be turned off here (Wine 8's device reports it on whatever is set)";
        ASSERT_EQ(m_Source->SetD3DManager(Unprotected.Manager.get()), S_OK);
        Start();
        ASSERT_EQ(Request(), S_OK);
        ComPtr<IMFSample> Sample = NextSample();
        ASSERT_TRUE(Sample);
        EXPECT_EQ(DeviceOf(Sample.get()), Unprotected.Device);
        EXPECT_TRUE(Protection->GetMultithreadProtected());
    }

    INSTANTIATE_TEST_SUITE_P(GpuPath, StreamDeviceTest, testing::Values(true), PathName);
}
