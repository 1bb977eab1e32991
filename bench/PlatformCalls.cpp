/*
 * Finds the memory a platform call leaves behind by repeating it and dividing the growth of the
 * process's private bytes by the number of rounds. Measure pairs each call with a callback that
 * signals one shared event, and BytesPerCall waits for that signal before the next round, so calls
 * do not pile up and pending work is not mistaken for retained memory. The simple work items share
 * a callback, while the event read and the tracked sample have their own, which finish the
 * operation before signalling.
 */
#include "PlatformCalls.h"

#include "Common/AsyncCallback.h"
#include "SourceClient.h"

#include <mfapi.h>
#include <mfidl.h>

#include <functional>
#include <stdexcept>

namespace
{
    using SourceClient::Check;

    // Runs Call Count times; each call makes the callback signal Done once, and is waited for.
    double BytesPerCall(uint32_t Count, const std::function<void(MF::AsyncCallback*)>& Call, MF::AsyncCallback* Callback, HANDLE Done)
    {
        const auto Once = [&] {
            Call(Callback);
            if(WaitForSingleObject(Done, 10'000) != WAIT_OBJECT_0)
                throw std::runtime_error("a platform call did not complete within 10 s");
        };
        // The first rounds may fill caches and start threads; they run before the first reading so
        // that such one-time costs stay out of the figure.
        for(uint32_t Index = 0; Index < 50; ++Index)
            Once();
        const uint64_t Before = SourceClient::ProcessFigures::PrivateBytesNow();
        for(uint32_t Index = 0; Index < Count; ++Index)
            Once();
        const uint64_t After = SourceClient::ProcessFigures::PrivateBytesNow();
        // Converted before subtracting, since the unsigned difference would wrap if the process
        // had shrunk; the figure may then be negative. Growth of 2,000,000 bytes over 20,000 calls
        // gives 100. Count must be above zero.
        return (static_cast<double>(After) - static_cast<double>(Before)) / Count;
    }
}

std::vector<PlatformCalls::Figure> PlatformCalls::Measure(uint32_t Count)
{
    std::vector<Figure> Figures;
    // Auto-reset, so each wait consumes its signal and the next round cannot pass on an old one.
    // Signalled is manual-reset and stays set, so that every waiting work item is released at
    // once.
    const UniqueEvent Done = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
    const UniqueEvent Signalled = UniqueEvent::Create(UniqueEvent::Kind::ManualReset, true);
    auto Callback = MakeComObject<MF::AsyncCallback>();
    Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult*) { SetEvent(Done.get()); });

    Figures.push_back({ "platform_put_work_item_bytes", "MFPutWorkItem", BytesPerCall(Count, [](MF::AsyncCallback* Target) {
        Check(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, Target, nullptr), "MFPutWorkItem");
    }, Callback.get(), Done.get()) });

    Figures.push_back({ "platform_ticket_bytes", "MFCreateAttributes + MFPutWorkItem with it", BytesPerCall(Count, [](MF::AsyncCallback* Target) {
        ComPtr<IMFAttributes> Ticket;
        Check(MFCreateAttributes(Ticket.put(), 1), "MFCreateAttributes");
        Check(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, Target, Ticket.get()), "MFPutWorkItem");
    }, Callback.get(), Done.get()) });

    Figures.push_back({ "platform_schedule_work_item_bytes", "MFScheduleWorkItem, 1 ms", BytesPerCall(Count, [](MF::AsyncCallback* Target) {
        MFWORKITEM_KEY Key = 0;
        Check(MFScheduleWorkItem(Target, nullptr, -1, &Key), "MFScheduleWorkItem");
    }, Callback.get(), Done.get()) });

    Figures.push_back({ "platform_waiting_work_item_bytes", "MFPutWaitingWorkItem on a signalled event", BytesPerCall(Count, [&](MF::AsyncCallback* Target) {
        MFWORKITEM_KEY Key = 0;
        // This call takes an async result instead of a callback, so the figure includes the result
        // object made for each round.
        Check(MFPutWaitingWorkItem(Signalled.get(), 0, Target->CreateAsyncResult(nullptr, nullptr).get(), &Key), "MFPutWaitingWorkItem");
    }, Callback.get(), Done.get()) });

    // An event read the way the benchmark's client and the frame server read them: BeginGetEvent,
    // an event queued, EndGetEvent in the callback.
    ComPtr<IMFMediaEventQueue> Events;
    Check(MFCreateEventQueue(Events.put()), "MFCreateEventQueue");
    auto Reader = MakeComObject<MF::AsyncCallback>();
    Reader->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult* Result) {
        ComPtr<IMFMediaEvent> Event;
        Events->EndGetEvent(Result, Event.put());
        SetEvent(Done.get());
    });
    Figures.push_back({ "platform_event_read_bytes", "BeginGetEvent, QueueEventParamVar, EndGetEvent", BytesPerCall(Count, [&](MF::AsyncCallback* Target) {
        // The read is requested first and the event queued second; the callback takes that event
        // out, so the queue does not grow from round to round.
        Check(Events->BeginGetEvent(Target, nullptr), "BeginGetEvent");
        PROPVARIANT Value;
        PropVariantInit(&Value);
        Check(Events->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &Value), "QueueEventParamVar");
    }, Reader.get(), Done.get()) });
    Events->Shutdown();
    Reader->SetHandler([](MF::AsyncCallback*, IMFAsyncResult*) {});

    // A tracked sample handed out and given back, as the sample allocator does once per frame.
    ComPtr<IMFTrackedSample> Tracked;
    Check(MFCreateTrackedSample(Tracked.put()), "MFCreateTrackedSample");
    ComPtr<IMFSample> Returned;
    auto Allocator = MakeComObject<MF::AsyncCallback>();
    Allocator->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult* Result) {
        ComPtr<IUnknown> Object;
        if(SUCCEEDED(Result->GetObject(Object.put())))
            Returned = Object.as<IMFSample>();
        SetEvent(Done.get());
    });
    ComPtr<IMFSample> Sample = Tracked.as<IMFSample>();
    // Sample must hold the last reference: with Tracked still set, releasing Sample below would
    // not bring the tracked sample back to the allocator callback.
    Tracked = nullptr;
    Figures.push_back({ "platform_tracked_sample_bytes", "IMFTrackedSample::SetAllocator and the last release", BytesPerCall(Count, [&](MF::AsyncCallback* Target) {
        // The first round uses the sample made above; later ones take back what the callback
        // stored in Returned. The wait on Done between rounds keeps the two threads from touching
        // Returned together.
        if(!Sample)
            Sample = std::move(Returned);
        Check(Sample.as<IMFTrackedSample>()->SetAllocator(Target, nullptr), "SetAllocator");
        // This release triggers the callback, and the allocator is set anew in each round to
        // receive it.
        Sample = nullptr;
    }, Allocator.get(), Done.get()) });
    Allocator->SetHandler([](MF::AsyncCallback*, IMFAsyncResult*) {});
    return Figures;
}
