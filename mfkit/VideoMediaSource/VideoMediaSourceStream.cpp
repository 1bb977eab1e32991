#include "VideoMediaSource/VideoMediaSourceStream.h"

#include "Common/Formatting.h"
#include "VideoMediaSource/MediaSourceAttributes.h"
#include "VideoMediaSource/MediaTypeList.h"
#include "VideoSampleAllocator/SampleAllocatorAttributes.h"
#include "VideoMediaSource/VideoMediaSourceRequest.h"
#include "VideoMediaSource/VideoMediaSourceResourceSet.h"

#include <d3d10.h>
#include <d3d11.h>
#include <d2derr.h>
#include <mferror.h>

#include <algorithm>
#include <iterator>

namespace
{
    constexpr HRESULT NotVideo = InternalCheckHresult(0x0730);
    constexpr HRESULT ZeroFrameRate = InternalCheckHresult(0x0731);
    constexpr HRESULT NoResourceSet = InternalCheckHresult(0x0732);
    constexpr HRESULT NoWaitEvent = InternalCheckHresult(0x0733);

    constexpr uint32_t RequestPoolSize = 32;
    constexpr int64_t MaximumTimerMilliseconds = 1000;
    // Pacing: a timer is armed this much before the due time (it lands up to a few milliseconds
    // late), and a frame due within FinalWaitTicks is waited for on the delivery queue's thread,
    // so that it is stamped at its due time rather than at the timer's next tick.
    constexpr int64_t TimerLeadMilliseconds = 1;
    constexpr int64_t FinalWaitTicks = 20'000;
    // A feed frame is drawn this long before it is due at least: the drawing's own measured
    // length, with a millisecond's margin, decides above it.
    constexpr int64_t MinimumFeedLead = 20'000;
    constexpr int64_t FeedLeadMargin = 10'000;

    Feed::PixelFormat FeedFormatOf(MediaTypeList::PixelFormat Format) noexcept
    {
        switch(Format)
        {
        case MediaTypeList::PixelFormat::Nv12:
            return Feed::PixelFormat::Nv12;
        case MediaTypeList::PixelFormat::Yuy2:
            return Feed::PixelFormat::Yuy2;
        default:
            return Feed::PixelFormat::Bgra;
        }
    }

    // The last stretch before Due: yields the processor until the system clock reaches it.
    void WaitUntil(int64_t Due) noexcept
    {
        while(MFGetSystemTime() < Due)
            SwitchToThread();
    }
}

// One registration of a wake-up: a timer, a wait or a posted composition. It keeps the stream
// until it has run and then nothing; a wait runs on a handle of its own, so the owner of the
// event may close its handle while the wait is registered. Shutdown signals the events of the
// waits still registered, so none is left waiting.
class VideoMediaSource::Stream::Waker final : public ComObjectT<Waker, IMFAsyncCallback>
{
public:
    Waker(Stream* Owner, DWORD Queue, Cause Reason, uint64_t Epoch, uint64_t Serial, Request* Item) noexcept
        : m_Stream(Owner), m_Queue(Queue), m_Reason(Reason), m_Epoch(Epoch), m_Serial(Serial), m_Request(Item)
    {
    }

    // A duplicate of Event to wait on; a failure is thrown.
    HANDLE OwnWaitHandle(HANDLE Event)
    {
        HANDLE Duplicate = nullptr;
        CHECK_LAST_ERROR(DuplicateHandle(GetCurrentProcess(), Event, GetCurrentProcess(), &Duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS));
        m_WaitHandle.reset(Duplicate);
        return Duplicate;
    }

    HRESULT STDMETHODCALLTYPE GetParameters(DWORD* Flags, DWORD* Queue) override
    {
        if(!Flags || !Queue)
            return E_POINTER;
        *Flags = 0;
        *Queue = m_Queue;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override
    {
        ComPtr<Stream> Owner = std::move(m_Stream);
        ComPtr<Request> Item = std::move(m_Request);
        // The wait is over: its handle is not waited on again. Closed now, not with the
        // waker, which some platforms keep after the item ran.
        m_WaitHandle.reset();
        if(Owner)
            Owner->Wake(m_Reason, m_Epoch, m_Serial, Item.get());
        return S_OK;
    }

private:
    ~Waker() override = default;
    friend class ComObjectT;

    ComPtr<Stream> m_Stream;
    const DWORD m_Queue;
    const Cause m_Reason;
    const uint64_t m_Epoch;
    const uint64_t m_Serial;
    ComPtr<Request> m_Request;
    UniqueHandle m_WaitHandle;
};

VideoMediaSource::Stream::Released::Released() noexcept = default;

VideoMediaSource::Stream::Released::~Released()
{
    Release();
}

HRESULT VideoMediaSource::Stream::Released::Release() noexcept
{
    HRESULT First = S_OK;
    // The records first: they give back their sets, samples and tokens.
    Requests.clear();
    Draining.clear();
    Garbage.clear();
    if(ComPtr<VideoSampleAllocator> Samples = std::move(Allocator))
        RunKeepingFirstFailure(First, [&] { CHECK_HR(Samples->UninitializeSampleAllocator()); });
    if(ComPtr<MemorySamplePool> Samples = std::move(MemorySamples))
        Samples->Close();
    if(ComPtr<Pool::PoolT<Request, Pool::Strategy::DynamicStrategy>> Records = std::move(RequestPool))
        RunKeepingFirstFailure(First, [&] { Records->Clear(); });
    if(ComPtr<FramePainter> Picture = std::move(Painter))
        Picture->Close();
    return First;
}

VideoMediaSource::Stream::Stream(VideoMediaSource* Source) : m_Source(Source)
{
    TRACE_SITE("VideoMediaSource::Stream::Stream");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    InitializeEventQueue();
    CHECK_HR(MFCreateAttributes(m_AllocatorAttributes.put(), 8));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_USAGE, D3D11_USAGE_DEFAULT));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_SHARED, 0));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 0));
    CHECK_HR(m_AllocatorAttributes->SetUINT32(SharedNtHandleAttribute, 1));
}

VideoMediaSource::Stream::~Stream()
{
    TRACE_SITE("VideoMediaSource::Stream::~Stream");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    // Normally empty: the source's shutdown took everything out.
    Released Rest;
    TakeResources(Rest);
    Rest.Release();
    MF::UnlockWorkQueueLater(std::exchange(m_WakeQueue, 0));
    MF::UnlockWorkQueueLater(std::exchange(m_DeliveryQueue, 0));
}

HRESULT VideoMediaSource::Stream::ShutdownState() const noexcept
{
    if(!m_Source || m_ShutDown)
        return MF_E_SHUTDOWN;
    return m_Source->ShutdownState();
}

void VideoMediaSource::Stream::Detach() noexcept
{
    m_Source = nullptr;
}

// IMFMediaEventGenerator

HRESULT VideoMediaSource::Stream::GetEvent(DWORD Flags, IMFMediaEvent** Event)
{
    return MediaEventGeneratorT::GetEvent(Flags, Event);
}

HRESULT VideoMediaSource::Stream::BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
{
    return MediaEventGeneratorT::BeginGetEvent(Callback, State);
}

HRESULT VideoMediaSource::Stream::EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event)
{
    return MediaEventGeneratorT::EndGetEvent(Result, Event);
}

HRESULT VideoMediaSource::Stream::QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value)
{
    return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
}

// IMFMediaStream

HRESULT VideoMediaSource::Stream::GetMediaSource(IMFMediaSource** MediaSource)
{
    TRACE_SITE("VideoMediaSource::Stream::GetMediaSource");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!MediaSource)
            FAIL_HR(E_POINTER);
        *MediaSource = nullptr;
        // Under the lock the source cannot pass its destructor's detach; a source whose count
        // has reached 0 is on its way out and is not revived.
        SharedLockGuard Guard(m_Lock);
        if(FAILED(ShutdownState()) || !m_Source->TryAddRef())
            return MF_E_SHUTDOWN;
        *MediaSource = static_cast<IMFMediaSourceEx*>(m_Source);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Stream::GetStreamDescriptor(IMFStreamDescriptor** StreamDescriptor)
{
    TRACE_SITE("VideoMediaSource::Stream::GetStreamDescriptor");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!StreamDescriptor)
            FAIL_HR(E_POINTER);
        *StreamDescriptor = nullptr;
        SharedLockGuard Guard(m_Lock);
        if(FAILED(ShutdownState()))
            return MF_E_SHUTDOWN;
        // Before the first start there is none to give.
        if(!m_StreamDescriptor)
            return MF_E_NOT_INITIALIZED;
        m_StreamDescriptor.copy_to(StreamDescriptor);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Stream::RequestSample(IUnknown* Token)
{
    try
    {
        std::vector<ComPtr<Request>> Garbage;  // released after the lock
        ExclusiveLockGuard Guard(m_Lock);
        if(!m_Source)
            return MF_E_SHUTDOWN;
        m_Source->ThrowIfShutdown();
        if(m_ShutDown)
            return MF_E_SHUTDOWN;
        if(!m_Prepared || m_State == Stopped)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
        // A stream with a duration has ended once its end went out (until a start): nothing more
        // is queued. A request made before the client could see the end still goes without output.
        if(m_EndOfStream == EndOfStream::Delivered)
            return MF_E_END_OF_STREAM;
        if(m_Requests.size() >= MaximumOutstandingRequests)
            return MF_E_SAMPLEALLOCATOR_EMPTY;
        ComPtr<Request> Item = m_RequestPool->Get();
        Item->m_Phase = Request::Phase::Queued;
        Item->m_SampleIndex = m_NextSampleIndex;
        Item->m_SampleTime = FrameTime(m_NextSampleIndex);
        Item->m_Token = Token;
        m_Requests.push_back(std::move(Item));
        ++m_NextSampleIndex;
        Pump(Runner::Caller);
        Garbage.swap(m_Garbage);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// The pump

int64_t VideoMediaSource::Stream::FrameTime(uint32_t Index) const noexcept
{
    return MFllMulDiv(Index, static_cast<LONGLONG>(m_FrameRateDenominator) * 10'000'000, m_FrameRateNumerator, 0);
}

int64_t VideoMediaSource::Stream::DueTime(uint32_t Index) const noexcept
{
    // Rounded up, so that a clock that has reached the due time has reached the frame's place.
    const int64_t Frames = static_cast<int64_t>(Index) - static_cast<int64_t>(m_GridIndex);
    if(Frames <= 0)
        return m_GridOrigin;
    return m_GridOrigin + MFllMulDiv(Frames, static_cast<LONGLONG>(m_FrameRateDenominator) * 10'000'000, m_FrameRateNumerator, m_FrameRateNumerator - 1);
}

void VideoMediaSource::Stream::Pump(Runner By) noexcept
{
    for(;;)
    {
        if(m_ShutDown || !m_Source || !m_Prepared)
            return;
        AssignResourceSets();
        if(DeliverHead(By))
            continue;
        if(!ComposeNext(By))
            return;
    }
}

void VideoMediaSource::Stream::AssignResourceSets()
{
    TRACE_SITE("VideoMediaSource::Stream::ComposeSampleInvoke");
    const std::optional<int64_t>& Duration = m_Source->Duration();
    for(const ComPtr<Request>& Item : m_Requests)
    {
        if(Item->m_Phase != Request::Phase::Queued)
            continue;
        if(Duration && Item->m_SampleTime >= *Duration)
        {
            // The first request at or past the end carries the end; later ones go without output.
            if(m_EndOfStream == EndOfStream::None)
            {
                m_EndOfStream = EndOfStream::Marked;
                Item->m_Phase = Request::Phase::EndMarker;
                try
                {
                    Trace(Site, L"m_SampleIndex %u, m_SampleTime %hs, m_EndOfStream %u\n", Item->m_SampleIndex,
                          MediaTimeText(Item->m_SampleTime).c_str(), 1u);
                }
                catch(...)
                {
                }
            }
            else
                Item->m_Phase = Request::Phase::Dropped;
            continue;
        }
        ComPtr<FramePainter::ResourceSet> Set = m_Painter->TryTakeSet();
        if(!Set)
        {
            // Sets go in request order: nobody behind this record gets one first.
            const HRESULT Result = ArmWait(Cause::SetFree, m_Painter->SetAvailableEvent(), nullptr);
            if(FAILED(Result) && Result != MF_E_SHUTDOWN)
            {
                Fail(Item.get(), Result);
                continue;
            }
            return;
        }
        Item->m_ResourceSet = std::move(Set);
        Item->m_Phase = Request::Phase::HasSet;
    }
}

bool VideoMediaSource::Stream::DeliverHead(Runner By)
{
    TRACE_SITE("VideoMediaSource::Stream::QueueOutput");
    while(!m_Requests.empty())
    {
        Request* Head = m_Requests.front().get();
        try
        {
            switch(Head->m_Phase)
            {
            case Request::Phase::Drawn:
            {
                if(m_State != Started || m_FinalWait)
                    return false;
                // Paced on the grid: never before the frame is due.
                const int64_t Now = MFGetSystemTime();
                const int64_t DueAt = DueTime(Head->m_SampleIndex);
                if(Now < DueAt)
                {
                    HRESULT Result = S_OK;
                    if(DueAt - Now > FinalWaitTicks)
                        Result = ArmTimer(DueAt);
                    else if(By != Runner::Deliverer)
                        Result = PostDeliverer();
                    else
                    {
                        // Short enough to wait out here, outside the lock; the composer draws on.
                        m_FinalWait = true;
                        {
                            ScopedUnlock Unlocked(m_Lock);
                            WaitUntil(DueAt);
                        }
                        m_FinalWait = false;
                        return true;
                    }
                    if(FAILED(Result) && Result != MF_E_SHUTDOWN)
                    {
                        Fail(Head, Result);
                        break;
                    }
                    return false;
                }
                // The system clock when the frame goes out: its due time, or later for a late one.
                // Catch-up frames go out back to back: each stamp is later than the one before.
                const int64_t Stamp = std::max(Now, m_LastStamp + 1);
                CHECK_HR(Head->m_Sample->SetSampleTime(Stamp));
                m_LastStamp = Stamp;
                PROPVARIANT Value {};
                Value.vt = VT_UNKNOWN;
                Value.punkVal = Head->m_Sample.get();
                QueueEvent(MEMediaSample, S_OK, &Value);
                break;
            }
            case Request::Phase::EndMarker:
                if(m_State != Started)
                    return false;
                m_EndOfStream = EndOfStream::Delivered;
                Trace(Site, L"m_SampleIndex %u, m_SampleTime %hs, m_EndOfStream %u\n", Head->m_SampleIndex, MediaTimeText(Head->m_SampleTime).c_str(),
                      2u);
                QueueEvent(MEEndOfStream, S_OK, nullptr);
                m_Source->NotifyEndOfStream(this);
                break;
            case Request::Phase::Dropped:
            case Request::Phase::Failed:
                break;
            default:
                return false;
            }
        }
        catch(...)
        {
            Fail(Head, HresultFromCaught(__FILE__, __LINE__));
        }
        ComPtr<Request> Item = std::move(m_Requests.front());
        m_Requests.pop_front();
        Retire(std::move(Item));
    }
    return false;
}

bool VideoMediaSource::Stream::ComposeNext(Runner By)
{
    if(m_Composing || m_State != Started)
        return false;
    Request* Next = nullptr;
    // A frame read back from the device waits in its set's staging texture until the next frame
    // has been drawn (their work overlaps), or until nothing else can be drawn.
    Request* Pending = nullptr;
    for(const ComPtr<Request>& Item : m_Requests)
    {
        if(Item->m_Phase == Request::Phase::ReadBack && !Pending)
            Pending = Item.get();
        if(Item->m_Phase == Request::Phase::HasSet)
        {
            Next = Item.get();
            break;
        }
        if(Item->m_Phase == Request::Phase::Queued)
            break;
    }
    if(!Next && !Pending)
        return false;
    if(By != Runner::Composer)
    {
        const HRESULT Result = PostComposer();
        if(FAILED(Result) && Result != MF_E_SHUTDOWN)
        {
            Fail(Next ? Next : Pending, Result);
            return true;
        }
        return false;
    }
    if(!Next)
        return ReadBackAlone(Pending);

    // While a producer is live its frames are drawn just before they are due, with its newest
    // frame then, not ahead as the pattern is.
    if(m_FeedLive)
    {
        const int64_t DrawAt = DueTime(Next->m_SampleIndex) - m_FeedLead;
        if(MFGetSystemTime() < DrawAt)
        {
            if(Pending)
                return ReadBackAlone(Pending);
            const HRESULT Armed = ArmComposeTimer(DrawAt);
            if(FAILED(Armed) && Armed != MF_E_SHUTDOWN)
            {
                Fail(Next, Armed);
                return true;
            }
            return false;
        }
    }

    // A device the manager replaced is not drawn on: the resources are made anew first. The
    // check is the device manager's own, once a frame.
    if(m_DeviceManager.IsOpen() && !m_Memory)
    {
        const HRESULT Device = m_DeviceManager.DeviceManager()->TestDevice(m_DeviceManager.DeviceHandle());
        if(FAILED(Device))
        {
            Rebuild(Device);
            return true;
        }
    }

    // Samples, like sets, go in request order: only the oldest record with a set takes one.
    ComPtr<IMFSample> Sample;
    HANDLE FreeEvent = nullptr;
    if(const HRESULT Result = TakeSample(Sample, FreeEvent); Result == MF_E_SAMPLEALLOCATOR_EMPTY)
    {
        // The frame waiting to be read back goes on: it holds a sample the consumer waits for.
        if(Pending)
            return ReadBackAlone(Pending);
        const HRESULT Armed = ArmWait(Cause::SampleFree, FreeEvent, nullptr);
        if(FAILED(Armed) && Armed != MF_E_SHUTDOWN)
        {
            Fail(Next, Armed);
            return true;
        }
        return false;
    }
    else if(FAILED(Result))
    {
        Fail(Next, Result);
        return true;
    }

    Next->m_Phase = Request::Phase::Composing;
    m_Composing = true;
    ComPtr<Request> Item(Next);
    // The frame before, read back after this one is drawn; both are busy meanwhile.
    ComPtr<Request> Before(Pending);
    ComPtr<FramePainter::ResourceSet> BeforeSet;
    ComPtr<IMFSample> BeforeSample;
    if(Before)
    {
        Before->m_Phase = Request::Phase::Composing;
        BeforeSet = Before->m_ResourceSet;
        BeforeSample = Before->m_Sample;
    }
    HRESULT BeforeResult = S_OK;
    bool ReadBackLater = false;
    ComPtr<FramePainter> Painter = m_Painter;
    ComPtr<FramePainter::ResourceSet> Set = Next->m_ResourceSet;
    ComPtr<IUnknown> Token = Next->m_Token;
    std::shared_ptr<Feed::FeedReader> Reader = m_Painter->AcceptsFeed() ? m_Feed : nullptr;
    const bool ShowsFeed = Painter->Picture().ShowsFeed;
    bool FeedLive = false;
    std::optional<Feed::FeedReader::Counts> FeedCounts;
    int64_t Drawing = 0;
    const uint32_t Index = Next->m_SampleIndex;
    // The clock line shows when the frame is due on the grid, from the source's origin.
    const int64_t ShownTime = DueTime(Index) - Painter->Picture().LiveTimeOrigin;
    const LONGLONG Duration = FrameTime(1);
    const HRESULT Fault = m_ComposeFault && m_ComposeFault->first == Index ? m_ComposeFault->second : S_OK;
    HRESULT Result = S_OK;
    bool CopyPending = false;
    {
        // The record owns the set; the drawing needs no state of the stream.
        ScopedUnlock Unlocked(m_Lock);
        try
        {
            CHECK_HR(Fault);
            // The producer's newest frame, taken now; the pattern when there is none.
            const int64_t Started = MFGetSystemTime();
            FramePainter::Content What;
            FeedPicture::Frame Shown;
            if(Reader && Reader->TakeNewest(Started) != Feed::FeedReader::Take::NoSignal)
            {
                const Feed::FeedFrame& Taken = Reader->Frame();
                Shown = { Taken.Format, Taken.Width, Taken.Height, Taken.Stride, Taken.Pixels };
                What.Feed = &Shown;
                FeedLive = true;
            }
            if(Reader)
                FeedCounts = Reader->GetCounts();
            What.NoSignal = ShowsFeed && !What.Feed;
            if(Painter->DeliversTextures())
            {
                ComPtr<IMFMediaBuffer> Buffer;
                CHECK_HR(Sample->GetBufferByIndex(0, Buffer.put()));
                auto DxgiBuffer = Buffer.as<IMFDXGIBuffer>();
                ComPtr<ID3D11Texture2D> Texture;
                CHECK_HR(DxgiBuffer->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void()));
                UINT SubresourceIndex = 0;
                CHECK_HR(DxgiBuffer->GetSubresourceIndex(&SubresourceIndex));
                Painter->DrawToTexture(Set.get(), Index, ShownTime, Texture.get(), SubresourceIndex, What);
            }
            else if(Painter->ReadsBack() && !What.Feed)
            {
                // Read back once the next frame is drawn; a producer's frame at once (it is drawn
                // just in time).
                Painter->DrawForReadBack(Set.get(), Index, ShownTime, What);
                ReadBackLater = true;
            }
            else
                Painter->DrawToMemorySample(Set.get(), Index, ShownTime, Sample.get(), What);
            // Drawn ahead of its due time: the picture shows the index's place on the grid, and
            // the sample time is set when the sample goes out (DeliverHead).
            CHECK_HR(Sample->SetSampleDuration(Duration));
            if(Index == 0)
                CHECK_HR(Sample->SetUINT32(MFSampleExtension_Discontinuity, 1));
            CHECK_HR(Sample->SetUINT32(MFSampleExtension_CleanPoint, 1));
            if(Token)
                CHECK_HR(Sample->SetUnknown(MFSampleExtension_Token, Token.get()));
            if(Painter->DeliversTextures())
                CopyPending = Painter->FlushCopy(Set.get());
            Drawing = MFGetSystemTime() - Started;
        }
        catch(...)
        {
            Result = HresultFromCaught(__FILE__, __LINE__);
        }
        if(Before)
            BeforeResult = ReadBack(Painter.get(), BeforeSet.get(), BeforeSample.get());
        BeforeSet = nullptr;
        BeforeSample = nullptr;
        // Let go of here, not under the lock: the token is the caller's, and the painter and
        // the set may be the last references to what a shutdown took out meanwhile.
        Token = nullptr;
        Set = nullptr;
        Painter = nullptr;
        Reader = nullptr;
    }
    m_Composing = false;
    m_FeedLive = FeedLive;
    if(FeedLive && SUCCEEDED(Result))
        NoteFeedDrawing(Drawing);
    if(m_ShutDown)
    {
        // Shutdown took the record out while it was drawn; it goes, token and all, after the lock.
        Sample = nullptr;
        Retire(std::move(Item));
        if(Before)
            Retire(std::move(Before));
        return false;
    }
    if(FeedCounts)
        PublishFeedRefusals(*FeedCounts);
    if(Before)
    {
        FinishReadBack(Before.get(), BeforeResult);
        Defer(std::move(Before));
    }
    FinishComposition(Item.get(), Result, std::move(Sample), CopyPending, ReadBackLater);
    // A stop or a preparation may have let the record go meanwhile: this reference can be its
    // last, and the record holds the caller's token. It goes after the lock, never here.
    Defer(std::move(Item));
    return true;
}

HRESULT VideoMediaSource::Stream::ReadBack(FramePainter* Painter, FramePainter::ResourceSet* Set, IMFSample* Sample) noexcept
{
    try
    {
        Painter->ReadBackToMemorySample(Set, Sample);
        return S_OK;
    }
    catch(...)
    {
        return HresultFromCaught(__FILE__, __LINE__);
    }
}

bool VideoMediaSource::Stream::ReadBackAlone(Request* Pending)
{
    Pending->m_Phase = Request::Phase::Composing;
    m_Composing = true;
    ComPtr<Request> Item(Pending);
    ComPtr<FramePainter> Painter = m_Painter;
    ComPtr<FramePainter::ResourceSet> Set = Pending->m_ResourceSet;
    ComPtr<IMFSample> Sample = Pending->m_Sample;
    HRESULT Result = S_OK;
    {
        ScopedUnlock Unlocked(m_Lock);
        Result = ReadBack(Painter.get(), Set.get(), Sample.get());
        Sample = nullptr;
        Set = nullptr;
        Painter = nullptr;
    }
    m_Composing = false;
    if(m_ShutDown)
    {
        Retire(std::move(Item));
        return false;
    }
    FinishReadBack(Item.get(), Result);
    Defer(std::move(Item));
    return true;
}

bool VideoMediaSource::Stream::SettleBusyStep(Request* Item, HRESULT Result)
{
    if(Item->m_Phase == Request::Phase::Ended)
    {
        // Stopped meanwhile: the picture goes nowhere.
        RetireDrained(Item);
        return true;
    }
    if(FAILED(Result) && IsDeviceLoss(Result) && m_Painter && m_Painter->UsesDevice() && !Item->m_Redrawn)
    {
        // The frame is drawn again on new resources; the client sees nothing of it. A frame that
        // fails so again is reported: new resources do not mend every failure.
        Item->m_Redrawn = true;
        Rebuild(Result);
        return true;
    }
    if(FAILED(Result))
    {
        Fail(Item, Result);
        return true;
    }
    if(Item->m_Restamp)
    {
        // Renumbered by a start with a position while it was busy: drawn again.
        Item->m_Restamp = false;
        Item->m_Sample = nullptr;
        Item->m_Phase = Request::Phase::HasSet;
        return true;
    }
    return false;
}

void VideoMediaSource::Stream::FinishReadBack(Request* Item, HRESULT Result)
{
    if(!SettleBusyStep(Item, Result))
        Item->m_Phase = Request::Phase::Drawn;
}

void VideoMediaSource::Stream::FinishComposition(Request* Item, HRESULT Result, ComPtr<IMFSample> Sample, bool CopyPending, bool ReadBackLater)
{
    if(SettleBusyStep(Item, Result))
        return;
    Item->m_Sample = std::move(Sample);
    if(ReadBackLater)
    {
        Item->m_Phase = Request::Phase::ReadBack;
        return;
    }
    if(CopyPending)
    {
        Item->m_Phase = Request::Phase::CopyPending;
        const HRESULT Armed = ArmWait(Cause::CopyDone, Item->m_ResourceSet->m_CopyDoneEvent.get(), Item);
        if(FAILED(Armed) && Armed != MF_E_SHUTDOWN)
            Fail(Item, Armed);
        return;
    }
    Item->m_Phase = Request::Phase::Drawn;
}

void VideoMediaSource::Stream::Fail(Request* Item, HRESULT Result) noexcept
{
    TRACE_SITE("VideoMediaSource::Stream::Fail");
    Item->m_Phase = Request::Phase::Failed;
    Item->m_Restamp = false;
    Item->m_ResourceSet = nullptr;
    Item->m_Sample = nullptr;
    Trace(Site, L"this 0x%p, m_SampleIndex %u, Result 0x%08X\n", TraceAddress(), Item->m_SampleIndex, static_cast<unsigned>(Result));
    // Visible to the client, and the requests behind it go on.
    try
    {
        if(m_Source)
            static_cast<MF::MediaEventGeneratorBase&>(*m_Source).QueueEvent(MEError, Result, nullptr);
    }
    catch(...)
    {
        LogCaught(__FILE__, __LINE__);
    }
}

void VideoMediaSource::Stream::Retire(ComPtr<Request> Item) noexcept
{
    // The set and the sample go back now, for the next round of the pump.
    Item->m_ResourceSet = nullptr;
    Item->m_Sample = nullptr;
    try
    {
        m_Garbage.push_back(std::move(Item));
    }
    catch(...)
    {
        // Out of memory: the record is kept for good rather than released under the lock.
        Item.detach();
    }
}

void VideoMediaSource::Stream::Defer(ComPtr<Request> Item) noexcept
{
    try
    {
        m_Garbage.push_back(std::move(Item));
    }
    catch(...)
    {
        // Out of memory: the record is kept for good rather than released under the lock.
        Item.detach();
    }
}

void VideoMediaSource::Stream::RetireDrained(Request* Item) noexcept
{
    const auto Found = std::find_if(m_Draining.begin(), m_Draining.end(), [Item](const auto& Entry) { return Entry.get() == Item; });
    if(Found == m_Draining.end())
        return;
    ComPtr<Request> Ended = std::move(*Found);
    m_Draining.erase(Found);
    Retire(std::move(Ended));
}

void VideoMediaSource::Stream::Wake(Cause Reason, uint64_t Epoch, uint64_t Serial, Request* Item) noexcept
{
    std::vector<ComPtr<Request>> Garbage;  // released after the lock
    ExclusiveLockGuard Guard(m_Lock);
    if(Epoch != m_Epoch || m_ShutDown || !m_Source)
        return;
    switch(Reason)
    {
    case Cause::Compose:
        m_ComposerPosted = false;
        break;
    case Cause::ComposeAt:
        if(Serial == m_ComposeTimer.Serial)
            m_ComposeTimer.Armed = false;
        break;
    case Cause::Deliver:
        m_DelivererPosted = false;
        break;
    case Cause::Timer:
        if(Serial == m_DeliveryTimer.Serial)
            m_DeliveryTimer.Armed = false;
        break;
    case Cause::SetFree:
        m_SetWaitArmed = false;
        break;
    case Cause::SampleFree:
        m_SampleWaitArmed = false;
        break;
    case Cause::CopyDone:
        if(!Item)
            break;
        if(Item->m_Phase == Request::Phase::CopyPending)
        {
            if(Item->m_Restamp)
            {
                Item->m_Restamp = false;
                Item->m_Sample = nullptr;
                Item->m_Phase = Request::Phase::HasSet;
            }
            else
                Item->m_Phase = Request::Phase::Drawn;
        }
        else if(Item->m_Phase == Request::Phase::Ended)
            RetireDrained(Item);
        break;
    }
    Pump(Reason == Cause::Timer || Reason == Cause::Deliver ? Runner::Deliverer : Runner::Composer);
    Garbage.swap(m_Garbage);
}

HRESULT VideoMediaSource::Stream::TakeSample(ComPtr<IMFSample>& Sample, HANDLE& FreeEvent) noexcept
{
    Sample = nullptr;
    FreeEvent = nullptr;
    HRESULT Result = E_UNEXPECTED;
    if(m_SampleAllocator)
    {
        Result = m_SampleAllocator->AllocateSample(Sample.put());
        FreeEvent = m_SampleAllocator->SampleAvailableEvent();
    }
    else if(m_MemorySamples)
    {
        Result = m_MemorySamples->TryTakeSample(Sample.put());
        FreeEvent = m_MemorySamples->SampleAvailableEvent();
    }
    return Result;
}

// Registrations

HRESULT VideoMediaSource::Stream::ArmTimer(int64_t DueTime) noexcept
{
    // The timer fires a millisecond early (it is never early by more than that), and the
    // wake-up waits the rest (DeliverHead).
    return ArmScheduled(m_DeliveryTimer, Cause::Timer, m_DeliveryQueue, DueTime, TimerLeadMilliseconds);
}

HRESULT VideoMediaSource::Stream::ArmComposeTimer(int64_t Time) noexcept
{
    // The composer draws a little early rather than late.
    return ArmScheduled(m_ComposeTimer, Cause::ComposeAt, m_WakeQueue, Time, 0);
}

HRESULT VideoMediaSource::Stream::ArmScheduled(ScheduledWake& Timer, Cause Reason, DWORD Queue, int64_t Time, int64_t LeadMilliseconds) noexcept
{
    // One timer for the earliest time; a later one is not needed while it is armed.
    if(Timer.Armed && Timer.Due <= Time)
        return S_OK;
    try
    {
        // Whole milliseconds, cut down and less the lead: the timer fires before Time. Capped,
        // so that a timer left pending at shutdown keeps the stream a second at most; a time
        // further away is reached by arming again.
        const int64_t Wait = std::clamp<int64_t>((Time - MFGetSystemTime()) / 10'000 - LeadMilliseconds, 1, MaximumTimerMilliseconds);
        auto Item = MakeComObject<Waker>(this, Queue, Reason, m_Epoch, Timer.Serial + 1, nullptr);
        MFWORKITEM_KEY Key = 0;
        const HRESULT Result = MFScheduleWorkItem(Item.get(), nullptr, -Wait, &Key);
        if(FAILED(Result))
            return Result;
        // A timer for a later time that this one replaces is not cancelled (some platforms
        // never release a cancelled item, and with it the stream): it fires as a stale wake-up.
        ++Timer.Serial;
        Timer.Armed = true;
        Timer.Due = Time;
        return S_OK;
    }
    catch(...)
    {
        return HresultFromCaught(__FILE__, __LINE__);
    }
}

void VideoMediaSource::Stream::NoteFeedDrawing(int64_t Ticks) noexcept
{
    m_FeedDrawings[m_FeedDrawingCount++ % std::size(m_FeedDrawings)] = Ticks;
    const int64_t Longest = *std::max_element(std::begin(m_FeedDrawings), std::end(m_FeedDrawings));
    const int64_t Period = FrameTime(1);
    m_FeedLead = std::clamp<int64_t>(Longest + FeedLeadMargin, MinimumFeedLead, std::max<int64_t>(Period, MinimumFeedLead));
}

void VideoMediaSource::Stream::PublishFeedRefusals(const Feed::FeedReader::Counts& Counts) noexcept
{
    const std::pair<uint64_t, uint64_t> Refusals { Counts.Torn, Counts.Invalid };
    if(m_FeedRefusals == Refusals || !m_Source)
        return;
    // The store keeps the value even when a set fails; the next change tries again.
    IMFAttributes* Attributes = m_Source->AttributeStore();
    if(SUCCEEDED(Attributes->SetUINT64(FeedTornReadsAttribute, Refusals.first)) &&
       SUCCEEDED(Attributes->SetUINT64(FeedInvalidReadsAttribute, Refusals.second)))
        m_FeedRefusals = Refusals;
}

HRESULT VideoMediaSource::Stream::ArmWait(Cause Reason, HANDLE Event, Request* Item) noexcept
{
    bool* Armed = Reason == Cause::SetFree ? &m_SetWaitArmed : Reason == Cause::SampleFree ? &m_SampleWaitArmed : nullptr;
    if(Armed && *Armed)
        return S_OK;
    if(!Event)
        return NoWaitEvent;
    try
    {
        auto Waiter = MakeComObject<Waker>(this, m_WakeQueue, Reason, m_Epoch, 0, Item);
        HANDLE WaitHandle = Waiter->OwnWaitHandle(Event);
        ComPtr<IMFAsyncResult> Result;
        CHECK_HR(MFCreateAsyncResult(nullptr, Waiter.get(), nullptr, Result.put()));
        const HRESULT Posted = MFPutWaitingWorkItem(WaitHandle, 0, Result.get(), nullptr);
        if(FAILED(Posted))
            return Posted;
        if(Armed)
            *Armed = true;
        return S_OK;
    }
    catch(...)
    {
        return HresultFromCaught(__FILE__, __LINE__);
    }
}

HRESULT VideoMediaSource::Stream::PostComposer() noexcept
{
    return Post(Cause::Compose, m_WakeQueue, m_ComposerPosted);
}

HRESULT VideoMediaSource::Stream::PostDeliverer() noexcept
{
    return Post(Cause::Deliver, m_DeliveryQueue, m_DelivererPosted);
}

HRESULT VideoMediaSource::Stream::Post(Cause Reason, DWORD Queue, bool& Posted) noexcept
{
    // One posted wake-up of a kind at a time: it runs the pump, which sees everything.
    if(Posted)
        return S_OK;
    try
    {
        auto Item = MakeComObject<Waker>(this, Queue, Reason, m_Epoch, 0, nullptr);
        const HRESULT Result = MFPutWorkItem2(Queue, 0, Item.get(), nullptr);
        if(SUCCEEDED(Result))
            Posted = true;
        return Result;
    }
    catch(...)
    {
        return HresultFromCaught(__FILE__, __LINE__);
    }
}

// Operations of the source

bool VideoMediaSource::Stream::NeedsPreparation(IMFStreamDescriptor* StreamDescriptor)
{
    if(!m_Prepared)
        return true;
    // Another device manager is taken up at the next start, whatever the state.
    if(m_Source->DeviceManager() != m_PreparedManager.get())
        return true;
    // The type is read at a start from stopped only: a pause keeps what runs.
    if(m_State != Stopped)
        return false;
    ComPtr<IMFMediaTypeHandler> Handler;
    CHECK_HR(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
    ComPtr<IMFMediaType> MediaType;
    CHECK_HR(Handler->GetCurrentMediaType(MediaType.put()));
    if(MediaType == m_MediaType)
        return false;
    BOOL Same = FALSE;
    CHECK_HR(m_MediaType->Compare(MediaType.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &Same));
    return !Same;
}

void VideoMediaSource::Stream::EndWaits() noexcept
{
    // Waits registered on events that go with what is replaced or released are ended now:
    // their wakers find the epoch stale and let the stream go. A pending timer or a posted
    // wake-up does the same when it runs.
    ++m_Epoch;
    if(m_SetWaitArmed && m_Painter)
        if(HANDLE Event = m_Painter->SetAvailableEvent())
            SetEvent(Event);
    if(m_SampleWaitArmed && m_SampleAllocator)
        if(HANDLE Event = m_SampleAllocator->SampleAvailableEvent())
            SetEvent(Event);
    if(m_SampleWaitArmed && m_MemorySamples)
        if(HANDLE Event = m_MemorySamples->SampleAvailableEvent())
            SetEvent(Event);
    const auto EndCopyWait = [](const ComPtr<Request>& Item) {
        if(Item->m_Phase == Request::Phase::CopyPending || Item->m_Phase == Request::Phase::Ended)
            if(Item->m_ResourceSet && Item->m_ResourceSet->m_CopyDoneEvent)
                SetEvent(Item->m_ResourceSet->m_CopyDoneEvent.get());
    };
    std::for_each(m_Requests.begin(), m_Requests.end(), EndCopyWait);
    std::for_each(m_Draining.begin(), m_Draining.end(), EndCopyWait);
    m_SetWaitArmed = m_SampleWaitArmed = m_DeliveryTimer.Armed = m_ComposeTimer.Armed = m_ComposerPosted = m_DelivererPosted = false;
}

void VideoMediaSource::Stream::Prepare(IMFStreamDescriptor* StreamDescriptor)
{
    TRACE_SITE("VideoMediaSource::Stream::Prepare");
    VideoMediaSource* Source = m_Source;
    ComPtr<IMFMediaTypeHandler> Handler;
    CHECK_HR(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
    ComPtr<IMFMediaType> MediaType;
    CHECK_HR(Handler->GetCurrentMediaType(MediaType.put()));
    GUID MajorType = GUID_NULL;
    CHECK_HR(MediaType->GetMajorType(&MajorType));
    REQUIRE_TRACED(MajorType == MFMediaType_Video, NotVideo);
    // A client can set any current type on the descriptor, an altered copy of an offered one
    // too: only the offered types are served, and nothing is prepared for another.
    ComPtr<IMFMediaType> Additional;
    if(SUCCEEDED(Source->AttributeStore()->GetUnknown(AdditionalMediaTypeAttribute, __uuidof(IMFMediaType), Additional.put_void())) &&
       MediaTypeList::Find({ &Additional, 1 }, MediaType.get()))
        Trace(Site, L"this 0x%p, the additional type of the private attribute\n", TraceAddress());
    else if(!MediaTypeList::Find(Source->MediaTypes(), MediaType.get()))
        FAIL_HR(MF_E_INVALIDMEDIATYPE);
    const MediaTypeList::Entry Format = MediaTypeList::Describe(MediaType.get());
    REQUIRE_TRACED(Format.FrameRateNumerator != 0 && Format.FrameRateDenominator != 0, ZeroFrameRate);
    // A size the frame path cannot hold is refused, whoever offers it.
    if(Format.Width == 0 || Format.Height == 0 || Format.Width > FramePainter::MaximumSide || Format.Height > FramePainter::MaximumSide)
        FAIL_HR(MF_E_INVALIDMEDIATYPE);
    Source->ThrowIfShutdown();
    Trace(Site, L"this 0x%p, %ux%u, subtype %ls, rate %u/%u\n", TraceAddress(), Format.Width, Format.Height,
          GuidText(MediaTypeList::Subtype(Format.Format)).c_str(), Format.FrameRateNumerator, Format.FrameRateDenominator);

    UINT32 SetCount = 0;
    CHECK_HR(Source->AttributeStore()->GetUINT32(ResourceSetCount, &SetCount));
    REQUIRE_TRACED(SetCount >= 1, NoResourceSet);

    // What an earlier preparation or a failed start left behind: its waits end, its records go
    // to the garbage (their tokens are released after the lock), the rest goes now.
    EndWaits();
    EndPending();
    ReleaseDrawingResources();
    // Prepared again only once everything below has been made.
    m_Prepared = false;

    m_StreamDescriptor = StreamDescriptor;
    m_MediaType = MediaType;
    m_FrameRateNumerator = Format.FrameRateNumerator;
    m_FrameRateDenominator = Format.FrameRateDenominator;

    UINT64 Fault = 0;
    if(SUCCEEDED(Source->AttributeStore()->GetUINT64(ComposeFaultAttribute, &Fault)))
        m_ComposeFault.emplace(static_cast<uint32_t>(Fault >> 32), static_cast<HRESULT>(static_cast<uint32_t>(Fault)));
    else
        m_ComposeFault.reset();

    // Wake-ups run one at a time on each queue: which queue runs them does not matter for the
    // order (the pump decides under the lock), but wake-ups side by side would only wait for
    // the lock and draw the platform into making threads for them. Deliveries have a queue with
    // a thread of its own, so that they wait neither behind a drawing nor for a platform thread
    // busy with one.
    if(m_WakeQueue == 0)
        CHECK_HR(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WakeQueue));
    if(m_DeliveryQueue == 0)
        CHECK_HR(MFAllocateWorkQueue(&m_DeliveryQueue));

    m_Memory = false;
    BuildResources(false);

    m_NextSampleIndex = 0;
    m_GridIndex = 0;
    m_GridOrigin = Source->LiveTimeOrigin().value_or(0);
    m_EndOfStream = EndOfStream::None;
    m_Prepared = true;
}

void VideoMediaSource::Stream::ReleaseDrawingResources() noexcept
{
    for(ComPtr<Request>& Item : m_Draining)
        Retire(std::move(Item));
    m_Draining.clear();
    Released Old;
    Old.Painter = std::move(m_Painter);
    Old.Allocator = std::move(m_SampleAllocator);
    Old.MemorySamples = std::move(m_MemorySamples);
    Old.Release();
}

void VideoMediaSource::Stream::BuildResources(bool Memory)
{
    TRACE_SITE("VideoMediaSource::Stream::BuildResources");
    VideoMediaSource* Source = m_Source;
    const MediaTypeList::Entry Format = MediaTypeList::Describe(m_MediaType.get());
    UINT32 SetCount = 0;
    CHECK_HR(Source->AttributeStore()->GetUINT32(ResourceSetCount, &SetCount));
    REQUIRE_TRACED(SetCount >= 1, NoResourceSet);

    ComPtr<ID3D11Device> Device;
    IMFDXGIDeviceManager* Manager = Source->DeviceManager();
    m_DeviceManager.Reset();
    m_PreparedManager = Manager;
    if(Manager && !Memory)
    {
        m_DeviceManager.Open(Manager);
        Device = m_DeviceManager.GetDevice();
        // The pipeline's threads use the device too: its calls are serialised by the device
        // itself (the shared device's documented requirement), as the copies of the context are
        // made from our threads without the manager's lock.
        if(auto Protection = Device.try_as<ID3D10Multithread>())
            Protection->SetMultithreadProtected(TRUE);
        else
            Trace(Site, L"this 0x%p, the device offers no multithread protection\n", TraceAddress());
    }

    FramePainter::Settings Picture;
    Picture.Width = Format.Width;
    Picture.Height = Format.Height;
    Picture.FrameRateNumerator = Format.FrameRateNumerator;
    Picture.FrameRateDenominator = Format.FrameRateDenominator;
    Picture.BoxColour = Source->BoxColour();
    Picture.LiveTimeOrigin = Source->LiveTimeOrigin().value_or(0);
    Picture.SetCount = SetCount;
    Picture.Format = Format.Format;
    Picture.SampleTextures = VideoSampleAllocator::TextureOptions::Read(m_AllocatorAttributes.get());
    // A camera of the frame server (it named its link) has a feed; a source made otherwise draws
    // its pattern only.
    Picture.ShowsFeed = !Source->SymbolicLink().empty();
    // The matrix the type names, as a consumer reads it back; by size for a type without one.
    switch(MFGetAttributeUINT32(m_MediaType.get(), MF_MT_YUV_MATRIX, MFVideoTransferMatrix_Unknown))
    {
    case MFVideoTransferMatrix_BT601:
        Picture.Matrix = ColorConversion::Matrix::Bt601;
        break;
    case MFVideoTransferMatrix_BT709:
        Picture.Matrix = ColorConversion::Matrix::Bt709;
        break;
    default:
        Picture.Matrix = MediaTypeList::MatrixFor(Format.Width, Format.Height);
        break;
    }
    m_Painter = MakeComObject<FramePainter>(Picture, Device.get());
    m_Feed = Source->Feed();
    m_FeedLive = false;
    m_FeedLead = MinimumFeedLead;
    std::fill(std::begin(m_FeedDrawings), std::end(m_FeedDrawings), 0);
    if(m_Feed)
    {
        m_Feed->SetServedFormat({ FeedFormatOf(Format.Format), Format.Width, Format.Height, Format.FrameRateNumerator, Format.FrameRateDenominator });
        PublishFeedRefusals(m_Feed->GetCounts());
    }

    if(!m_RequestPool)
    {
        m_RequestPool = MakeComObject<RequestPool>();
        m_RequestPool->Initialize(RequestPoolSize);
    }
    if(m_Painter->DeliversTextures())
    {
        m_SampleAllocator = MakeComObject<VideoSampleAllocator>();
        m_SampleAllocator->EnableSampleAvailableEvent();
        CHECK_HR(m_SampleAllocator->SetDirectXManager(Manager));
        CHECK_HR(m_SampleAllocator->InitializeSampleAllocatorEx(2 * SetCount, 2 * SetCount, m_AllocatorAttributes.get(), m_MediaType.get()));
    }
    else
    {
        // As many memory samples as the GPU path has, in the media type's layout.
        m_MemorySamples = MakeComObject<MemorySamplePool>();
        m_MemorySamples->Initialize(Format.Format, Format.Width, Format.Height, 2 * SetCount);
    }
}

bool VideoMediaSource::Stream::IsDeviceLoss(HRESULT Result) noexcept
{
    static constexpr HRESULT Losses[] {
        static_cast<HRESULT>(MF_E_DXGI_NEW_VIDEO_DEVICE), static_cast<HRESULT>(MF_E_DXGI_DEVICE_NOT_INITIALIZED),
        static_cast<HRESULT>(DXGI_ERROR_DEVICE_REMOVED),  static_cast<HRESULT>(DXGI_ERROR_DEVICE_RESET),
        static_cast<HRESULT>(DXGI_ERROR_DEVICE_HUNG),     static_cast<HRESULT>(DXGI_ERROR_DRIVER_INTERNAL_ERROR),
        static_cast<HRESULT>(D2DERR_RECREATE_TARGET),
    };
    return std::find(std::begin(Losses), std::end(Losses), Result) != std::end(Losses);
}

void VideoMediaSource::Stream::Rebuild(HRESULT Cause) noexcept
{
    TRACE_SITE("VideoMediaSource::Stream::Rebuild");
    Trace(Site, L"this 0x%p, Cause 0x%08X\n", TraceAddress(), static_cast<unsigned>(Cause));
    // Nothing drawn on the old device goes out: every record not yet sent is drawn again.
    EndWaits();
    for(const ComPtr<Request>& Item : m_Requests)
    {
        switch(Item->m_Phase)
        {
        case Request::Phase::HasSet:
        case Request::Phase::Composing:
        case Request::Phase::CopyPending:
        case Request::Phase::ReadBack:
        case Request::Phase::Drawn:
            Item->m_ResourceSet = nullptr;
            Item->m_Sample = nullptr;
            Item->m_Restamp = false;
            Item->m_Phase = Request::Phase::Queued;
            break;
        default:
            break;
        }
    }
    // Only the stream's own resources go: the records stay in the order.
    ReleaseDrawingResources();
    try
    {
        BuildResources(m_Memory);
        return;
    }
    catch(...)
    {
        const HRESULT Failure = HresultFromCaught(__FILE__, __LINE__);
        Trace(Site, L"this 0x%p, resources on the current device failed, 0x%08X: drawing in memory\n", TraceAddress(), static_cast<unsigned>(Failure));
        try
        {
            if(m_Source)
                static_cast<MF::MediaEventGeneratorBase&>(*m_Source).QueueEvent(MEError, Failure, nullptr);
        }
        catch(...)
        {
            LogCaught(__FILE__, __LINE__);
        }
    }
    // The frames go on in memory: a camera that keeps streaming serves the application better
    // than one that stops.
    m_Memory = true;
    try
    {
        BuildResources(true);
    }
    catch(...)
    {
        // Not even memory: every record fails (each reported), and the next start prepares anew.
        const HRESULT Failure = HresultFromCaught(__FILE__, __LINE__);
        for(const ComPtr<Request>& Item : m_Requests)
            if(Item->m_Phase == Request::Phase::Queued)
                Fail(Item.get(), Failure);
        m_Prepared = false;
        m_State = Stopped;
    }
}

void VideoMediaSource::Stream::LayGrid(bool Positioned)
{
    // The first frame still to go out, or the next one to be asked for.
    uint32_t First = m_NextSampleIndex;
    for(const ComPtr<Request>& Item : m_Requests)
        if(Item->m_Phase != Request::Phase::Failed && Item->m_Phase != Request::Phase::Dropped && Item->m_Phase != Request::Phase::EndMarker)
        {
            First = Item->m_SampleIndex;
            break;
        }
    // A positioned start keeps the position's time on the source's clock (a frame is never due
    // before it); otherwise the first frame is due now.
    const int64_t Origin = m_Painter ? m_Painter->Picture().LiveTimeOrigin : m_GridOrigin;
    const int64_t Now = MFGetSystemTime();
    const int64_t At = Positioned ? std::max(Origin + FrameTime(First), Now) : Now;
    const bool Moved = At != DueTime(First) || First != m_GridIndex;
    m_GridIndex = First;
    m_GridOrigin = At;
    if(!Moved)
        return;
    // What was drawn ahead shows a clock from the old grid: drawn again.
    for(const ComPtr<Request>& Item : m_Requests)
        DrawAgain(*Item);
}

void VideoMediaSource::Stream::DrawAgain(Request& Item) noexcept
{
    switch(Item.m_Phase)
    {
    case Request::Phase::Drawn:
    case Request::Phase::ReadBack:
        Item.m_Sample = nullptr;
        Item.m_Phase = Request::Phase::HasSet;
        break;
    case Request::Phase::Composing:
    case Request::Phase::CopyPending:
        Item.m_Restamp = true;
        break;
    default:
        break;
    }
}

void VideoMediaSource::Stream::Start(const PROPVARIANT& StartPosition)
{
    m_Source->ThrowIfShutdown();
    const bool Positioned = StartPosition.vt == VT_I8;
    if(Positioned)
    {
        // The frame nearest to the position; a half rounds up.
        const LONGLONG Index = MFllMulDiv(StartPosition.hVal.QuadPart, m_FrameRateNumerator, static_cast<LONGLONG>(m_FrameRateDenominator) * 10'000'000,
                                          static_cast<LONGLONG>(m_FrameRateDenominator) * 5'000'000);
        // Beyond the last frame index the position would wrap; the start fails instead.
        if(Index < 0 || Index > static_cast<LONGLONG>(UINT32_MAX) - static_cast<LONGLONG>(m_Requests.size()))
            FAIL_HR(E_INVALIDARG);
        // The records not yet delivered take the new positions, in order.
        auto Next = static_cast<uint32_t>(Index);
        for(const ComPtr<Request>& Item : m_Requests)
        {
            if(Item->m_Phase == Request::Phase::Failed)
                continue;
            Item->m_SampleIndex = Next;
            Item->m_SampleTime = FrameTime(Next);
            ++Next;
            DrawAgain(*Item);
        }
        m_NextSampleIndex = Next;
    }
    // The end is decided again against the duration of this start.
    for(const ComPtr<Request>& Item : m_Requests)
        if(Item->m_Phase == Request::Phase::EndMarker || Item->m_Phase == Request::Phase::Dropped)
            Item->m_Phase = Request::Phase::Queued;
    m_EndOfStream = EndOfStream::None;
    // After a stop or a pause, or at a new position, frames are due from now on; a start while
    // started keeps the grid that runs, and the first start the grid from the source's creation.
    if((m_State != Started && m_StartedBefore) || Positioned)
        LayGrid(Positioned);
    m_State = Started;
    m_StartedBefore = true;
    if(m_Feed)
        m_Feed->SetStreaming(true);
    QueueEvent(MEStreamStarted, S_OK, &StartPosition);
}

void VideoMediaSource::Stream::Resume()
{
    Pump(Runner::Caller);
}

void VideoMediaSource::Stream::EndPending() noexcept
{
    // Nothing pending at a stop goes out: what is still being drawn or copied is ended once
    // that is over, the rest now.
    for(ComPtr<Request>& Item : m_Requests)
    {
        if(Item->m_Phase == Request::Phase::Composing || Item->m_Phase == Request::Phase::CopyPending)
        {
            Item->m_Phase = Request::Phase::Ended;
            try
            {
                m_Draining.push_back(std::move(Item));
                continue;
            }
            catch(...)
            {
                // Left to the busy step, which finds it retired.
            }
        }
        Retire(std::move(Item));
    }
    m_Requests.clear();
}

void VideoMediaSource::Stream::Stop()
{
    m_Source->ThrowIfShutdown();
    m_State = Stopped;
    EndPending();
    if(m_Feed)
        m_Feed->SetStreaming(false);
    QueueEvent(MEStreamStopped, S_OK, nullptr);
}

void VideoMediaSource::Stream::Pause()
{
    m_Source->ThrowIfShutdown();
    m_State = Paused;
    if(m_Feed)
        m_Feed->SetStreaming(false);
    QueueEvent(MEStreamPaused, S_OK, nullptr);
}

void VideoMediaSource::Stream::TakeGarbage(Garbage& Out) noexcept
{
    if(Out.empty())
        Out.swap(m_Garbage);
    else
    {
        try
        {
            for(ComPtr<Request>& Item : m_Garbage)
                Out.push_back(std::move(Item));
        }
        catch(...)
        {
            // What did not fit goes here.
        }
        m_Garbage.clear();
    }
}

// IMFMediaStream2

HRESULT VideoMediaSource::Stream::SetStreamState(MF_STREAM_STATE Value)
{
    TRACE_SITE("VideoMediaSource::Stream::SetStreamState");
    try
    {
        Trace(Site, L"this 0x%p, Value %u\n", TraceAddress(), static_cast<unsigned>(Value));
        if(Value != MF_STREAM_STATE_STOPPED && Value != MF_STREAM_STATE_PAUSED && Value != MF_STREAM_STATE_RUNNING)
            FAIL_HR(E_INVALIDARG);
        Garbage Rest;  // released after the lock
        ExclusiveLockGuard Guard(m_Lock);
        if(FAILED(ShutdownState()))
            return MF_E_SHUTDOWN;
        switch(Value)
        {
        case MF_STREAM_STATE_STOPPED:
            m_State = Stopped;
            EndPending();
            if(m_Feed)
                m_Feed->SetStreaming(false);
            break;
        case MF_STREAM_STATE_PAUSED:
        case MF_STREAM_STATE_RUNNING:
            // Nothing to pause or run before a start has prepared the stream.
            if(!m_Prepared)
                return MF_E_INVALIDREQUEST;
            if(Value == MF_STREAM_STATE_PAUSED)
                m_State = Paused;
            else if(m_State != Started)
            {
                LayGrid(false);
                m_State = Started;
                Pump(Runner::Caller);
            }
            if(m_Feed)
                m_Feed->SetStreaming(m_State == Started);
            break;
        }
        TakeGarbage(Rest);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Stream::GetStreamState(MF_STREAM_STATE* Value)
{
    try
    {
        if(!Value)
            FAIL_HR(E_POINTER);
        SharedLockGuard Guard(m_Lock);
        if(FAILED(ShutdownState()))
            return MF_E_SHUTDOWN;
        switch(m_State)
        {
        case Started:
            *Value = MF_STREAM_STATE_RUNNING;
            break;
        case Paused:
            *Value = MF_STREAM_STATE_PAUSED;
            break;
        default:
            *Value = MF_STREAM_STATE_STOPPED;
            break;
        }
        return S_OK;
    }
    COM_CATCH_RETURN()
}

void VideoMediaSource::Stream::TakeResources(Released& Out) noexcept
{
    Out.Requests = std::move(m_Requests);
    Out.Draining = std::move(m_Draining);
    Out.Garbage = std::move(m_Garbage);
    m_Requests.clear();
    m_Draining.clear();
    m_Garbage.clear();
    Out.Painter = std::move(m_Painter);
    Out.Allocator = std::move(m_SampleAllocator);
    Out.MemorySamples = std::move(m_MemorySamples);
    Out.RequestPool = std::move(m_RequestPool);
}

void VideoMediaSource::Stream::Shutdown(Released& Out)
{
    if(m_ShutDown)
        return;
    m_ShutDown = true;
    HRESULT First = S_OK;
    EndWaits();
    TakeResources(Out);
    if(m_Feed)
        m_Feed->SetStreaming(false);
    m_Feed = nullptr;
    // The lambda runs at once, under the lock held here; the analysis checks a lambda on its own,
    // without the caller's locks.
    RunKeepingFirstFailure(First, [&]() NO_THREAD_SAFETY_ANALYSIS { m_DeviceManager.Close(); });
    m_DeviceManager.Reset();
    m_PreparedManager = nullptr;
    m_StreamDescriptor = nullptr;
    m_MediaType = nullptr;
    RunKeepingFirstFailure(First, [&] { ShutdownEventQueue(); });
    // Wake-ups still queued on it find the stream shut down.
    MF::UnlockWorkQueueLater(std::exchange(m_WakeQueue, 0));
    MF::UnlockWorkQueueLater(std::exchange(m_DeliveryQueue, 0));
    CHECK_HR(First);
}
