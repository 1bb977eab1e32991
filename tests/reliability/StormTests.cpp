// Several client threads call the control, request, event and rate methods at random for a
// bounded time, then the source is shut down: no call may block beyond a bounded wait, every
// event queue ends answering MF_E_SHUTDOWN, and source and stream are destroyed.

#include "ReliabilityFixture.h"

#include <mferror.h>

#include <cstdio>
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
                Client->Start();
                // The storm reads events itself.
                Client->SourceEvents = nullptr;
                Client->StreamEvents = nullptr;
                ComPtr<IMFMediaSource> Source = Client->Source;
                ComPtr<IMFMediaStream> Stream = Client->Stream;
                ComPtr<IMFPresentationDescriptor> Presentation;
                ASSERT_EQ(Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
                auto RateControl = Source.as<IMFRateControl>();

                std::atomic<bool> Stop { false };
                std::atomic<uint64_t> Calls { 0 };
                std::atomic<uint64_t> Samples { 0 };
                std::atomic<uint64_t> Unexpected { 0 };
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
                                Position.hVal.QuadPart = static_cast<LONGLONG>(Pick(Random)) * 400'000;
                                Result = Source->Start(Presentation.get(), &GUID_NULL, &Position);
                                break;
                            case 2: Result = Source->Stop(); break;
                            case 3: Result = Source->Pause(); break;
                            case 4: Result = Stream->RequestSample(nullptr); break;
                            case 5: Result = Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()); break;
                            case 6:
                                Result = Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put());
                                if(Event)
                                {
                                    MediaEventType Type = MEUnknown;
                                    Event->GetType(&Type);
                                    if(Type == MEMediaSample)
                                        ++Samples;
                                }
                                break;
                            default: Result = RateControl->SetRate(FALSE, static_cast<float>(Pick(Random)) / 25.0f); break;
                            }
                            Clocks[Index].Since = 0;
                            ++Calls;
                            // Every answer must be one of the documented ones.
                            if(FAILED(Result) && Result != MF_E_NO_EVENTS_AVAILABLE && Result != MF_E_MEDIA_SOURCE_WRONGSTATE
                               && Result != MF_E_SHUTDOWN && Result != MF_E_MULTIPLE_SUBSCRIBERS
                               // Stop and Pause after a stop step post to no queue and pass the platform's answer on.
                               && Result != MF_E_INVALID_WORKQUEUE)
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
                printf("[ storm ] %s: %d threads, %lld s, %llu calls, %llu samples seen\n", Gpu ? "GPU" : "memory", ThreadCount,
                       static_cast<long long>(StormTime.count()), static_cast<unsigned long long>(Calls.load()),
                       static_cast<unsigned long long>(Samples.load()));

                ASSERT_EQ(Source->Shutdown(), S_OK);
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
