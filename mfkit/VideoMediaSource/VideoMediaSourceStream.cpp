#include "VideoMediaSourceStream.h"

#include "Formatting.h"
#include "KeyedMutexSync.h"
#include "SampleAllocatorAttributes.h"
#include "VideoMediaSourceComposeSampleOperation.h"
#include "VideoMediaSourceResourceSet.h"

#include <d3d11.h>
#include <mferror.h>

#include <algorithm>

namespace
{
    constexpr HRESULT NotVideo = InternalCheckHresult(0x0730);
    constexpr HRESULT ZeroFrameRate = InternalCheckHresult(0x0731);
    constexpr HRESULT NoResourceSet = InternalCheckHresult(0x0732);

    constexpr uint32_t OperationPoolSize = 32;
    // Where a request whose turn has come is handed on: the lock orders the compositions, and a
    // queue that is not serial never keeps an item that was still pending at shutdown.
    constexpr DWORD HandOnQueue = MFASYNC_CALLBACK_QUEUE_MULTITHREADED;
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
    MF::UnlockWorkQueueLater(std::exchange(m_WorkQueue, 0));
}

SrwLock& VideoMediaSource::Stream::DataLock() noexcept
{
    VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
    return Source ? Source->DataLock() : m_DetachedLock;
}

HRESULT VideoMediaSource::Stream::ShutdownState() const noexcept
{
    VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
    return Source ? Source->ShutdownState() : MF_E_SHUTDOWN;
}

void VideoMediaSource::Stream::Detach() noexcept
{
    m_Source.store(nullptr, std::memory_order_release);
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
        VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
        if(!Source)
            return MF_E_SHUTDOWN;
        return Source->QueryInterface(__uuidof(IMFMediaSource), reinterpret_cast<void**>(MediaSource));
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
        auto Guard = DataLock().lock_shared();
        m_StreamDescriptor.copy_to(StreamDescriptor);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::Stream::RequestSample(IUnknown* Token)
{
    try
    {
        ComPtr<VideoMediaSource> Source = m_Source.load(std::memory_order_acquire);
        if(!Source)
            return MF_E_SHUTDOWN;
        auto Guard = Source->DataLock().lock_exclusive();
        Source->NotShutdownNeeded();
        if(!m_Prepared || m_State == Stopped)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
        ComPtr<ComposeSampleOperation> Operation = m_ComposeSampleOperationPool->Get();
        const uint32_t Index = m_NextSampleIndex;
        const int64_t SampleTime = MFllMulDiv(Index, static_cast<LONGLONG>(m_FrameRateDenominator) * 10'000'000, m_FrameRateNumerator, 0);
        Operation->Fill(Source.get(), this, Index, SampleTime, Token);
        // The index is spent only on a request that was queued: a gap would hold back every
        // later sample, since delivery follows the indices.
        if(Source->PutWorkItem(Source->WorkQueue(), Operation.get()))
            ++m_NextSampleIndex;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Composition and delivery

void VideoMediaSource::Stream::ComposeSampleInvoke(ComposeSampleOperation* Operation)
{
    TRACE_SITE("VideoMediaSource::Stream::ComposeSampleInvoke");
    // Released after the lock: the request may hold the last reference to the source.
    ComPtr<VideoMediaSource> Source = Operation->Owner();
    if(!Source)
        return;
    auto Guard = Source->DataLock().lock_exclusive();
    Unpark(Operation);
    if(FAILED(Source->ShutdownState()) || m_EndOfStream == 2 || Operation->m_Queued)
        return;
    if(!Operation->m_ResourceSet && !TakeResourceSet(Operation))
        return;

    if(const std::optional<int64_t>& Duration = Source->Duration(); Duration && Operation->m_SampleTime >= *Duration)
    {
        if(m_EndOfStream == 0)
        {
            m_EndOfStream = 1;
            Trace(Site, L"m_SampleIndex %u, m_SampleTime %hs, m_EndOfStream %u\n", Operation->m_SampleIndex,
                  MediaTimeText(Operation->m_SampleTime).c_str(), m_EndOfStream);
            QueueOutput(Operation);
        }
        return;
    }

    if(!Operation->m_Sample)
    {
        const int64_t Now = MFGetSystemTime();
        const int64_t Origin = Source->LiveTimeOrigin().value_or(0);
        const auto Due = static_cast<uint32_t>(MFllMulDiv(Now - Origin, m_FrameRateNumerator, static_cast<LONGLONG>(m_FrameRateDenominator) * 10'000'000, 0));
        if(Due < Operation->m_SampleIndex)
        {
            // Rounded up: one timer reaches the due time, where a wait cut to whole milliseconds
            // would wake early, find the frame still not due and schedule again (down to 0 ms
            // timers spinning until it is). The due check above still decides.
            Park(Operation, nullptr, (Origin + Operation->m_SampleTime - Now + 9'999) / 10'000);
            return;
        }

        ComPtr<IMFSample> Sample;
        ComPtr<ID3D11Texture2D> Texture;
        UINT SubresourceIndex = 0;
        if(m_SampleAllocator)
        {
            Sample = TakeAllocatorSample(Operation);
            if(!Sample)
                return;
            ComPtr<IMFMediaBuffer> Buffer;
            CHECK_HR(Sample->GetBufferByIndex(0, Buffer.put()));
            auto DxgiBuffer = Buffer.as<IMFDXGIBuffer>();
            CHECK_HR(DxgiBuffer->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void()));
            CHECK_HR(DxgiBuffer->GetSubresourceIndex(&SubresourceIndex));
        }
        else
            CHECK_HR(MFCreateSample(Sample.put()));

        ResourceSet* Set = Operation->m_ResourceSet.get();
        if(m_SampleAllocator)
        {
            DXGI::KeyedMutexSync SetMutex;
            if(SetMutex.Initialize(Set->m_Texture.get()))
                CHECK_HR(SetMutex.Acquire());
            Compose(Set, Operation->m_SampleIndex, Operation->m_SampleTime);
            CopyToSample(Set, Texture.get(), SubresourceIndex);
            SetMutex.Release();
        }
        else
        {
            Compose(Set, Operation->m_SampleIndex, Operation->m_SampleTime);
            CopyToMemoryBuffer(Set, Sample.get());
        }

        CHECK_HR(Sample->SetSampleTime(Now));
        CHECK_HR(Sample->SetSampleDuration(MFllMulDiv(10'000'000, m_FrameRateDenominator, m_FrameRateNumerator, 0)));
        if(Operation->m_SampleIndex == 0)
            CHECK_HR(Sample->SetUINT32(MFSampleExtension_Discontinuity, 1));
        CHECK_HR(Sample->SetUINT32(MFSampleExtension_CleanPoint, 1));
        if(Operation->m_Token)
            CHECK_HR(Sample->SetUnknown(MFSampleExtension_Token, Operation->m_Token.get()));
        Operation->m_Sample = std::move(Sample);

        if(m_SampleAllocator)
        {
            // The copy is only queued: the request comes back once the GPU has done it.
            if(Set->m_DeviceContext)
            {
                Set->m_DeviceContext->Flush1(D3D11_CONTEXT_TYPE_COPY, Set->m_CopyDoneEvent.get());
                Park(Operation, Set->m_CopyDoneEvent.get());
                return;
            }
            // Without Flush1 nothing signals the copy's completion: the flushed copy is ordered
            // before any later use of the texture on the device, and the sample goes out now. A
            // wait on an event set by hand here would only cost a round trip through the queue
            // (and, on some platforms, memory kept for every waiting item).
            Set->m_ImmediateContext->Flush();
        }
    }
    QueueOutput(Operation);
}

bool VideoMediaSource::Stream::TakeResourceSet(ComposeSampleOperation* Operation)
{
    // Sets go to the requests in index order, and only the first waiting request waits on the
    // pool's event: a later request that took the last free set while an earlier one waited
    // would hold it until the earlier one is delivered, which it never could be.
    const auto Waiting = std::find_if(m_SetWaiters.begin(), m_SetWaiters.end(), [Operation](const auto& Item) { return Item.get() == Operation; });
    const bool IsWaiting = Waiting != m_SetWaiters.end();
    if(!m_SetWaiters.empty() && m_SetWaiters.front().get() != Operation)
    {
        if(!IsWaiting)
            m_SetWaiters.emplace_back(Operation);
        return false;
    }
    ComPtr<ResourceSet> Set = m_ResourceSetPool->TryGet();
    if(!Set)
    {
        if(!IsWaiting)
            m_SetWaiters.emplace_back(Operation);
        Park(Operation, m_ResourceSetPool->Event());
        return false;
    }
    Operation->m_ResourceSet = std::move(Set);
    if(IsWaiting)
    {
        m_SetWaiters.erase(m_SetWaiters.begin());
        // The next in line tries at once: another set may be free already.
        if(!m_SetWaiters.empty())
            Operation->Owner()->PutWorkItem(HandOnQueue, m_SetWaiters.front().get());
    }
    return true;
}

ComPtr<IMFSample> VideoMediaSource::Stream::TakeAllocatorSample(ComposeSampleOperation* Operation)
{
    // Samples, like sets, go in request order: a later request holding the sample that came
    // back would wait for delivery behind the earlier one, which waits for a sample that a
    // consumer keeping its frames until the next one arrives never gives back.
    const auto Waiting = std::find_if(m_SampleWaiters.begin(), m_SampleWaiters.end(), [Operation](const auto& Item) { return Item.get() == Operation; });
    if(Operation->m_SampleIndex != m_NextAllocationIndex)
    {
        if(Waiting == m_SampleWaiters.end())
            m_SampleWaiters.emplace_back(Operation);
        return nullptr;
    }
    ComPtr<IMFSample> Sample;
    const HRESULT Result = m_SampleAllocator->AllocateSample(Sample.put());
    if(Result == MF_E_SAMPLEALLOCATOR_EMPTY)
    {
        Park(Operation, m_SampleAllocator->SampleAvailableEvent());
        return nullptr;
    }
    CHECK_HR(Result);
    if(Waiting != m_SampleWaiters.end())
        m_SampleWaiters.erase(Waiting);
    ++m_NextAllocationIndex;
    const auto Next = std::find_if(m_SampleWaiters.begin(), m_SampleWaiters.end(), [this](const auto& Item) { return Item->m_SampleIndex == m_NextAllocationIndex; });
    if(Next != m_SampleWaiters.end())
    {
        ComPtr<ComposeSampleOperation> Item = std::move(*Next);
        m_SampleWaiters.erase(Next);
        Operation->Owner()->PutWorkItem(HandOnQueue, Item.get());
    }
    return Sample;
}

void VideoMediaSource::Stream::Park(ComposeSampleOperation* Operation, HANDLE Event, int64_t WaitMilliseconds)
{
    if(Event)
    {
        if(!Operation->Owner()->PutWaitingWorkItem(Event, Operation, nullptr))
            return;
    }
    else
    {
        // The source keeps the ticket, so its shutdown can withdraw a wake-up that the platform
        // has queued but will never run.
        ComPtr<IMFAttributes> Ticket = Operation->Owner()->PostTicket(Operation);
        MFWORKITEM_KEY Key = 0;
        const HRESULT Result = MFScheduleWorkItem(m_AsyncCallback.get(), Ticket.get(), -WaitMilliseconds, &Key);
        if(FAILED(Result))
            MF::OperationQueueBase::TakeOperation(Ticket.get()); // never scheduled: the ticket keeps nothing
        if(Result == MF_E_SHUTDOWN)
            return;
        CHECK_HR(Result);
    }
    // The wake-up waits for the lock, so it finds the request recorded here.
    m_ParkedOperations.emplace_back(Operation);
}

void VideoMediaSource::Stream::Unpark(ComposeSampleOperation* Operation) noexcept
{
    const auto Parked = std::find_if(m_ParkedOperations.begin(), m_ParkedOperations.end(), [Operation](const auto& Item) { return Item.get() == Operation; });
    if(Parked != m_ParkedOperations.end())
        m_ParkedOperations.erase(Parked);
}

void VideoMediaSource::Stream::ForgetParked() noexcept
{
    // Nothing is cancelled: cancelling a wait that fires at that moment is not safe on every
    // platform, and some keep a cancelled wait for good. The source's shutdown withdraws the
    // parked requests from their tickets instead; a wait that fires later finds its ticket
    // empty, and a timer finds the source shut down.
    m_ParkedOperations.clear();
    m_SetWaiters.clear();
    m_SampleWaiters.clear();
}

void VideoMediaSource::Stream::QueueOutput(ComposeSampleOperation* Operation)
{
    TRACE_SITE("VideoMediaSource::Stream::QueueOutput");
    Operation->m_Queued = true;
    m_OutputQueue.emplace_back(Operation);
    for(;;)
    {
        const auto Next = std::find_if(m_OutputQueue.begin(), m_OutputQueue.end(),
                                       [this](const auto& Item) { return Item->m_SampleIndex == m_NextOutputSampleIndex; });
        if(Next == m_OutputQueue.end())
            break;
        ComposeSampleOperation* Item = Next->get();
        if(Item->m_Sample)
        {
            PROPVARIANT Value {};
            Value.vt = VT_UNKNOWN;
            Value.punkVal = Item->m_Sample.get();
            QueueEvent(MEMediaSample, S_OK, &Value);
        }
        else
        {
            m_EndOfStream = 2;
            Trace(Site, L"m_SampleIndex %u, m_SampleTime %hs, m_EndOfStream %u\n", Item->m_SampleIndex, MediaTimeText(Item->m_SampleTime).c_str(),
                  m_EndOfStream);
            QueueEvent(MEEndOfStream, S_OK, nullptr);
            Item->Owner()->NotifyEndOfStream(this);
        }
        // Normally the request's last reference: it goes back to its pool with its set.
        m_OutputQueue.erase(Next);
        ++m_NextOutputSampleIndex;
    }
}

void VideoMediaSource::Stream::SetupSampleAllocator(uint32_t SampleCount)
{
    m_SampleAllocator = MakeComObject<VideoSampleAllocator>();
    m_SampleAllocator->EnableSampleAvailableEvent();
    CHECK_HR(m_SampleAllocator->SetDirectXManager(m_Source.load(std::memory_order_acquire)->DeviceManager()));
    CHECK_HR(m_SampleAllocator->InitializeSampleAllocatorEx(SampleCount, SampleCount, m_AllocatorAttributes.get(), m_MediaType.get()));
}

void VideoMediaSource::Stream::ReleaseComposition()
{
    ForgetParked();
    m_OutputQueue.clear();
    if(ComPtr<VideoSampleAllocator> Allocator = std::move(m_SampleAllocator))
        CHECK_HR(Allocator->UninitializeSampleAllocator());
    if(ComPtr<ComposeSampleOperationPool> Operations = std::move(m_ComposeSampleOperationPool))
        Operations->Clear();
    if(ComPtr<ResourceSetPool> Sets = std::move(m_ResourceSetPool))
        Sets->Clear();
}

// Operations of the source

void VideoMediaSource::Stream::Prepare(IMFStreamDescriptor* StreamDescriptor)
{
    TRACE_SITE("VideoMediaSource::Stream::Prepare");
    VideoMediaSource* Source = m_Source.load(std::memory_order_acquire);
    ComPtr<IMFMediaTypeHandler> Handler;
    CHECK_HR(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
    ComPtr<IMFMediaType> MediaType;
    CHECK_HR(Handler->GetCurrentMediaType(MediaType.put()));
    GUID MajorType = GUID_NULL;
    CHECK_HR(MediaType->GetMajorType(&MajorType));
    REQUIRE_TRACED(MajorType == MFMediaType_Video, NotVideo);
    Source->NotShutdownNeeded();
    m_StreamDescriptor = StreamDescriptor;
    m_MediaType = MediaType;

    GUID Subtype = GUID_NULL;
    CHECK_HR(MediaType->GetGUID(MF_MT_SUBTYPE, &Subtype));
    if(Subtype != MFVideoFormat_ARGB32)
        FAIL_HR(E_NOTIMPL);
    UINT32 FrameRateNumerator = 0, FrameRateDenominator = 0;
    CHECK_HR(MFGetAttributeRatio(MediaType.get(), MF_MT_FRAME_RATE, &FrameRateNumerator, &FrameRateDenominator));
    REQUIRE_TRACED(FrameRateNumerator != 0 && FrameRateDenominator != 0, ZeroFrameRate);
    UINT32 Width = 0, Height = 0;
    CHECK_HR(MFGetAttributeSize(MediaType.get(), MF_MT_FRAME_SIZE, &Width, &Height));

    ComPtr<ID3D11Device> Device;
    if(IMFDXGIDeviceManager* Manager = Source->DeviceManager())
    {
        m_DeviceManager.Open(Manager);
        Device = m_DeviceManager.GetDevice();
    }
    CreateFactories(static_cast<bool>(Device));

    m_FrameRateNumerator = FrameRateNumerator;
    m_FrameRateDenominator = FrameRateDenominator;
    m_Width = Width;
    m_Height = Height;

    UINT32 SetCount = 0;
    CHECK_HR(Source->AttributeStore()->GetUINT32(ResourceSetCount, &SetCount));
    REQUIRE_TRACED(SetCount >= 1, NoResourceSet);

    // What a failed earlier start left behind.
    ReleaseComposition();
    m_ResourceSetPool = MakeComObject<ResourceSetPool>();
    m_ResourceSetPool->Initialize(SetCount);
    for(const ComPtr<ResourceSet>& Set : m_ResourceSetPool->GetElements())
        FillResourceSet(Set.get(), Device.get());
    m_ComposeSampleOperationPool = MakeComObject<ComposeSampleOperationPool>();
    m_ComposeSampleOperationPool->Initialize(OperationPoolSize);
    if(Device)
        SetupSampleAllocator(2 * SetCount);

    m_NextSampleIndex = m_NextOutputSampleIndex = m_NextAllocationIndex = 0;
    if(m_WorkQueue == 0)
        CHECK_HR(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));

    // Pacing wake-ups: the request from the timer's ticket, composed again.
    auto Callback = MakeComObject<MF::AsyncCallback>();
    Callback->SetHandler(
        [](MF::AsyncCallback*, IMFAsyncResult* Result)
        {
            ComPtr<IUnknown> State;
            CHECK_HR(Result->GetState(State.put()));
            if(ComPtr<MF::OperationQueueBase::Operation> Item = MF::OperationQueueBase::TakeOperation(State.get()))
            {
                auto* Operation = static_cast<ComposeSampleOperation*>(static_cast<MF::OperationQueue<VideoMediaSource>::BaseOperation*>(Item.get()));
                if(ComPtr<Stream> Owner = Operation->m_Stream)
                    Owner->ComposeSampleInvoke(Operation);
            }
            CHECK_HR(Result->SetStatus(S_OK));
        },
        m_WorkQueue);
    m_AsyncCallback = std::move(Callback);
    m_OutputQueue.clear();

    m_Prepared = true;
}

void VideoMediaSource::Stream::Start(const PROPVARIANT& StartPosition)
{
    m_Source.load(std::memory_order_acquire)->NotShutdownNeeded();
    m_EndOfStream = 0;
    if(StartPosition.vt == VT_I8)
    {
        // The frame nearest to the position; a half rounds up.
        const LONGLONG Index = MFllMulDiv(StartPosition.hVal.QuadPart, m_FrameRateNumerator, static_cast<LONGLONG>(m_FrameRateDenominator) * 10'000'000,
                                          static_cast<LONGLONG>(m_FrameRateDenominator) * 5'000'000);
        // Beyond the last frame index the position would wrap; the start fails instead.
        if(Index < 0 || Index > static_cast<LONGLONG>(UINT32_MAX))
            FAIL_HR(E_INVALIDARG);
        m_NextSampleIndex = m_NextOutputSampleIndex = m_NextAllocationIndex = static_cast<uint32_t>(Index);
    }
    m_State = Started;
    QueueEvent(MEStreamStarted, S_OK, &StartPosition);
}

void VideoMediaSource::Stream::Stop()
{
    m_Source.load(std::memory_order_acquire)->NotShutdownNeeded();
    m_State = Stopped;
    QueueEvent(MEStreamStopped, S_OK, nullptr);
}

void VideoMediaSource::Stream::Pause()
{
    m_Source.load(std::memory_order_acquire)->NotShutdownNeeded();
    m_State = Paused;
    QueueEvent(MEStreamPaused, S_OK, nullptr);
}

void VideoMediaSource::Stream::Reset()
{
    ReleaseComposition();
    m_DWriteFactory = nullptr;
    m_D2dFactory = nullptr;
    m_WicImagingFactory = nullptr;
    m_DeviceManager.Close();
    m_StreamDescriptor = nullptr;
    m_MediaType = nullptr;
}

void VideoMediaSource::Stream::Shutdown()
{
    Reset();
    m_DeviceManager.Reset();
    // Pacing wake-ups may still be running on it.
    MF::UnlockWorkQueueLater(std::exchange(m_WorkQueue, 0));
    ShutdownEventQueue();
}
