// Frames as the pipeline receives them from the registered media source: requested, paced,
// drawn on a real Direct3D 11 device or into memory, delivered in request order, ended at the
// duration, and gone with the source.

#include "PlatformFixture.h"
#include "DebugOutput.h"
#include "FramePicture.h"
#include "MediaSourceClient.h"
#include "SamplePixels.h"
#include "SourceClient.h"
#include "VideoMediaSource/MediaSourceAttributes.h"

#include <d3d10.h>
#include <d3d11.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

using namespace MediaSourceClient;

namespace
{
    constexpr UINT32 Width = MediaSourceIdentity::FrameWidth;
    constexpr UINT32 Height = MediaSourceIdentity::FrameHeight;
    constexpr LONGLONG FrameDuration = 400'000;

    // The picture against what frame Index must show, judged by the stand-in's checker: the box
    // where the index puts it, black around it, the three lines of text inside it with the
    // caption last (which tells an upright picture from a flipped one).
    void ExpectFrame(const FramePixels& Frame, uint32_t Index)
    {
        SCOPED_TRACE(testing::Message() << "frame " << Index);
        for(const std::string& Deviation :
            CheckFramePicture(Frame, Index, MediaSourceIdentity::FrameRateNumerator, MediaSourceIdentity::FrameRateDenominator))
            ADD_FAILURE() << Deviation;
    }

    class StreamingTest : public PlatformFixture
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            // The factory stamps the source's live time origin while it makes the source.
            m_OriginLowerBound = MFGetSystemTime();
            ASSERT_EQ(CoCreateInstance(MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFMediaSourceEx), m_Source.put_void()), S_OK);
        }

        void TearDown() override
        {
            if(m_Source)
                m_Source->Shutdown();
            m_Source = nullptr;
            m_Stream = nullptr;
            m_DeviceManager = nullptr;
            m_Context = nullptr;
            m_Device = nullptr;
            PlatformFixture::TearDown();
        }

        // The GPU path: a hardware device with BGRA support behind a DXGI device manager.
        void UseDevice()
        {
            const D3D_FEATURE_LEVEL Levels[] { D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0 };
            ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, Levels, 3, D3D11_SDK_VERSION,
                                        m_Device.put(), nullptr, m_Context.put()),
                      S_OK);
            m_Device.as<ID3D10Multithread>()->SetMultithreadProtected(TRUE);
            UINT ResetToken = 0;
            ASSERT_EQ(MFCreateDXGIDeviceManager(&ResetToken, m_DeviceManager.put()), S_OK);
            ASSERT_EQ(m_DeviceManager->ResetDevice(m_Device.get(), ResetToken), S_OK);
            ASSERT_EQ(m_Source->SetD3DManager(m_DeviceManager.get()), S_OK);
        }

        // Starts the source (with Duration on the descriptor when given) and keeps the stream.
        void Start(std::optional<UINT64> Duration = std::nullopt)
        {
            ComPtr<IMFPresentationDescriptor> Descriptor;
            ASSERT_EQ(m_Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
            if(Duration)
            {
                ASSERT_EQ(Descriptor->SetUINT64(MF_PD_DURATION, *Duration), S_OK);
            }
            PROPVARIANT Empty;
            PropVariantInit(&Empty);
            ASSERT_EQ(m_Source->Start(Descriptor.get(), &GUID_NULL, &Empty), S_OK);
            std::vector<ReceivedEvent> Events;
            ExpectEvents(m_Source.get(), { { MENewStream, S_OK, VT_UNKNOWN }, { MESourceStarted, S_OK, VT_EMPTY } }, &Events);
            ASSERT_EQ(Events.size(), 2u);
            m_Stream = Events[0].Object.as<IMFMediaStream>();
            ExpectEvents(m_Stream.get(), { { MEStreamStarted, S_OK, VT_EMPTY } });
        }

        // A request whose token carries the index it should come back with.
        void Request()
        {
            const ComPtr<IUnknown> Item = SourceClient::MakeToken(m_Requested++, &m_TokensAlive);
            EXPECT_EQ(m_Stream->RequestSample(Item.get()), S_OK);
        }

        // The next sample event's sample; null (and a failure) when something else comes.
        ComPtr<IMFSample> Receive()
        {
            ReceivedEvent Event;
            EXPECT_EQ(NextEvent(m_Stream.get(), Event), S_OK) << "waiting for sample " << m_Received;
            EXPECT_EQ(Event.Type, MEMediaSample);
            EXPECT_EQ(Event.Status, S_OK);
            if(Event.Type != MEMediaSample || !Event.Object)
                return nullptr;
            return Event.Object.as<IMFSample>();
        }

        // What every delivered sample carries, k-th in delivery order.
        void ExpectStamps(IMFSample* Sample, uint32_t Index)
        {
            SCOPED_TRACE(testing::Message() << "sample " << Index);
            ComPtr<IUnknown> Carried;
            ASSERT_EQ(Sample->GetUnknown(MFSampleExtension_Token, __uuidof(IUnknown), Carried.put_void()), S_OK);
            EXPECT_EQ(SourceClient::TokenNumber(Carried.get()), Index) << "delivered out of request order";
            LONGLONG Time = 0, Duration = 0;
            ASSERT_EQ(Sample->GetSampleTime(&Time), S_OK);
            ASSERT_EQ(Sample->GetSampleDuration(&Duration), S_OK);
            EXPECT_EQ(Duration, FrameDuration);
            // Composed no earlier than its due time on the platform clock, and not in the future.
            EXPECT_GE(Time, m_OriginLowerBound + static_cast<LONGLONG>(Index) * FrameDuration);
            EXPECT_LE(Time, MFGetSystemTime());
            UINT32 Value = 0;
            EXPECT_EQ(Sample->GetUINT32(MFSampleExtension_CleanPoint, &Value), S_OK);
            EXPECT_EQ(Value, 1u);
            const HRESULT Discontinuity = Sample->GetUINT32(MFSampleExtension_Discontinuity, &Value);
            if(Index == 0)
                EXPECT_TRUE(SUCCEEDED(Discontinuity) && Value == 1);
            else
                EXPECT_EQ(Discontinuity, MF_E_ATTRIBUTENOTFOUND);
        }

        FramePixels ReadTexture(IMFSample* Sample) { return ReadSamplePixels(Sample, m_Device.get(), Width, Height); }
        FramePixels ReadMemory(IMFSample* Sample) { return ReadSamplePixels(Sample, nullptr, Width, Height); }

        // Keeps Outstanding requests open while samples 0 to Last arrive; checks every stamp
        // and hands the pictures of Checked to Check.
        template <typename CheckFunction>
        void Stream(uint32_t Last, uint32_t Outstanding, const std::vector<uint32_t>& Checked, CheckFunction&& Check)
        {
            while(m_Requested < Outstanding)
                Request();
            for(m_Received = 0; m_Received <= Last; ++m_Received)
            {
                ComPtr<IMFSample> Sample = Receive();
                ASSERT_TRUE(Sample);
                ExpectStamps(Sample.get(), m_Received);
                if(std::find(Checked.begin(), Checked.end(), m_Received) != Checked.end())
                    Check(Sample.get(), m_Received);
                if(m_Requested <= Last)
                    Request();
            }
        }

        LONGLONG m_OriginLowerBound = 0;
        uint32_t m_Requested = 0;
        uint32_t m_Received = 0;
        std::atomic<long> m_TokensAlive { 0 };
        ComPtr<IMFMediaSourceEx> m_Source;
        ComPtr<IMFMediaStream> m_Stream;
        ComPtr<ID3D11Device> m_Device;
        ComPtr<ID3D11DeviceContext> m_Context;
        ComPtr<IMFDXGIDeviceManager> m_DeviceManager;
    };

    // The GPU path: ten requests open against four resource sets, samples in request order,
    // each paced, the box where the index puts it and the text inside it.
    TEST_F(StreamingTest, GpuPathDeliversPacedFramesInRequestOrder)
    {
        UseDevice();
        Start();
        ASSERT_TRUE(m_Stream);
        Stream(75, 10, { 0, 25, 75 }, [this](IMFSample* Sample, uint32_t Index) {
            const FramePixels Frame = ReadTexture(Sample);
            ASSERT_FALSE(Frame.Pixels.empty());
            ExpectFrame(Frame, Index);
        });
    }

    // The memory path: the same frames, bottom-up in one buffer of width x height x 4 bytes.
    TEST_F(StreamingTest, MemoryPathDeliversBottomUpFrames)
    {
        Start();
        ASSERT_TRUE(m_Stream);
        Stream(75, 6, { 0, 25, 75 }, [this](IMFSample* Sample, uint32_t Index) {
            const FramePixels Frame = ReadMemory(Sample);
            ASSERT_FALSE(Frame.Pixels.empty());
            ExpectFrame(Frame, Index);
        });
    }

    // With every sample of the path held (the allocator's eight, or the memory pool's eight),
    // the next request waits for one to come back, then continues in order; no sample a
    // consumer still holds is handed out again or drawn over.
    class HeldSamplesTest : public StreamingTest, public testing::WithParamInterface<bool>
    {
    };

    TEST_P(HeldSamplesTest, RequestsWaitForASampleTheConsumerGivesBack)
    {
        const bool OnDevice = GetParam();
        if(OnDevice)
            UseDevice();
        Start();
        ASSERT_TRUE(m_Stream);
        const auto Read = [&](IMFSample* Sample) { return OnDevice ? ReadTexture(Sample) : ReadMemory(Sample); };
        struct Kept
        {
            ComPtr<IMFSample> Sample;
            std::vector<uint32_t> Pixels;  // as delivered
        };
        std::deque<Kept> Held;
        for(uint32_t Index = 0; Index < 8; ++Index)
            Request();
        for(m_Received = 0; m_Received < 8; ++m_Received)
        {
            ComPtr<IMFSample> Sample = Receive();
            ASSERT_TRUE(Sample);
            ExpectStamps(Sample.get(), m_Received);
            Held.push_back({ Sample, Read(Sample.get()).Pixels });
        }
        Request();
        Request();
        // Well past the due time of sample 8, nothing may have come.
        while(MFGetSystemTime() < m_OriginLowerBound + 9 * FrameDuration + 2'000'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ReceivedEvent Early;
        EXPECT_EQ(NextEvent(m_Stream.get(), Early, std::chrono::milliseconds(0)), MF_E_NO_EVENTS_AVAILABLE) << "event " << Early.Type;
        Held.pop_front();
        for(; m_Received < 10; ++m_Received)
        {
            ComPtr<IMFSample> Sample = Receive();
            ASSERT_TRUE(Sample);
            ExpectStamps(Sample.get(), m_Received);
            for(const Kept& Item : Held)
                EXPECT_NE(Item.Sample.get(), Sample.get()) << "sample " << m_Received << " is one the consumer still holds";
            Held.pop_front();
        }
        // Samples 3 to 7, held throughout, still show what they showed when delivered.
        for(size_t Position = 0; Position < Held.size(); ++Position)
            EXPECT_TRUE(Read(Held[Position].Sample.get()).Pixels == Held[Position].Pixels) << "held sample " << Position + 3 << " was drawn over";
    }

    INSTANTIATE_TEST_SUITE_P(Paths, HeldSamplesTest, testing::Bool(),
                             [](const testing::TestParamInfo<bool>& Info) { return std::string(Info.param ? "Gpu" : "Memory"); });

    // A duration of 2 s: samples 0 to 49, then the end of the stream and of the presentation;
    // later requests are accepted and produce nothing, until a new start.
    TEST_F(StreamingTest, OutputEndsAtTheDurationAndResumesWithANewStart)
    {
        DebugOutputCapture Capture;
        Start(20'000'000);
        ASSERT_TRUE(m_Stream);
        Stream(49, 8, {}, [](IMFSample*, uint32_t) {});
        Request();  // frame 50: the end
        ExpectEvents(m_Stream.get(), { { MEEndOfStream, S_OK, VT_EMPTY } });
        ExpectEvents(m_Source.get(), { { MEEndOfPresentation, S_OK, VT_EMPTY } });
        // Once the end went out, a request is refused and nothing is queued for it.
        const ComPtr<IUnknown> Late = SourceClient::MakeToken(m_Requested, &m_TokensAlive);
        EXPECT_EQ(m_Stream->RequestSample(Late.get()), MF_E_END_OF_STREAM);
        ReceivedEvent Extra;
        EXPECT_EQ(NextEvent(m_Stream.get(), Extra, std::chrono::milliseconds(300)), MF_E_NO_EVENTS_AVAILABLE) << "event " << Extra.Type;

        const auto Marked = Capture.LinesContaining(L"m_SampleIndex 50, m_SampleTime ");
        ASSERT_EQ(Marked.size(), 2u);
        EXPECT_EQ(TraceTag(Marked[0]), L"VideoMediaSource::Stream::ComposeSampleInvoke");
        EXPECT_TRUE(TraceMessage(Marked[0]).ends_with(L", m_EndOfStream 1\n")) << TraceMessage(Marked[0]);
        EXPECT_EQ(TraceTag(Marked[1]), L"VideoMediaSource::Stream::QueueOutput");
        EXPECT_TRUE(TraceMessage(Marked[1]).ends_with(L", m_EndOfStream 2\n")) << TraceMessage(Marked[1]);

        ComPtr<IMFPresentationDescriptor> Descriptor;
        ASSERT_EQ(m_Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
        PROPVARIANT Zero = Position(0);
        ASSERT_EQ(m_Source->Start(Descriptor.get(), &GUID_NULL, &Zero), S_OK);
        ExpectEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN }, { MESourceStarted, S_OK, VT_I8 } });
        ExpectEvents(m_Stream.get(), { { MEStreamStarted, S_OK, VT_I8 } });
        m_Requested = 0;
        m_Received = 0;
        Request();
        ComPtr<IMFSample> Again = Receive();
        ASSERT_TRUE(Again);
        ExpectStamps(Again.get(), 0);
    }

    // Shutdown while requests wait on timers and on a resource set: nothing further arrives,
    // the waits let go of what they hold, and the stream and source go with the last release.
    TEST_F(StreamingTest, ShutdownReleasesParkedRequests)
    {
        DebugOutputCapture Capture;
        UseDevice();
        Start();
        ASSERT_TRUE(m_Stream);
        for(uint32_t Index = 0; Index < 12; ++Index)
            Request();
        // By the time sample 1 comes, the later requests have reached the stream and wait on
        // their timers or for a set. (Requests still queued on a serial work queue when the
        // source shuts down stay with a platform that keeps such items.)
        for(m_Received = 0; m_Received < 2; ++m_Received)
        {
            ComPtr<IMFSample> Sample = Receive();
            ASSERT_TRUE(Sample);
            ExpectStamps(Sample.get(), m_Received);
        }
        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        EXPECT_EQ(m_Stream->RequestSample(nullptr), MF_E_SHUTDOWN);
        ComPtr<IMFMediaEvent> Event;
        EXPECT_EQ(m_Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()), MF_E_SHUTDOWN);
        // Samples find their way back to the allocator on platform threads.
        EXPECT_TRUE(WaitUntil([this] { return m_TokensAlive == 0; })) << m_TokensAlive << " requests still held";
        m_Source = nullptr;
        m_Stream = nullptr;
        EXPECT_TRUE(WaitUntil([&] { return !Capture.LinesContaining(L"VideoMediaSource::~VideoMediaSource").empty(); }));
        EXPECT_TRUE(WaitUntil([&] { return !Capture.LinesContaining(L"VideoMediaSource::Stream::~Stream").empty(); }));
        // Past every due time of the cancelled requests, nothing ran into the gone source: no
        // line of the source, its stream or their event generators after their destructors.
        const size_t LinesBefore = Capture.Lines().size();
        while(MFGetSystemTime() < m_OriginLowerBound + 13 * FrameDuration)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto Lines = Capture.Lines();
        for(size_t Index = LinesBefore; Index < Lines.size(); ++Index)
            EXPECT_EQ(Lines[Index].find(L"VideoMediaSource"), std::wstring::npos) << "after the source was gone: " << Lines[Index];
        if(!PlatformKeepsSerialItems())
        {
            EXPECT_TRUE(WaitUntil([] { return CanUnloadNow() == S_OK; }));
        }
    }

    // A request whose drawing fails (as on a lost device): MEError with its HRESULT on the
    // source's queue, no sample for it, and the requests behind it delivered in order.
    TEST_F(StreamingTest, AFailedCompositionIsReportedAndTheStreamGoesOn)
    {
        constexpr HRESULT DeviceRemoved = static_cast<HRESULT>(0x887A0005);
        for(const bool OnDevice : { false, true })
        {
            SCOPED_TRACE(OnDevice ? "GPU path" : "memory path");
            if(OnDevice)
            {
                TearDown();
                SetUp();
                UseDevice();
            }
            ASSERT_EQ(m_Source.as<IMFAttributes>()->SetUINT64(ComposeFaultAttribute, (UINT64 { 2 } << 32) | static_cast<UINT32>(DeviceRemoved)), S_OK);
            Start();
            ASSERT_TRUE(m_Stream);
            m_Requested = 0;
            for(int Index = 0; Index < 6; ++Index)
                Request();
            std::vector<uint32_t> Delivered;
            for(int Index = 0; Index < 5; ++Index)
            {
                ReceivedEvent Event;
                ASSERT_EQ(NextEvent(m_Stream.get(), Event), S_OK) << "the stream stalled after " << Delivered.size() << " samples";
                ASSERT_EQ(Event.Type, MEMediaSample);
                ComPtr<IUnknown> Carried;
                ASSERT_EQ(Event.Object.as<IMFSample>()->GetUnknown(MFSampleExtension_Token, __uuidof(IUnknown), Carried.put_void()), S_OK);
                Delivered.push_back(SourceClient::TokenNumber(Carried.get()));
            }
            EXPECT_EQ(Delivered, (std::vector<uint32_t> { 0, 1, 3, 4, 5 }));
            ExpectEvents(m_Source.get(), { { MEError, DeviceRemoved, VT_EMPTY } });
            // Pooled GPU samples keep their last token until they are handed out again.
            ASSERT_EQ(m_Source->Shutdown(), S_OK);
            EXPECT_TRUE(WaitUntil([this] { return m_TokensAlive == 0; })) << m_TokensAlive << " tokens still held";
        }
    }

    // At the end of the output, a start without a position continues past the end: the next
    // request carries the end again instead of stalling; a start at 0 brings samples back.
    TEST_F(StreamingTest, RestartWithoutPositionAfterTheEndEndsAgain)
    {
        Start(2'000'000);  // five frames
        ASSERT_TRUE(m_Stream);
        for(int Index = 0; Index < 8; ++Index)
            Request();
        for(m_Received = 0; m_Received < 5; ++m_Received)
        {
            ComPtr<IMFSample> Sample = Receive();
            ASSERT_TRUE(Sample);
            ExpectStamps(Sample.get(), m_Received);
        }
        ExpectEvents(m_Stream.get(), { { MEEndOfStream, S_OK, VT_EMPTY } });
        ExpectEvents(m_Source.get(), { { MEEndOfPresentation, S_OK, VT_EMPTY } });

        ComPtr<IMFPresentationDescriptor> Descriptor;
        ASSERT_EQ(m_Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
        ASSERT_EQ(Descriptor->SetUINT64(MF_PD_DURATION, 2'000'000), S_OK);
        PROPVARIANT Empty;
        PropVariantInit(&Empty);
        ASSERT_EQ(m_Source->Start(Descriptor.get(), &GUID_NULL, &Empty), S_OK);
        ExpectEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN }, { MESourceStarted, S_OK, VT_EMPTY } });
        Request();
        ExpectEvents(m_Stream.get(), { { MEStreamStarted, S_OK, VT_EMPTY }, { MEEndOfStream, S_OK, VT_EMPTY } });
        ExpectEvents(m_Source.get(), { { MEEndOfPresentation, S_OK, VT_EMPTY } });

        PROPVARIANT Zero = Position(0);
        ASSERT_EQ(m_Source->Start(Descriptor.get(), &GUID_NULL, &Zero), S_OK);
        ExpectEvents(m_Stream.get(), { { MEStreamStarted, S_OK, VT_I8 } });
        m_Requested = 0;
        m_Received = 0;
        Request();
        ComPtr<IMFSample> Again = Receive();
        ASSERT_TRUE(Again);
        ExpectStamps(Again.get(), 0);
    }
}
