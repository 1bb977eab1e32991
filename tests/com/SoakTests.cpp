// Long runs at catch-up speed and consumers that misbehave: every request delivered once and in
// order, no growth of handles or private bytes beyond the platform's own kept work items, and
// the source and stream gone after Shutdown and release.

#include "ReliabilityFixture.h"

#include "Common/AsyncCallback.h"
#include "PlatformProbes.h"

#include <mferror.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace SourceClient;

namespace
{
    // The soak runs on the memory path at a small frame size with a frame rate so high that every
    // frame is due at once: it is about the frame path's bookkeeping over many frames, and the
    // memory path's pooled samples and their buffers are what could leak there; drawing a full-size
    // frame costs 15-20 ms under software OpenGL and would fit only a tenth of the frames.
    constexpr UINT32 SoakWidth = 160;
    constexpr UINT32 SoakHeight = 90;
    constexpr UINT32 CatchUpRate = 1'000'000;
    constexpr uint32_t SoakFrames = 20'000;
    constexpr uint32_t EarlyCheckpoint = 2'000;

    // Private bytes that the platform keeps for the platform work of one delivered frame on the
    // memory path, done without the source: a sample with a frame-sized memory buffer, one
    // MEMediaSample event queued and read through BeginGetEvent as the client reads it, and one
    // item posted to a serial work queue with an attribute store as its state (what the source
    // posts per request).
    double PlatformBytesPerFrame(uint32_t Frames, uint32_t Width, uint32_t Height)
    {
        DWORD Queue = 0;
        ComPtr<IMFMediaEventQueue> Events;
        if(FAILED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &Queue)) || FAILED(MFCreateEventQueue(Events.put())))
            return 0;
        static PlatformProbes::NoCallback Callback;
        Callback.Ran = 0;
        // Each event read asks for the next, as the client's pump does, until the queue shuts down.
        // The handler owns what it uses: the read that shutdown answers may run after this returns.
        // Each event is read before the next is queued, as the source's samples go out one by one:
        // a backlog of queued samples would hold their buffers and swell the heap.
        auto Read = std::make_shared<std::atomic<uint32_t>>(0);
        auto Arrived = std::make_shared<UniqueEvent>(UniqueEvent::Create(UniqueEvent::Kind::AutoReset));
        auto Reader = MakeComObject<MF::AsyncCallback>();
        Reader->SetHandler([Events, Read, Arrived](MF::AsyncCallback* Self, IMFAsyncResult* Result) {
            ComPtr<IMFMediaEvent> Event;
            if(SUCCEEDED(Events->EndGetEvent(Result, Event.put())))
            {
                ++*Read;
                Event = nullptr;
                Events->BeginGetEvent(Self, nullptr);
                Arrived->SetEvent();
            }
        });
        if(FAILED(Events->BeginGetEvent(Reader.get(), nullptr)))
            return 0;
        const ProcessFigures Before = ProcessFigures::Now();
        for(uint32_t Index = 0; Index < Frames; ++Index)
        {
            ComPtr<IMFSample> Sample;
            ComPtr<IMFMediaBuffer> Buffer;
            MFCreateSample(Sample.put());
            MFCreateMemoryBuffer(Width * Height * 4, Buffer.put());
            Sample->AddBuffer(Buffer.get());
            PROPVARIANT Value;
            PropVariantInit(&Value);
            Value.vt = VT_UNKNOWN;
            Value.punkVal = Sample.get();
            Events->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &Value);
            WaitForSingleObject(Arrived->get(), 10'000);
            ComPtr<IMFAttributes> State;
            MFCreateAttributes(State.put(), 1);
            MFPutWorkItem2(Queue, 0, &Callback, State.get());
        }
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while((Callback.Ran < Frames || *Read < Frames) && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const ProcessFigures After = ProcessFigures::Now();
        Events->Shutdown();
        Reader->SetHandler([](MF::AsyncCallback*, IMFAsyncResult*) {});
        MFUnlockWorkQueue(Queue);
        return static_cast<double>(static_cast<int64_t>(After.PrivateBytes) - static_cast<int64_t>(Before.PrivateBytes)) / Frames;
    }

    class Soak : public ReliabilityFixture
    {
    };

    TEST_F(Soak, TwentyThousandFramesInOrderWithoutGrowth)
    {
        DebugOutputCapture Capture;
        ProcessFigures Early, Late;
        const auto Begin = std::chrono::steady_clock::now();
        uint32_t Delivered = 0, OutOfOrder = 0, Discontinuities = 0;
        {
            Session Client(false);
            Client.Start(CatchUpRate, 1, SoakWidth, SoakHeight);
            // Two requests at a time never wait for a resource set (there are four), so no
            // request parks on an event: Wine keeps about 16.5 KB for every waiting work item
            // even after it has fired, a platform cost that would swamp the system's own here.
            const HRESULT Status = Client.Run(SoakFrames, 2, [&](const SourceClient::Delivered& Item, IMFSample*) {
                if(Item.Token != Delivered)
                    ++OutOfOrder;
                if(Item.Discontinuity)
                    ++Discontinuities;
                ++Delivered;
                if(Delivered == EarlyCheckpoint)
                    Early = ProcessFigures::Now();
                if(Delivered == SoakFrames)
                    Late = ProcessFigures::Now();
            });
            ASSERT_EQ(Status, S_OK) << "after " << Delivered << " frames";
            Client.Shutdown();
        }
        const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
        EXPECT_EQ(Delivered, SoakFrames);
        EXPECT_EQ(OutOfOrder, 0u);
        EXPECT_EQ(Discontinuities, 1u) << "only index 0 starts a discontinuity";

        // Wine keeps every item posted to a serial work queue (the source posts one per request)
        // and more of the platform work of each frame; that floor is measured here, in the same
        // process, for the same number of frames.
        const uint32_t Between = SoakFrames - EarlyCheckpoint;
        const double PlatformPerItem = PlatformKeepsSerialItems() ? std::max(0.0, PlatformBytesPerFrame(Between, SoakWidth, SoakHeight)) : 0.0;
        const double Growth = static_cast<double>(static_cast<int64_t>(Late.PrivateBytes) - static_cast<int64_t>(Early.PrivateBytes));
        const double Own = Growth - PlatformPerItem * Between;
        printf("[ soak ] %u frames of %ux%u in %.1f s; private bytes %+.0f KB between frames %u and %u, platform's own floor "
               "%.0f B per frame (%.0f KB), the system's own %+.0f KB; handles %lu -> %lu\n",
               Delivered, SoakWidth, SoakHeight, Seconds, Growth / 1024, EarlyCheckpoint, SoakFrames, PlatformPerItem,
               PlatformPerItem * Between / 1024, Own / 1024, Early.Handles, Late.Handles);
        // About 200 B per frame beyond the platform's floor is still unexplained under Wine; a
        // kilobyte per frame still catches any leaked frame object (a sample with its buffer,
        // a request, a resource set, a ticket).
        EXPECT_LT(Own, 1024.0 * Between) << "the system's own memory grew";
        EXPECT_LE(static_cast<long>(Late.Handles) - static_cast<long>(Early.Handles), 8) << "handles grew";

        EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::~VideoMediaSource", 1));
        EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::Stream::~Stream", 1));
        if(!PlatformKeepsSerialItems())
        {
            EXPECT_EQ(CanUnloadSoon(), S_OK);
        }
    }

    class ConsumerFaults : public ReliabilityFixture
    {
    protected:
        // Takes Count MEMediaSample events and keeps their samples, in order of arrival.
        static std::vector<ComPtr<IMFSample>> TakeSamples(Session& Client, uint32_t Count, std::vector<uint64_t>& Tokens)
        {
            std::vector<ComPtr<IMFSample>> Samples;
            for(uint32_t Index = 0; Index < Count; ++Index)
            {
                ComPtr<IMFMediaEvent> Event;
                if(FAILED(WaitFor(Client.StreamEvents.get(), MEMediaSample, Event, 10000)))
                    break;
                ComPtr<IMFSample> Sample = SampleOf(Event.get());
                ComPtr<IUnknown> Token;
                if(Sample && SUCCEEDED(Sample->GetUnknown(MFSampleExtension_Token, __uuidof(IUnknown), Token.put_void())))
                    Tokens.push_back(TokenNumber(Token.get()));
                Samples.push_back(std::move(Sample));
            }
            return Samples;
        }
        static void RequestMany(Session& Client, uint32_t Count)
        {
            for(uint32_t Index = 0; Index < Count; ++Index)
                ASSERT_EQ(Client.Stream->RequestSample(MakeToken(Client.NextToken++).get()), S_OK);
        }
        static void ExpectInOrder(const std::vector<uint64_t>& Tokens, uint64_t First)
        {
            for(size_t Index = 0; Index < Tokens.size(); ++Index)
                EXPECT_EQ(Tokens[Index], First + Index) << "position " << Index;
        }
    };

    // A consumer that holds every sample of the GPU path's pool: the next requests wait, nothing
    // is lost, and they are delivered in order once the samples come back, also late.
    TEST_F(ConsumerFaults, HeldSamplesStallTheStreamUntilReleased)
    {
        Session Client(true);
        Client.Start(CatchUpRate, 1, SoakWidth, SoakHeight);
        std::vector<uint64_t> Tokens;
        RequestMany(Client, 14);
        auto Held = TakeSamples(Client, 8, Tokens);
        ASSERT_EQ(Held.size(), 8u) << "the pool's eight samples are delivered";
        ComPtr<IMFMediaEvent> Event;
        EXPECT_EQ(Client.StreamEvents->Next(Event, 500), MF_E_NO_EVENTS_AVAILABLE) << "no ninth sample while all are held";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Held.clear();
        auto Rest = TakeSamples(Client, 6, Tokens);
        EXPECT_EQ(Rest.size(), 6u);
        Rest.clear();
        ExpectInOrder(Tokens, 0);
        // And it goes on as before.
        EXPECT_EQ(Client.Run(20, 4, [](const SourceClient::Delivered&, IMFSample*) {}), S_OK);
    }

    // Samples released only after the source was shut down and let go: no crash, and the source,
    // the stream and the allocator's pool go once the last sample is back.
    TEST_F(ConsumerFaults, SamplesReleasedAfterShutdownLetEverythingGo)
    {
        DebugOutputCapture Capture;
        std::vector<ComPtr<IMFSample>> Held;
        {
            Session Client(true);
            Client.Start(CatchUpRate, 1, SoakWidth, SoakHeight);
            std::vector<uint64_t> Tokens;
            RequestMany(Client, 12);
            Held = TakeSamples(Client, 8, Tokens);
            ASSERT_EQ(Held.size(), 8u);
            ExpectInOrder(Tokens, 0);
            Client.Shutdown();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for(ComPtr<IMFSample>& Sample : Held)
        {
            // Still a whole sample: its buffer answers.
            DWORD Buffers = 0;
            EXPECT_EQ(Sample->GetBufferCount(&Buffers), S_OK);
            EXPECT_EQ(Buffers, 1u);
            Sample = nullptr;
        }
        EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::~VideoMediaSource", 1));
        EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::Stream::~Stream", 1));
        if(!PlatformKeepsSerialItems())
        {
            EXPECT_EQ(CanUnloadSoon(), S_OK);
        }
    }

    // A consumer that does not read events for a while: the samples wait in the event queue, in
    // order (the memory sample pool's eight: the unread events hold them, so the requests behind
    // wait for samples), and the stream carries on when reading resumes and each sample is let
    // go; never reading until Shutdown is harmless too.
    TEST_F(ConsumerFaults, UnreadEventsWaitInOrderAndShutdownDropsThem)
    {
        for(const bool ReadAfterwards : { true, false })
        {
            DebugOutputCapture Capture;
            {
                Session Client(false);
                Client.Start(CatchUpRate, 1, SoakWidth, SoakHeight, false);
                RequestMany(Client, 200);
                std::this_thread::sleep_for(std::chrono::seconds(2));
                if(ReadAfterwards)
                {
                    Client.StreamEvents = EventPump::Start(Client.Stream.get());
                    std::vector<uint64_t> Tokens;
                    size_t Taken = 0;
                    // One at a time, each let go before the next is read.
                    while(Taken < 200 && !TakeSamples(Client, 1, Tokens).empty())
                        ++Taken;
                    EXPECT_EQ(Taken, 200u);
                    ExpectInOrder(Tokens, 0);
                    EXPECT_EQ(Client.Run(50, 4, [](const SourceClient::Delivered&, IMFSample*) {}), S_OK);
                }
                Client.Shutdown();
            }
            EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::~VideoMediaSource", 1)) << (ReadAfterwards ? "read" : "never read");
            EXPECT_TRUE(WaitForLines(Capture, L"VideoMediaSource::Stream::~Stream", 1));
        }
    }
}
