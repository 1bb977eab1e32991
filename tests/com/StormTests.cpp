// Several client threads call the control, request, event and rate methods at random for a
// bounded time. No call may block beyond a bounded wait; the stream's events, read in queue
// order, show no sample while paused or stopped, every request at most once and in order, and
// no request lost that no stop ended; after a last start a full window of requests is served;
// then the source shuts down promptly, every event queue ends answering MF_E_SHUTDOWN, and
// source and stream are destroyed.

#include "ReliabilityFixture.h"
#include "Watchdog.h"

#include <mferror.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

using namespace SourceClient;

namespace
{
    constexpr int ThreadCount = 6;
    constexpr auto StormTime = std::chrono::seconds(8);
    // Longest a single call may take: a composition holds the lock for one frame, a control
    // step for a preparation; far below this unless something waits for ever.
    constexpr auto CallBound = std::chrono::seconds(15);
    // The last start's position: one no storm thread uses, so its MEStreamStarted is known.
    constexpr LONGLONG LastStartPosition = 5'000;
    // More than the stream's resource sets and samples together.
    constexpr uint64_t FinalWindow = 10;

    // A request the stream accepted, and when (after RequestSample returned).
    struct Accepted
    {
        uint64_t Number;
        LONGLONG Time;
    };

    // Each storm thread publishes when its current call began (0 while between calls).
    struct CallClock
    {
        std::atomic<int64_t> Since { 0 };
        std::atomic<int> Method { -1 };
    };

    int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    const char* const MethodNames[] = { "Start", "Start(VT_I8)", "Stop", "Pause", "RequestSample", "GetEvent(source)",
                                        "GetEvent(stream)", "SetRate" };

    class Storm : public ReliabilityFixture
    {
    };

    TEST_F(Storm, RandomCallsFromManyThreadsNeverBlockAndEndShutDown)
    {
        for(const bool Gpu : { false, true })
        {
            SCOPED_TRACE(Gpu ? "GPU path" : "memory path");
            DebugOutputCapture Capture;
            const SourceClient::ProcessFigures Before = SourceClient::ProcessFigures::Now();
            {
                auto Client = std::make_unique<Session>(Gpu);
                // Small frames falling due at a high rate: whenever the source runs, requests
                // are served at once, so deliveries race the control calls throughout.
                // The storm reads the stream's events itself, one thread at a time so that
                // their queue order is kept; the source's pump stays subscribed and collects
                // the source's events (the storm's own source reads then meet a subscriber).
                Client->Start(1000, 1, 160, 90, false);
                ComPtr<IMFMediaSource> Source = Client->Source;
                ComPtr<IMFMediaStream> Stream = Client->Stream;
                ComPtr<IMFPresentationDescriptor> Presentation;
                ASSERT_EQ(Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
                auto RateControl = Source.as<IMFRateControl>();

                std::atomic<bool> Stop { false };
                std::atomic<uint64_t> Calls { 0 };
                std::atomic<uint64_t> Unexpected { 0 };
                // Numbers are given and requests made under one lock, so numbers follow the
                // order in which the stream took the requests.
                std::mutex RequestLock;
                uint64_t NextNumber = 0;
                std::vector<Accepted> AcceptedRequests;
                std::mutex ReadLock;
                std::vector<StreamRecord> Log;
                auto ReadStream = [&](ComPtr<IMFMediaEvent>& Event) {
                    std::lock_guard Lock(ReadLock);
                    const HRESULT Result = Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put());
                    if(SUCCEEDED(Result))
                        Log.push_back(Record(Event.get(), MFGetSystemTime()));
                    return Result;
                };
                auto RequestNext = [&] {
                    std::lock_guard Lock(RequestLock);
                    const uint64_t Number = NextNumber++;
                    // Read before the call: a stop whose event the client read before this moment
                    // ran before the request, whatever the thread does after the call returns.
                    const LONGLONG Called = MFGetSystemTime();
                    const HRESULT Result = Stream->RequestSample(MakeToken(Number).get());
                    if(SUCCEEDED(Result))
                        AcceptedRequests.push_back({ Number, Called });
                    return Result;
                };
                CallClock Clocks[ThreadCount];
                std::vector<std::thread> Threads;
                for(int Index = 0; Index < ThreadCount; ++Index)
                    Threads.emplace_back([&, Index] {
                        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                        std::mt19937 Random(static_cast<unsigned>(1234 + Index));
                        std::uniform_int_distribution<int> Pick(0, 99);
                        while(!Stop)
                        {
                            const int Roll = Pick(Random);
                            // Requests and event reads dominate, as in a pipeline.
                            const int Method = Roll < 4 ? 0 : Roll < 6 ? 1 : Roll < 9 ? 2 : Roll < 12 ? 3 : Roll < 45 ? 4 : Roll < 60 ? 5
                                             : Roll < 95 ? 6 : 7;
                            Clocks[Index].Method = Method;
                            Clocks[Index].Since = Now();
                            HRESULT Result = S_OK;
                            PROPVARIANT Position;
                            PropVariantInit(&Position);
                            ComPtr<IMFMediaEvent> Event;
                            switch(Method)
                            {
                            case 0: Result = Source->Start(Presentation.get(), &GUID_NULL, &Position); break;
                            case 1:
                                Position.vt = VT_I8;
                                // One of the first hundred frames at 1,000 fps: already due.
                                Position.hVal.QuadPart = static_cast<LONGLONG>(Pick(Random)) * 10'000;
                                Result = Source->Start(Presentation.get(), &GUID_NULL, &Position);
                                break;
                            case 2: Result = Source->Stop(); break;
                            case 3: Result = Source->Pause(); break;
                            case 4: Result = RequestNext(); break;
                            case 5: Result = Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()); break;
                            case 6: Result = ReadStream(Event); break;
                            default: Result = RateControl->SetRate(FALSE, static_cast<float>(Pick(Random)) / 25.0f); break;
                            }
                            Clocks[Index].Since = 0;
                            ++Calls;
                            // Every answer must be one of the documented ones.
                            if(FAILED(Result) && Result != MF_E_NO_EVENTS_AVAILABLE && Result != MF_E_MEDIA_SOURCE_WRONGSTATE
                               && Result != MF_E_SHUTDOWN && Result != MF_E_MULTIPLE_SUBSCRIBERS
                               // A pause while the last control request was a stop has nothing to pause.
                               && !(Method == 3 && Result == MF_E_INVALID_STATE_TRANSITION)
                               // A request beyond the stream's bound on outstanding ones.
                               && !(Method == 4 && Result == MF_E_SAMPLEALLOCATOR_EMPTY))
                            {
                                ++Unexpected;
                                fprintf(stderr, "%s answered 0x%08X\n", MethodNames[Method], static_cast<unsigned>(Result));
                            }
                        }
                        CoUninitialize();
                    });

                // The watchdog: a call that outlives the bound is a deadlock; report it and end
                // the process rather than let the suite hang.
                const auto End = std::chrono::steady_clock::now() + StormTime;
                while(std::chrono::steady_clock::now() < End)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    for(int Index = 0; Index < ThreadCount; ++Index)
                    {
                        const int64_t Since = Clocks[Index].Since;
                        if(Since && Now() - Since > std::chrono::duration_cast<std::chrono::steady_clock::duration>(CallBound).count())
                        {
                            fprintf(stderr, "deadlock: thread %d stuck in %s\n", Index, MethodNames[Clocks[Index].Method.load()]);
                            fflush(stderr);
                            TerminateProcess(GetCurrentProcess(), 3);
                        }
                    }
                }
                Stop = true;
                const auto JoinDeadline = std::chrono::steady_clock::now() + CallBound;
                for(int Index = 0; Index < ThreadCount; ++Index)
                    while(Clocks[Index].Since && std::chrono::steady_clock::now() < JoinDeadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                for(std::thread& Thread : Threads)
                    Thread.join();
                EXPECT_EQ(Unexpected.load(), 0u);
                EXPECT_GT(Calls.load(), 1000u) << "the storm made too few calls to mean anything";

                // A last start, carried out after every storm call (one serial queue, in call
                // order); requests made once its MEStreamStarted is read can meet no stop.
                {
                    PROPVARIANT Last;
                    PropVariantInit(&Last);
                    Last.vt = VT_I8;
                    Last.hVal.QuadPart = LastStartPosition;
                    ASSERT_EQ(Source->Start(Presentation.get(), &GUID_NULL, &Last), S_OK);
                }
                auto ReadUntil = [&](auto&& Done) {
                    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while(!Done() && std::chrono::steady_clock::now() < Deadline)
                    {
                        ComPtr<IMFMediaEvent> Event;
                        if(FAILED(ReadStream(Event)))
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    return Done();
                };
                ASSERT_TRUE(ReadUntil([&] {
                    return !Log.empty() && Log.back().Type == MEStreamStarted && Log.back().Position == LastStartPosition;
                })) << "the last start did not reach the stream";
                const uint64_t FinalFirst = NextNumber;
                for(uint64_t Index = 0; Index < FinalWindow; ++Index)
                    EXPECT_EQ(RequestNext(), S_OK);
                const size_t FinalFrom = Log.size();
                EXPECT_TRUE(ReadUntil([&] { return !Log.empty() && Log.back().Type == MEMediaSample && Log.back().Sample.Token >= FinalFirst + FinalWindow - 1; }))
                    << "the stream serves no full window after the storm";

                // The stream's events, in queue order, against what was asked.
                for(size_t Index : SamplesWhileHeld(Log))
                    ADD_FAILURE() << "sample of request " << Log[Index].Sample.Token << " after MEStreamPaused or MEStreamStopped";
                std::vector<uint64_t> Order;
                LONGLONG LastStopSeen = 0;
                for(const StreamRecord& Item : Log)
                {
                    if(Item.Type == MEStreamStopped)
                        LastStopSeen = Item.Sample.ArrivalTime;
                    if(Item.Type == MEMediaSample)
                        Order.push_back(Item.Sample.Token);
                }
                for(size_t Index = 1; Index < Order.size(); ++Index)
                    EXPECT_GT(Order[Index], Order[Index - 1]) << "request delivered twice or out of order";
                // Held requests of the storm may still go out after FinalFrom, before these.
                std::vector<uint64_t> FinalOrder;
                LONGLONG FinalTime = 0;
                for(size_t Index = FinalFrom; Index < Log.size(); ++Index)
                    if(Log[Index].Type == MEMediaSample && Log[Index].Sample.Token >= FinalFirst)
                    {
                        FinalOrder.push_back(Log[Index].Sample.Token);
                        EXPECT_GT(Log[Index].Sample.SampleTime, FinalTime) << "times after the last start must rise strictly";
                        FinalTime = Log[Index].Sample.SampleTime;
                    }
                std::vector<uint64_t> FinalExpected;
                for(uint64_t Index = 0; Index < FinalWindow; ++Index)
                    FinalExpected.push_back(FinalFirst + Index);
                EXPECT_EQ(FinalOrder, FinalExpected);
                // A request accepted after the client had read the last MEStreamStopped was
                // pending at no stop: it must have gone out, or failed with MEError.
                uint64_t Lost = 0;
                std::vector<uint64_t> Delivered = Order;
                std::sort(Delivered.begin(), Delivered.end());
                for(const Accepted& Request : AcceptedRequests)
                    if(Request.Time > LastStopSeen && !std::binary_search(Delivered.begin(), Delivered.end(), Request.Number))
                        ++Lost;
                uint64_t Errors = 0;
                for(ComPtr<IMFMediaEvent> Event; Client->SourceEvents->Next(Event, 0) == S_OK;)
                {
                    MediaEventType Type = MEUnknown;
                    Event->GetType(&Type);
                    Errors += Type == MEError;
                }
                EXPECT_LE(Lost, Errors) << "requests lost with no stop to end them";
                printf("[ storm ] %s: %d threads, %lld s, %llu calls, %zu requests accepted, %zu samples seen, %llu lost after the last stop, %llu MEError\n",
                       Gpu ? "GPU" : "memory", ThreadCount, static_cast<long long>(StormTime.count()), static_cast<unsigned long long>(Calls.load()),
                       AcceptedRequests.size(), Order.size(), static_cast<unsigned long long>(Lost), static_cast<unsigned long long>(Errors));

                {
                    // Shutdown waits for nothing: a hang here ends the program with a report.
                    Watchdog Bound("Shutdown after the storm", std::chrono::seconds(5));
                    ASSERT_EQ(Source->Shutdown(), S_OK);
                }
                ComPtr<IMFMediaEvent> Event;
                // Events queued before the shutdown may still be read; then the queues answer
                // MF_E_SHUTDOWN, and keep doing so.
                for(IMFMediaEventGenerator* Generator : { static_cast<IMFMediaEventGenerator*>(Source.get()),
                                                          static_cast<IMFMediaEventGenerator*>(Stream.get()) })
                {
                    HRESULT Result = S_OK;
                    for(int Read = 0; Read < 100000 && Result == S_OK; ++Read)
                        Result = Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put());
                    EXPECT_EQ(Result, MF_E_SHUTDOWN);
                    EXPECT_EQ(Generator->GetEvent(0, Event.put()), MF_E_SHUTDOWN) << "a blocking read after shutdown returns";
                }
                EXPECT_EQ(Stream->RequestSample(nullptr), MF_E_SHUTDOWN);
                EXPECT_EQ(Source->Shutdown(), MF_E_SHUTDOWN);
                Event = nullptr;
                RateControl = nullptr;
                Presentation = nullptr;
                Stream = nullptr;
                Source = nullptr;
                Client.reset();
            }
            // Compositions still parked when the source shut down let it go when they run.
            EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::~VideoMediaSource", 1, std::chrono::seconds(10)));
            EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::Stream::~Stream", 1, std::chrono::seconds(10)));
            if(!PlatformKeepsSerialItems())
            {
                EXPECT_EQ(CanUnloadSoon(), S_OK);
            }
            const SourceClient::ProcessFigures After = SourceClient::ProcessFigures::Now();
            // The device of the GPU path and its threads are gone again; a few platform handles
            // (work queue threads) may stay.
            EXPECT_LT(static_cast<long>(After.Handles) - static_cast<long>(Before.Handles), 40) << "handles left behind";
        }
    }
}
