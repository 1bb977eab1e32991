// The source played by the platform's Media Session into a sample grabber that ignores the
// presentation clock: start, pause, start, stop, start, close. The grabber sees frames while the
// session runs and none that the source made while it was held.

#include "Common/ComObject.h"
#include "PlatformClientFixture.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace PlatformClients;
using MediaSourceClient::NextEvent;
using MediaSourceClient::ReceivedEvent;

namespace
{
    // Frames the grabber receives, with the moment each arrived on the clock that stamps them.
    class Grabber final : public ComObjectT<Grabber, IMFSampleGrabberSinkCallback, QiAlias<IMFClockStateSink, IMFSampleGrabberSinkCallback>>
    {
    public:
        struct Frame
        {
            LONGLONG Arrival = 0;
            LONGLONG Time = 0;
            DWORD Size = 0;
        };

        HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG Time, LONGLONG, const BYTE*, DWORD Size) override
        {
            const LONGLONG Arrival = MFGetSystemTime();
            {
                std::lock_guard Lock(m_Mutex);
                m_Frames.push_back({ Arrival, Time, Size });
            }
            m_Changed.notify_all();
            return S_OK;
        }

        // Waits at most Timeout until Count frames have arrived after Since; whether they did.
        bool WaitForFramesAfter(LONGLONG Since, size_t Count, std::chrono::milliseconds Timeout = std::chrono::seconds(5))
        {
            std::unique_lock Lock(m_Mutex);
            return m_Changed.wait_for(Lock, Timeout, [&] {
                return static_cast<size_t>(std::count_if(m_Frames.begin(), m_Frames.end(), [&](const Frame& Item) { return Item.Arrival > Since; }))
                    >= Count;
            });
        }
        std::vector<Frame> Frames()
        {
            std::lock_guard Lock(m_Mutex);
            return m_Frames;
        }

    private:
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        std::vector<Frame> m_Frames;
    };

    class MediaSessionTest : public PlatformClientTest
    {
    protected:
        void TearDown() override
        {
            if(m_Session)
            {
                Watchdog Bound("the session's Shutdown", std::chrono::seconds(10));
                m_Session->Shutdown();
                m_Session = nullptr;
            }
            // The grabber is this program's one counted object here, and Wine's session keeps it
            // referenced past its Shutdown: the object count is not this test's to check.
            m_Grabber = nullptr;
            SkipObjectCount();
            PlatformClientTest::TearDown();
        }

        // Source stream 0 into the grabber, without a clock.
        void BuildSession()
        {
            ComPtr<IMFPresentationDescriptor> Presentation;
            ASSERT_EQ(m_Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
            BOOL Selected = FALSE;
            ComPtr<IMFStreamDescriptor> Stream;
            ASSERT_EQ(Presentation->GetStreamDescriptorByIndex(0, &Selected, Stream.put()), S_OK);
            ComPtr<IMFMediaTypeHandler> Handler;
            ASSERT_EQ(Stream->GetMediaTypeHandler(Handler.put()), S_OK);
            ComPtr<IMFMediaType> Type;
            ASSERT_EQ(Handler->GetCurrentMediaType(Type.put()), S_OK);

            m_Grabber = MakeComObject<Grabber>();
            ComPtr<IMFActivate> Sink;
            ASSERT_EQ(MFCreateSampleGrabberSinkActivate(Type.get(), m_Grabber.get(), Sink.put()), S_OK);
            // A clocked grabber presents on a clock from 0: samples stamped with the system
            // clock would never come due.
            ASSERT_EQ(Sink->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE), S_OK);

            ComPtr<IMFTopology> Topology;
            ASSERT_EQ(MFCreateTopology(Topology.put()), S_OK);
            ComPtr<IMFTopologyNode> SourceNode, OutputNode;
            ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, SourceNode.put()), S_OK);
            ASSERT_EQ(SourceNode->SetUnknown(MF_TOPONODE_SOURCE, m_Source.get()), S_OK);
            ASSERT_EQ(SourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, Presentation.get()), S_OK);
            ASSERT_EQ(SourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, Stream.get()), S_OK);
            ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, OutputNode.put()), S_OK);
            ASSERT_EQ(OutputNode->SetObject(Sink.get()), S_OK);
            ASSERT_EQ(Topology->AddNode(SourceNode.get()), S_OK);
            ASSERT_EQ(Topology->AddNode(OutputNode.get()), S_OK);
            ASSERT_EQ(SourceNode->ConnectOutput(0, OutputNode.get(), 0), S_OK);

            ASSERT_EQ(MFCreateMediaSession(nullptr, m_Session.put()), S_OK);
            ASSERT_EQ(m_Session->SetTopology(0, Topology.get()), S_OK);
        }

        // Reads session events until Type (a failed status or MEError ends the wait); the system
        // time at which the client saw it, 0 when it did not come within Timeout.
        LONGLONG WaitForSession(MediaEventType Type, std::chrono::milliseconds Timeout = std::chrono::seconds(5))
        {
            const auto Deadline = std::chrono::steady_clock::now() + Timeout;
            for(;;)
            {
                const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
                ReceivedEvent Event;
                const HRESULT Result = NextEvent(m_Session.get(), Event, std::max(Left, std::chrono::milliseconds(0)));
                if(FAILED(Result))
                {
                    ADD_FAILURE() << "no session event " << Type << ": 0x" << std::hex << Result;
                    return 0;
                }
                const LONGLONG Seen = MFGetSystemTime();
                if(Event.Type == MEError || FAILED(Event.Status))
                {
                    ADD_FAILURE() << "session event " << Event.Type << " with status 0x" << std::hex << Event.Status << " while waiting for " << Type;
                    return 0;
                }
                if(Event.Type == Type)
                    return Seen;
            }
        }

        LONGLONG StartSession()
        {
            PROPVARIANT Empty = MediaSourceClient::EmptyPosition();
            EXPECT_EQ(m_Session->Start(&GUID_NULL, &Empty), S_OK);
            return WaitForSession(MESessionStarted);
        }

        ComPtr<IMFMediaSession> m_Session;
        ComPtr<Grabber> m_Grabber;
    };

    // A window in which the session held the source: from the moment the client saw the
    // session's paused or stopped event to the moment it asked for the next start.
    struct HeldWindow
    {
        const char* Name;
        LONGLONG Seen = 0;
        LONGLONG Restarted = 0;
    };

    // Why the check below is sound. The session reports MESessionPaused (MESessionStopped) only
    // after the source has reported MESourcePaused (MESourceStopped), which the source's pause
    // (stop) step queues after MEStreamPaused (MEStreamStopped) on the stream. The source stamps
    // each sample with the system clock when it composes it, and composes before it delivers.
    // So a sample stamped after the client saw the session's event was composed, and delivered,
    // after the stream's event; if the grabber had it before the next start was asked for, the
    // source delivered it while held. A sample stamped earlier may have been delivered before
    // the pause and buffered by the session; it counts only towards the figures printed.
    TEST_P(MediaSessionTest, GrabberSeesNothingMadeWhileThePipelineIsPausedOrStopped)
    {
        BuildSession();
        ASSERT_TRUE(m_Session);
        constexpr size_t PerRun = 8;
        constexpr auto Held = std::chrono::milliseconds(500);

        const LONGLONG Started = StartSession();
        ASSERT_NE(Started, 0);
        EXPECT_TRUE(m_Grabber->WaitForFramesAfter(Started, PerRun)) << "no frames after the first start";

        HeldWindow Paused { "paused" };
        ASSERT_EQ(m_Session->Pause(), S_OK);
        Paused.Seen = WaitForSession(MESessionPaused);
        ASSERT_NE(Paused.Seen, 0);
        std::this_thread::sleep_for(Held);
        Paused.Restarted = MFGetSystemTime();
        const LONGLONG Resumed = StartSession();
        ASSERT_NE(Resumed, 0);
        EXPECT_TRUE(m_Grabber->WaitForFramesAfter(Resumed, PerRun)) << "no frames after the start that ends the pause";

        HeldWindow Stopped { "stopped" };
        ASSERT_EQ(m_Session->Stop(), S_OK);
        Stopped.Seen = WaitForSession(MESessionStopped);
        ASSERT_NE(Stopped.Seen, 0);
        std::this_thread::sleep_for(Held);
        Stopped.Restarted = MFGetSystemTime();
        const LONGLONG Restarted = StartSession();
        ASSERT_NE(Restarted, 0);
        EXPECT_TRUE(m_Grabber->WaitForFramesAfter(Restarted, PerRun)) << "no frames after the start that ends the stop";

        ASSERT_EQ(m_Session->Close(), S_OK);
        EXPECT_NE(WaitForSession(MESessionClosed), 0);

        const std::vector<Grabber::Frame> Frames = m_Grabber->Frames();
        LONGLONG Previous = 0;
        for(size_t Index = 0; Index < Frames.size(); ++Index)
        {
            const Grabber::Frame& Frame = Frames[Index];
            SCOPED_TRACE(testing::Message() << "frame " << Index);
            EXPECT_EQ(Frame.Size, FrameBytes);
            EXPECT_GT(Frame.Time, Previous) << "times must rise strictly";
            Previous = Frame.Time;
            // The check's premise: the times the grabber sees are the source's stamps.
            EXPECT_GE(Frame.Time, m_CreatedBefore);
            EXPECT_LE(Frame.Time, Frame.Arrival);
        }
        for(const HeldWindow& Window : { Paused, Stopped })
        {
            size_t Arrived = 0, MadeWhileHeld = 0;
            for(const Grabber::Frame& Frame : Frames)
            {
                if(Frame.Arrival <= Window.Seen || Frame.Arrival >= Window.Restarted)
                    continue;
                ++Arrived;
                if(Frame.Time > Window.Seen)
                {
                    ++MadeWhileHeld;
                    ADD_FAILURE() << "frame stamped " << (Frame.Time - Window.Seen) / 10'000 << " ms after the session reported " << Window.Name
                                  << " arrived before the next start";
                }
            }
            std::printf("[ session ] %s: %zu frames arrived while %s, %zu of them made after it was reported\n", GetParam() ? "GPU" : "memory",
                        Arrived, Window.Name, MadeWhileHeld);
        }
    }

    INSTANTIATE_TEST_SUITE_P(Paths, MediaSessionTest, testing::Bool(), MediaSourceClient::PathName);
}
