#pragma once

// The one video stream of the media source.
//
// Requests are records in one order (a FIFO): RequestSample appends one and gives it its frame
// index and time; delivery only ever pops the head. A pump, run under the lock after every
// change (a request, a control step, a wake-up), moves the records on: free resource sets go
// to the oldest records without one; the oldest record with a set is drawn as soon as a sample
// is free, ahead of its due time (the picture depends on the index only); a drawn record at the
// head goes out as MEMediaSample once it is due, stamped with the system clock then, while the
// stream is started. Drawing runs outside the lock, one frame at a time, on the wake queue;
// deliveries run on a queue of their own, so a long drawing does not make the frame before it
// late. Every wait (a free set, a free sample, the due time, the GPU copy) is one registration
// of a small waker holding the stream and the epoch; a wake-up takes the lock, ignores a stale
// epoch or a shut-down stream, and runs the pump. Requests never post themselves. The due
// time's timer is armed a millisecond early; the wake-up waits out the last stretch itself
// (outside the lock), so frames go at their due time, never before it, with no waiting item
// per frame.
//
// Paused, records are kept and none goes out; stopped, the records pending are ended without a
// sample; a start with a position renumbers the records not yet delivered. Frames are due on a
// grid of frame durations from the source's creation, which a later start from stopped or paused
// lays anew, so that the first frame after it is due at the start (not at its place on a grid
// that ran on while nothing was served).
//
// The stream has a state of its own as well (IMFMediaStream2): set by the source's control
// operations with their events, or by SetStreamState without any.
//
// The frame feed: where the camera has one, each drawing takes the producer's newest frame and
// shows it (else the pattern captioned "No signal"). While a producer is live, frames are drawn
// just before they are due instead of ahead, so that the newest frame reaches the application
// within a frame period plus the drawing; how long before is learnt from the drawings themselves.
//
// Devices: the stream uses the device of the pipeline's device manager, with the device's
// multithread protection turned on, since the pipeline's threads use it as well. A device that
// the manager replaced (its handle answers MF_E_DXGI_NEW_VIDEO_DEVICE) or that was lost makes the
// stream build its resources again on the manager's current device before the next frame; one
// MEError is reported only if that fails, and the stream then draws in memory.
//
// Lock: the stream owns the lock that it and its source share (DataLock), so the stream can
// always take it, also while its source is being destroyed; the back pointer to the source is
// read and cleared only under it.

#include "Common/DeviceManagerHandle.h"
#include "Feed/FeedReader.h"
#include "VideoMediaSource/FramePainter.h"
#include "VideoMediaSource/MemorySamplePool.h"
#include "Common/Pool.h"
#include "VideoMediaSource/VideoMediaSource.h"
#include "VideoSampleAllocator/VideoSampleAllocator.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

class VideoMediaSource::Stream final : public ComObjectT<Stream, IMFMediaStream2, QiAlias<IMFMediaStream, IMFMediaStream2>,
                                                          QiAlias<IMFMediaEventGenerator, IMFMediaStream2>>,
                                       public MF::MediaEventGeneratorT<Stream>
{
public:
    static constexpr char TraceTypeName[] = "class VideoMediaSource::Stream";

    // The most requests outstanding at once: a request beyond it is answered
    // MF_E_SAMPLEALLOCATOR_EMPTY and nothing is queued (a client that asks without ever taking
    // its samples would otherwise grow the stream without bound).
    static constexpr size_t MaximumOutstandingRequests = 1024;

    class Request;
    class Waker;

    enum State : uint32_t
    {
        Stopped = 0,
        Paused = 1,
        Started = 2,
    };

    // What a wake-up is for.
    enum class Cause : uint8_t
    {
        Compose,     // a composition posted from a thread that must not draw
        ComposeAt,   // shortly before a feed frame is to be drawn
        Timer,       // shortly before the due time of the drawn record at the head
        Deliver,     // a delivery posted from a thread that must not wait for its due time
        SetFree,     // the painter's set event
        SampleFree,  // the allocator's sample event
        CopyDone,    // a set's copy-done event
    };

    // Records let go of under the lock, released by whoever took the lock after dropping it: a
    // record releases the caller's token, which is the caller's code and may call back.
    using Garbage = std::vector<ComPtr<Request>>;

    // What Shutdown takes out of the stream, released by the caller after it dropped the lock.
    struct Released
    {
        Released() noexcept;
        ~Released();
        Released(const Released&) = delete;
        Released& operator=(const Released&) = delete;

        // The records: the order, those ended while busy, those retired.
        std::deque<ComPtr<Request>> Requests;
        std::vector<ComPtr<Request>> Draining;
        std::vector<ComPtr<Request>> Garbage;
        ComPtr<FramePainter> Painter;
        ComPtr<VideoSampleAllocator> Allocator;
        ComPtr<MemorySamplePool> MemorySamples;
        ComPtr<Pool::PoolT<Request, Pool::Strategy::DynamicStrategy>> RequestPool;
        // Every step runs; the first failure is returned.
        HRESULT Release() noexcept;
    };

    // Source is the owner, which keeps the only owning reference; a failure is thrown.
    explicit Stream(VideoMediaSource* Source);

    // IMFMediaEventGenerator: the generator's methods, unchanged.
    using MediaEventGeneratorT::QueueEvent;
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override;

    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** MediaSource) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** StreamDescriptor) override;
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* Token) override;

    // IMFMediaStream2: the stream's own state, without events. Stopped ends the pending requests
    // without a sample as a stop does; paused holds them; running serves them again (once the
    // stream has been prepared by a start).
    HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE Value) override;
    HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* Value) override;

    // The generator's hooks. ShutdownState is read under the lock: the source's, or a shut-down
    // state once the source has gone (Detach).
    SrwLock& DataLock() noexcept LOCK_RETURNED(m_Lock) { return m_Lock; }
    // For the source, which holds this lock as its own DataLock(): the analysis knows the two by
    // different names, so the source states it before calling the methods below. No check.
    void SourceHoldsLock() const noexcept ASSERT_CAPABILITY(m_Lock) {}
    HRESULT ShutdownState() const noexcept REQUIRES_SHARED(m_Lock);

    // Operations of the source, called with the lock held exclusively; failures are thrown.
    // Prepares for the descriptor's current type, which must be one the source offers
    // (MF_E_INVALIDMEDIATYPE otherwise, before anything changes), on the source's current device
    // manager. The records of an earlier preparation go to the garbage.
    void Prepare(IMFStreamDescriptor* StreamDescriptor) REQUIRES(m_Lock);
    // True before the first preparation; at a start from stopped when the descriptor's current
    // type is not the one prepared for; and at any start when the source was given another
    // device manager than the one prepared on.
    bool NeedsPreparation(IMFStreamDescriptor* StreamDescriptor) REQUIRES(m_Lock);
    void Start(const PROPVARIANT& StartPosition) REQUIRES(m_Lock);
    // After the source's start step has queued its own event: delivers what is ready and
    // starts the next composition.
    void Resume() REQUIRES(m_Lock);
    void Stop() REQUIRES(m_Lock);
    void Pause() REQUIRES(m_Lock);
    // Takes everything out into Out and shuts the event queue down; every step runs, the
    // first failure is thrown after the rest. Out is released by the caller after the lock.
    void Shutdown(Released& Out) REQUIRES(m_Lock);
    // Moves the records let go of under the lock into Out.
    void TakeGarbage(Garbage& Out) noexcept REQUIRES(m_Lock);
    // The source's destructor, after Shutdown: the back pointer is cleared so that a stream
    // the pipeline still holds answers MF_E_SHUTDOWN instead of reaching a destroyed source.
    void Detach() noexcept REQUIRES(m_Lock);

    bool Prepared() const noexcept REQUIRES_SHARED(m_Lock) { return m_Prepared; }
    uint32_t CurrentState() const noexcept REQUIRES_SHARED(m_Lock) { return m_State; }

    // A waker's callback: takes the lock and runs the pump unless Epoch is stale.
    void Wake(Cause Reason, uint64_t Epoch, uint64_t Serial, Request* Item) noexcept EXCLUDES(m_Lock);

private:
    ~Stream() override;
    friend class ComObjectT;

    using RequestPool = Pool::PoolT<Request, Pool::Strategy::DynamicStrategy>;

    // Moves every record and the painter, the allocator and the request pool into Out.
    void TakeResources(Released& Out) noexcept REQUIRES(m_Lock);
    // Ends every registered wait and posted wake-up of what the stream holds now: their events
    // are signalled, the flags cleared and the epoch raised, so that each waker runs as a stale
    // wake-up and lets the stream go, and new waits are armed for what comes next.
    void EndWaits() noexcept REQUIRES(m_Lock);
    // Retires the records ended while busy and releases the painter, the sample allocator and the
    // memory samples (the stream's own objects, under the lock).
    void ReleaseDrawingResources() noexcept REQUIRES(m_Lock);
    // Makes the painter, the samples and the device handle for the prepared type on the source's
    // device manager (memory when there is none, or when Memory). Failures are thrown.
    void BuildResources(bool Memory) REQUIRES(m_Lock);
    // The device was replaced or lost: every record not yet sent is drawn again on resources made
    // anew on the manager's current device; if that fails, one MEError and memory resources.
    void Rebuild(HRESULT Cause) noexcept REQUIRES(m_Lock);
    // Whether Result says the device is gone (replaced, removed, reset, or a render target to be
    // made anew).
    static bool IsDeviceLoss(HRESULT Result) noexcept;
    // The stream's state for a start from stopped or paused: the grid laid anew so that the first
    // pending frame is due now at the earliest; Positioned takes that frame's time from the origin.
    void LayGrid(bool Positioned) REQUIRES(m_Lock);
    // A record whose picture no longer holds (renumbered, or a grid laid anew) is drawn again:
    // at once when it was drawn ahead, once its busy step ends when it is being drawn or copied.
    static void DrawAgain(Request& Item) noexcept;
    // The system time at which frame Index is due, rounded up.
    int64_t DueTime(uint32_t Index) const noexcept REQUIRES_SHARED(m_Lock);
    // Ends the pending records as a stop does (without an event).
    void EndPending() noexcept REQUIRES(m_Lock);
    // Who runs the pump. A caller (a request, an operation of the source) neither draws nor
    // waits: it posts. The wake queue's thread draws, dropping the lock for it; the delivery
    // queue's thread waits out the last stretch before a due time, also without the lock. So a
    // drawing never holds back a delivery that falls due meanwhile.
    enum class Runner : uint8_t
    {
        Caller,
        Composer,
        Deliverer,
    };

    // The pump, with the lock held.
    void Pump(Runner By) noexcept REQUIRES(m_Lock);
    void AssignResourceSets() REQUIRES(m_Lock);
    // Sends the head while it can go: a drawn record once it is due (stamped then), an end
    // marker, and the records that go without output. True when the lock was dropped to wait
    // for a due time, so that the state is read again.
    bool DeliverHead(Runner By) REQUIRES(m_Lock);
    // One composition of the oldest record with a set, drawn as soon as it has a sample, ahead
    // of its due time; false when nothing more can be done now.
    bool ComposeNext(Runner By) REQUIRES(m_Lock);
    void FinishComposition(Request* Item, HRESULT Result, ComPtr<IMFSample> Sample, bool CopyPending, bool ReadBackLater) REQUIRES(m_Lock);
    // A frame drawn and copied for reading back, read into its sample (outside the lock).
    static HRESULT ReadBack(FramePainter* Painter, FramePainter::ResourceSet* Set, IMFSample* Sample) noexcept;
    // Reads Pending back with nothing drawn beside it, dropping the lock for it; false once the
    // stream was shut down meanwhile.
    bool ReadBackAlone(Request* Pending) REQUIRES(m_Lock);
    void FinishReadBack(Request* Item, HRESULT Result) REQUIRES(m_Lock);
    // What every busy step (a drawing, a read-back) that ended meets first: a stop meanwhile, a
    // lost device, a failure, a renumbering. True when it settled the record so.
    bool SettleBusyStep(Request* Item, HRESULT Result) REQUIRES(m_Lock);
    void Fail(Request* Item, HRESULT Result) noexcept REQUIRES(m_Lock);
    // Takes what a record holds back; the record itself, with the caller's token, goes to
    // m_Garbage, released outside the lock (a token's release is the caller's code).
    void Retire(ComPtr<Request> Item) noexcept REQUIRES(m_Lock);
    // Keeps a reference to Item until the lock is dropped (m_Garbage), as is: a reference held
    // under the lock may be the record's last.
    void Defer(ComPtr<Request> Item) noexcept REQUIRES(m_Lock);
    // A record ended by a stop whose busy step is over leaves m_Draining.
    void RetireDrained(Request* Item) noexcept REQUIRES(m_Lock);

    // The one place a record gets its sample: from the allocator on the GPU path, from the
    // memory sample pool otherwise. MF_E_SAMPLEALLOCATOR_EMPTY with FreeEvent, the event to
    // wait on, when every sample is out.
    HRESULT TakeSample(ComPtr<IMFSample>& Sample, HANDLE& FreeEvent) noexcept REQUIRES(m_Lock);

    // Registrations. Each returns the failure of the platform call (MF_E_SHUTDOWN included).
    HRESULT ArmTimer(int64_t DueTime) noexcept REQUIRES(m_Lock);
    // A wake-up of the composer at Time (a feed frame drawn just in time).
    HRESULT ArmComposeTimer(int64_t Time) noexcept REQUIRES(m_Lock);
    // A timer of the stream: the earliest time asked for, the serial of its latest arming (a
    // wake-up of an earlier arming is stale for it).
    struct ScheduledWake
    {
        bool Armed = false;
        int64_t Due = 0;
        uint64_t Serial = 0;
    };
    // Arms Timer for Time on Queue, LeadMilliseconds early, unless it is armed for no later.
    HRESULT ArmScheduled(ScheduledWake& Timer, Cause Reason, DWORD Queue, int64_t Time, int64_t LeadMilliseconds) noexcept REQUIRES(m_Lock);
    // Learns how long feed frames take to draw: the lead before the due time at which the next
    // one starts.
    void NoteFeedDrawing(int64_t Ticks) noexcept REQUIRES(m_Lock);
    // The feed reader's refused reads into the source's attributes, when they changed.
    void PublishFeedRefusals(const Feed::FeedReader::Counts& Counts) noexcept REQUIRES(m_Lock);
    HRESULT ArmWait(Cause Reason, HANDLE Event, Request* Item) noexcept REQUIRES(m_Lock);
    HRESULT PostComposer() noexcept REQUIRES(m_Lock);
    HRESULT PostDeliverer() noexcept REQUIRES(m_Lock);
    // Posts a wake-up for Reason to Queue unless Posted says one is on its way.
    HRESULT Post(Cause Reason, DWORD Queue, bool& Posted) noexcept REQUIRES(m_Lock);

    int64_t FrameTime(uint32_t Index) const noexcept REQUIRES_SHARED(m_Lock);

    SrwLock m_Lock;
    VideoMediaSource* m_Source GUARDED_BY(m_Lock);  // not owning: the source owns the stream

    // The stream's state, guarded by m_Lock.
    ComPtr<IMFAttributes> m_AllocatorAttributes GUARDED_BY(m_Lock);
    ComPtr<IMFStreamDescriptor> m_StreamDescriptor GUARDED_BY(m_Lock);
    ComPtr<IMFMediaType> m_MediaType GUARDED_BY(m_Lock);
    bool m_Prepared GUARDED_BY(m_Lock) = false;
    bool m_ShutDown GUARDED_BY(m_Lock) = false;
    uint32_t m_FrameRateNumerator GUARDED_BY(m_Lock) = 0;
    uint32_t m_FrameRateDenominator GUARDED_BY(m_Lock) = 0;
    uint32_t m_State GUARDED_BY(m_Lock) = Stopped;
    uint32_t m_NextSampleIndex GUARDED_BY(m_Lock) = 0;
    // The grid of due times: frame m_GridIndex is due at m_GridOrigin, each later one a frame
    // duration after the one before.
    uint32_t m_GridIndex GUARDED_BY(m_Lock) = 0;
    int64_t m_GridOrigin GUARDED_BY(m_Lock) = 0;
    bool m_StartedBefore GUARDED_BY(m_Lock) = false;  // a start came before (the grid is laid anew from the next one)
    bool m_Memory GUARDED_BY(m_Lock) = false;   // drawing in memory although a manager was given (after a failed rebuild)
    ComPtr<IMFDXGIDeviceManager> m_PreparedManager GUARDED_BY(m_Lock);  // the manager the resources were made for
    enum class EndOfStream : uint8_t
    {
        None,       // output continues
        Marked,     // the end marker is in the order
        Delivered,  // MEEndOfStream went out
    } m_EndOfStream GUARDED_BY(m_Lock) = EndOfStream::None;
    std::optional<std::pair<uint32_t, HRESULT>> m_ComposeFault GUARDED_BY(m_Lock);  // fault injection, by index
    MF::DeviceManagerHandle m_DeviceManager GUARDED_BY(m_Lock);  // empty on the memory path
    ComPtr<FramePainter> m_Painter GUARDED_BY(m_Lock);
    ComPtr<RequestPool> m_RequestPool GUARDED_BY(m_Lock);
    ComPtr<VideoSampleAllocator> m_SampleAllocator GUARDED_BY(m_Lock);  // GPU path only
    ComPtr<MemorySamplePool> m_MemorySamples GUARDED_BY(m_Lock);        // memory path only
    std::deque<ComPtr<Request>> m_Requests GUARDED_BY(m_Lock);          // the order: oldest first
    std::vector<ComPtr<Request>> m_Draining GUARDED_BY(m_Lock);         // ended by a stop while busy
    std::vector<ComPtr<Request>> m_Garbage GUARDED_BY(m_Lock);          // retired, released outside the lock
    uint64_t m_Epoch GUARDED_BY(m_Lock) = 1;                            // bumped by Shutdown, Prepare and Rebuild
    bool m_Composing GUARDED_BY(m_Lock) = false;                        // a drawing runs outside the lock
    bool m_FinalWait GUARDED_BY(m_Lock) = false;                        // a deliverer waits out a due time outside the lock
    bool m_ComposerPosted GUARDED_BY(m_Lock) = false;
    bool m_DelivererPosted GUARDED_BY(m_Lock) = false;
    int64_t m_LastStamp GUARDED_BY(m_Lock) = 0;  // the sample time of the latest sample sent
    bool m_SetWaitArmed GUARDED_BY(m_Lock) = false;
    bool m_SampleWaitArmed GUARDED_BY(m_Lock) = false;
    ScheduledWake m_DeliveryTimer GUARDED_BY(m_Lock);  // the due time of the drawn record at the head
    ScheduledWake m_ComposeTimer GUARDED_BY(m_Lock);   // a feed frame's drawing, just in time
    // The feed, where the camera has one (the source's reader, shared with it).
    std::shared_ptr<Feed::FeedReader> m_Feed GUARDED_BY(m_Lock);
    bool m_FeedLive GUARDED_BY(m_Lock) = false;  // the last drawing showed a producer's frame
    int64_t m_FeedLead GUARDED_BY(m_Lock) = 0;   // how long before its due time a feed frame is drawn
    int64_t m_FeedDrawings[16] GUARDED_BY(m_Lock) {};  // the latest feed drawings' durations, in turn
    uint32_t m_FeedDrawingCount GUARDED_BY(m_Lock) = 0;
    std::optional<std::pair<uint64_t, uint64_t>> m_FeedRefusals GUARDED_BY(m_Lock);  // torn and invalid, as published
    // Serial queues, from the first preparation to shutdown: m_WakeQueue (on the platform's
    // threads) for compositions and waits on events, m_DeliveryQueue (a thread of its own) for
    // timers and posted deliveries.
    DWORD m_WakeQueue GUARDED_BY(m_Lock) = 0;
    DWORD m_DeliveryQueue GUARDED_BY(m_Lock) = 0;
};
