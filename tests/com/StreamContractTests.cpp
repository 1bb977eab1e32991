// What every client relies on when it pauses, stops or repositions the source while requests
// wait: a pause holds them until the next start, a stop ends them, a start with a position
// serves them at the new position, and after a start the stream serves every new request in
// order. Read from the stream's own events, in queue order.

#include "PlatformFixture.h"
#include "MediaSourceClient.h"
#include "SourceClient.h"
#include "Watchdog.h"

#include <memory>

using namespace SourceClient;
using MediaSourceClient::EmptyPosition;
using MediaSourceClient::Position;

namespace
{
    constexpr LONGLONG Millisecond = 10'000;
    // More than the stream's four resource sets and eight samples: a window that only goes out
    // if everything held by earlier requests came back.
    constexpr uint64_t FullWindow = 10;

    class StreamContractTest : public PlatformFixture, public testing::WithParamInterface<bool>
    {
    protected:
        void SetUp() override
        {
            m_Bound = std::make_unique<Watchdog>("the test", std::chrono::seconds(45));
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            try
            {
                m_Client = std::make_unique<Session>(GetParam());
                m_Client->Start();
            }
            catch(const std::exception& Failure)
            {
                FAIL() << Failure.what();
            }
            ASSERT_EQ(m_Client->Source->CreatePresentationDescriptor(m_Presentation.put()), S_OK);
        }

        void TearDown() override
        {
            m_Presentation = nullptr;
            {
                Watchdog Bound("the source's Shutdown", std::chrono::seconds(10));
                m_Client.reset();
            }
            PlatformFixture::TearDown();
            m_Bound.reset();
        }

        // A position whose frame falls due Ahead from now on the source's clock.
        PROPVARIANT Ahead(std::chrono::milliseconds Ahead) const
        {
            return Position(static_cast<LONGLONG>(MFGetSystemTime()) - m_Client->CreatedBefore + Ahead.count() * Millisecond);
        }

        // Asks for a start; with Settle, waits until the source has carried it out, so that
        // requests made afterwards take the new position.
        void Start(PROPVARIANT At, bool Settle = true)
        {
            ASSERT_EQ(m_Client->Source->Start(m_Presentation.get(), &GUID_NULL, &At), S_OK);
            if(Settle)
                ExpectSourceEvent(MESourceStarted);
        }

        void ExpectSourceEvent(MediaEventType Type)
        {
            ComPtr<IMFMediaEvent> Event;
            std::vector<MediaEventType> Skipped;
            ASSERT_EQ(WaitFor(m_Client->SourceEvents.get(), Type, Event, 5000, &Skipped), S_OK) << "no source event " << Type;
            HRESULT Status = E_FAIL;
            Event->GetStatus(&Status);
            EXPECT_EQ(Status, S_OK) << "source event " << Type;
            for(MediaEventType Other : Skipped)
                EXPECT_TRUE(Other == MEUpdatedStream || Other == MESourceStarted || Other == MESourceStopped || Other == MESourcePaused)
                    << "unexpected source event " << Other;
        }

        // Numbers of the requests, from 0 in the order they were made.
        uint64_t Request()
        {
            const uint64_t Number = m_Client->NextToken++;
            ComPtr<IUnknown> Token = MakeToken(Number);
            EXPECT_EQ(m_Client->Stream->RequestSample(Token.get()), S_OK) << "request " << Number;
            return Number;
        }
        uint64_t Request(uint64_t Count)
        {
            const uint64_t First = m_Client->NextToken;
            for(uint64_t Index = 0; Index < Count; ++Index)
                Request();
            return First;
        }

        // Takes the stream's events into m_Log until Done holds or Timeout has passed.
        template <typename Predicate>
        bool ReadUntil(Predicate&& Done, std::chrono::milliseconds Timeout)
        {
            const auto Deadline = std::chrono::steady_clock::now() + Timeout;
            while(!Done())
            {
                const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
                if(Left <= 0)
                    return Done();
                ComPtr<IMFMediaEvent> Event;
                LONGLONG Arrival = 0;
                if(m_Client->StreamEvents->Next(Event, static_cast<DWORD>(Left), &Arrival) == S_OK)
                    m_Log.push_back(Record(Event.get(), Arrival));
            }
            return true;
        }
        // Reads for While and no more.
        void ReadFor(std::chrono::milliseconds While)
        {
            ReadUntil([] { return false; }, While);
        }
        // Reads until the sample of request Number has come.
        bool ReadUntilDelivered(uint64_t Number, std::chrono::milliseconds Timeout = std::chrono::seconds(5))
        {
            return ReadUntil([&] { return !m_Log.empty() && m_Log.back().Type == MEMediaSample && m_Log.back().Sample.Token >= Number; }, Timeout);
        }

        // The logged samples from log position From on.
        std::vector<Delivered> SamplesFrom(size_t From = 0) const
        {
            std::vector<Delivered> Result;
            for(size_t Index = From; Index < m_Log.size(); ++Index)
                if(m_Log[Index].Type == MEMediaSample)
                    Result.push_back(m_Log[Index].Sample);
            return Result;
        }

        // The types of the logged events other than samples, in order.
        std::vector<MediaEventType> ControlEvents() const
        {
            std::vector<MediaEventType> Result;
            for(const StreamRecord& Item : m_Log)
                if(Item.Type != MEMediaSample)
                    Result.push_back(Item.Type);
            return Result;
        }

        // What holds for the whole log: every event succeeded, no sample while held, each
        // request at most once and in order, stamps rising strictly.
        void ExpectContractKept() const
        {
            for(size_t Index : SamplesWhileHeld(m_Log))
                ADD_FAILURE() << "sample of request " << m_Log[Index].Sample.Token << " after the stream was paused or stopped";
            uint64_t LastToken = 0;
            LONGLONG LastTime = 0;
            bool First = true;
            for(const StreamRecord& Item : m_Log)
            {
                EXPECT_EQ(Item.Status, S_OK) << "stream event " << Item.Type;
                if(Item.Type != MEMediaSample)
                    continue;
                if(!First)
                {
                    EXPECT_GT(Item.Sample.Token, LastToken) << "request delivered twice or out of order";
                    EXPECT_GT(Item.Sample.SampleTime, LastTime) << "request " << Item.Sample.Token;
                }
                First = false;
                LastToken = Item.Sample.Token;
                LastTime = Item.Sample.SampleTime;
            }
        }

        // Requests First to First + Count - 1 and only those were delivered in Samples, in order.
        static void ExpectExactly(const std::vector<Delivered>& Samples, uint64_t First, uint64_t Count)
        {
            ASSERT_EQ(Samples.size(), Count);
            for(uint64_t Index = 0; Index < Count; ++Index)
                EXPECT_EQ(Samples[Index].Token, First + Index);
        }

        // After the latest start, a full window of new requests comes back whole and in order.
        void ExpectFullWindowServed()
        {
            const size_t From = m_Log.size();
            const uint64_t First = Request(FullWindow);
            EXPECT_TRUE(ReadUntilDelivered(First + FullWindow - 1)) << "the stream stopped serving new requests";
            ExpectExactly(SamplesFrom(From), First, FullWindow);
        }

        std::unique_ptr<Watchdog> m_Bound;
        std::unique_ptr<Session> m_Client;
        ComPtr<IMFPresentationDescriptor> m_Presentation;
        std::vector<StreamRecord> m_Log;
    };

    // Stop and start back to back while requests wait for their frames: none of them goes out,
    // nothing between MEStreamStopped and MEStreamStarted, and new requests are served in full.
    TEST_P(StreamContractTest, QuickRestartEndsTheWaitingRequestsAndServesNewOnes)
    {
        Start(Ahead(std::chrono::milliseconds(700)));
        const uint64_t First = Request(6);
        ASSERT_EQ(m_Client->Source->Stop(), S_OK);
        Start(EmptyPosition(), false);
        ExpectSourceEvent(MESourceStopped);
        ExpectSourceEvent(MESourceStarted);
        // Well past the frames the waiting requests were due at.
        ReadFor(std::chrono::milliseconds(1000));
        EXPECT_EQ(ControlEvents(), (std::vector<MediaEventType> { MEStreamStarted, MEStreamStopped, MEStreamStarted }));
        for(const Delivered& Sample : SamplesFrom())
            EXPECT_FALSE(Sample.Token >= First && Sample.Token < First + 6) << "request " << Sample.Token << " pending at the stop was served";
        ExpectFullWindowServed();
        ExpectContractKept();
    }

    // Requests waiting at a pause, and one made while paused, stay held past their due time and
    // are all served once, in order, after the next start (with and without a position).
    TEST_P(StreamContractTest, PauseHoldsRequestsUntilTheNextStart)
    {
        for(const bool Positioned : { false, true })
        {
            SCOPED_TRACE(Positioned ? "restart at a position" : "restart where it was");
            Start(Ahead(std::chrono::milliseconds(300)));
            const uint64_t First = Request(4);
            ASSERT_EQ(m_Client->Source->Pause(), S_OK);
            ExpectSourceEvent(MESourcePaused);
            Request();
            const size_t AtPause = m_Log.size();
            // Past the frames they wait for: none may go out (the scan of the log tells).
            ReadFor(std::chrono::milliseconds(700));
            Start(Positioned ? Position(0) : EmptyPosition());
            EXPECT_TRUE(ReadUntilDelivered(First + 4)) << "held requests not served after the start";
            const std::vector<Delivered> Served = SamplesFrom(AtPause);
            ExpectExactly(Served, First, 5);
            if(Positioned && !Served.empty())
            {
                EXPECT_TRUE(Served.front().Discontinuity) << "the first request after a start at 0 is served as frame 0";
            }
            ExpectFullWindowServed();
        }
        ExpectContractKept();
    }

    // A start with a position while started: requests waiting for far frames are served at the
    // new position at once; requests in flight during a second repositioning all go out, in
    // order; new requests follow.
    TEST_P(StreamContractTest, StartWithAPositionWhileStartedServesTheRequestsInFlight)
    {
        // The far frames are a minute away: whatever the machine's load, a request served within
        // the wait below was served at the new position, and its stamp says so too.
        Start(Ahead(std::chrono::seconds(60)));
        const LONGLONG FarDue = static_cast<LONGLONG>(MFGetSystemTime()) + 60'000 * Millisecond;
        const uint64_t First = Request(3);
        const size_t Before = m_Log.size();
        Start(Position(0));
        EXPECT_TRUE(ReadUntilDelivered(First + 2, std::chrono::seconds(15))) << "waiting requests were not served at the new position";
        std::vector<Delivered> Served = SamplesFrom(Before);
        ExpectExactly(Served, First, 3);
        if(!Served.empty())
        {
            EXPECT_TRUE(Served.front().Discontinuity) << "the first request after a start at 0 is served as frame 0";
            EXPECT_LT(Served.back().SampleTime, FarDue) << "served at the old position";
        }

        const size_t InFlight = m_Log.size();
        const uint64_t Next = Request(6);
        Start(Ahead(std::chrono::milliseconds(200)), false);
        ExpectSourceEvent(MESourceStarted);
        EXPECT_TRUE(ReadUntilDelivered(Next + 5)) << "requests in flight at the start were lost";
        ExpectExactly(SamplesFrom(InFlight), Next, 6);
        ExpectFullWindowServed();
        EXPECT_EQ(ControlEvents(), (std::vector<MediaEventType> { MEStreamStarted, MEStreamStarted, MEStreamStarted }));
        ExpectContractKept();
    }

    INSTANTIATE_TEST_SUITE_P(Paths, StreamContractTest, testing::Bool(), MediaSourceClient::PathName);
}
