#include "FeedProducer.h"

#include "Common/Error.h"
#include "Feed/FeedSection.h"
#include "SystemClock.h"
#include "TimeOut.h"

#include <algorithm>
#include <cstring>

namespace
{
    // The source made the section but has not written its header yet.
    constexpr HRESULT HeaderNotWritten = HRESULT_FROM_WIN32(ERROR_NOT_READY);

    bool MayPassLater(HRESULT Result) noexcept
    {
        return Result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || Result == E_ACCESSDENIED || Result == HeaderNotWritten;
    }

    // The library's report of what was still in the way when the time ran out.
    HRESULT Reported(HRESULT Result) noexcept
    {
        if(Result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || Result == HeaderNotWritten)
            return VELMORA_FEED_E_NOT_OPENED;
        if(Result == E_ACCESSDENIED)
            return VELMORA_FEED_E_ACCESS_DENIED;
        if(Result == HRESULT_FROM_WIN32(ERROR_BAD_LENGTH))
            return VELMORA_FEED_E_VERSION;  // smaller than this version's section: not one of ours
        return Result;
    }
}

FeedProducer::~FeedProducer()
{
    // The lock goes first; then the lock and the event, and the section last, so a new source
    // never finds the lock without the section.
    m_Holder.Release();
}

HRESULT FeedProducer::Open(std::wstring_view Link, uint32_t TimeoutMilliseconds) noexcept
{
    TRACE_SITE("FeedProducer::Open");
    if(Link.empty() || Link.size() > Feed::MaximumLinkLength)
        return E_INVALIDARG;
    // Every time in the feed is read on the platform's clock.
    if(const HRESULT Clock = SystemClock::Resolve(); FAILED(Clock))
        return Clock;
    const uint64_t Hash = Feed::LinkHash(Link);
    const TimeOut Time(TimeoutMilliseconds);

    HRESULT Result = TryOpenObjects(Hash);
    for(DWORD Left = Time.Remaining(); FAILED(Result) && MayPassLater(Result) && Left != 0; Left = Time.Remaining())
    {
        Sleep(std::min<DWORD>(Left, 20));
        Result = TryOpenObjects(Hash);
    }
    if(FAILED(Result))
        return Reported(Result);

    HANDLE Lock = nullptr;
    {
        SharedLockGuard Guard(m_Lock);
        Lock = m_WriterLock.get();
    }
    Result = m_Holder.Acquire(Lock, Time.Remaining());
    if(Result == S_FALSE)
        return VELMORA_FEED_E_BUSY;
    if(FAILED(Result))
        return Result;

    // A new epoch: the frame before it is forgotten first, so a source that sees the new epoch
    // sees no frame of it yet.
    ExclusiveLockGuard Guard(m_Lock);
    Feed::Header& Head = *m_Header;
    Feed::Store(Head.Newest, uint64_t { 0 });
    Feed::Store(Head.ProducerProcessId, static_cast<uint32_t>(GetCurrentProcessId()));
    Feed::Store(Head.ProducerHeartbeat, SystemClock::Now());
    uint32_t Epoch = Feed::Load(Head.ProducerEpoch) + 1;
    if(Epoch == 0)
        Epoch = 1;
    Feed::Store(Head.ProducerEpoch, Epoch);
    // A producer killed while it waited left its count behind.
    Feed::Store(Head.TakenWaiters, 0u);
    m_TakenSeen = Feed::Load(Head.FramesShown);
    m_FrameNumber = 0;
    m_LastSlot = 0;
    Trace(Site, L"feed %016llx opened, epoch %u", static_cast<unsigned long long>(Hash), Epoch);
    return S_OK;
}

HRESULT FeedProducer::TryOpenObjects(uint64_t Hash) noexcept
{
    try
    {
        wchar_t Name[Feed::NameCapacity];
        Feed::ObjectName(Name, Hash, Feed::SectionSuffix);
        UniqueHandle Section(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Name));
        if(!Section)
            return HresultFromLastError();
        UniqueMappedView View = Feed::MapSection(Section.get(), FILE_MAP_READ | FILE_MAP_WRITE);
        auto* Head = static_cast<Feed::Header*>(View.get());
        switch(Feed::JudgeHeader(*Head))
        {
        case Feed::HeaderState::Blank:
            return HeaderNotWritten;
        case Feed::HeaderState::Foreign:
            return VELMORA_FEED_E_VERSION;
        case Feed::HeaderState::Matching:
            break;
        }
        Feed::ObjectName(Name, Hash, Feed::WriterLockSuffix);
        UniqueHandle WriterLock(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, Name));
        if(!WriterLock)
            return HresultFromLastError();
        Feed::ObjectName(Name, Hash, Feed::TakenEventSuffix);
        UniqueHandle TakenEvent(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Name));
        if(!TakenEvent)
            return HresultFromLastError();

        ExclusiveLockGuard Guard(m_Lock);
        m_Section = std::move(Section);
        m_View = std::move(View);
        m_Header = Head;
        m_WriterLock = std::move(WriterLock);
        m_TakenEvent = std::move(TakenEvent);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT FeedProducer::WriteFrame(const VelmoraFeedFrame& Frame) noexcept
{
    if(!Frame.Data)
        return E_POINTER;
    const uint64_t Bytes = Feed::FrameBytes(Frame.Format, Frame.Width, Frame.Height, Frame.Stride);
    if(Bytes == 0)
        return E_INVALIDARG;
    ExclusiveLockGuard Guard(m_Lock);
    if(!m_Header)
        return E_NOT_VALID_STATE;
    const int64_t Time = Frame.Time != 0 ? Frame.Time : SystemClock::Now();
    Feed::Header& Head = *m_Header;
    // Never the newest frame's slot, which a source may be copying; the oldest of the other two.
    const uint32_t Index = (m_LastSlot + 1) % Feed::SlotCount;
    Feed::SlotHeader& Slot = Head.Slots[Index];
    // Odd while written, whatever a producer that died in the middle left there.
    const uint64_t Writing = (Feed::Load(Slot.Sequence, std::memory_order_relaxed) + 1) | 1;
    Feed::Store(Slot.Sequence, Writing, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const uint64_t Number = m_FrameNumber + 1;
    Feed::Store(Slot.Kind, static_cast<uint32_t>(Feed::SlotKind::Memory), std::memory_order_relaxed);
    Feed::Store(Slot.Format, Frame.Format, std::memory_order_relaxed);
    Feed::Store(Slot.Width, Frame.Width, std::memory_order_relaxed);
    Feed::Store(Slot.Height, Frame.Height, std::memory_order_relaxed);
    Feed::Store(Slot.Stride, Frame.Stride, std::memory_order_relaxed);
    Feed::Store(Slot.Bytes, static_cast<uint32_t>(Bytes), std::memory_order_relaxed);
    Feed::Store(Slot.FrameNumber, Number, std::memory_order_relaxed);
    Feed::Store(Slot.Time, Time, std::memory_order_relaxed);
    std::memcpy(static_cast<uint8_t*>(m_View.get()) + Feed::PixelOffset(Index), Frame.Data, static_cast<size_t>(Bytes));
    Feed::Store(Slot.Sequence, Writing + 1);
    Feed::Store(Head.Newest, Feed::NewestValue(Number, Index));
    Feed::Store(Head.ProducerHeartbeat, SystemClock::Now());
    m_FrameNumber = Number;
    m_LastSlot = Index;
    return S_OK;
}

void FeedProducer::ReadCameraFormat(VelmoraFeedCameraFormat& Format) noexcept
{
    SharedLockGuard Guard(m_Lock);
    Format = {};
    if(!m_Header)
        return;
    const Feed::Header& Head = *m_Header;
    // The source writes these fields one by one: the same values twice in a row are one setting.
    auto Read = [&] {
        return VelmoraFeedCameraFormat { Feed::Load(Head.Streaming), Feed::Load(Head.ServedFormat), Feed::Load(Head.ServedWidth),
                                         Feed::Load(Head.ServedHeight), Feed::Load(Head.ServedRateNumerator),
                                         Feed::Load(Head.ServedRateDenominator) };
    };
    auto Same = [](const VelmoraFeedCameraFormat& A, const VelmoraFeedCameraFormat& B) {
        return A.Streaming == B.Streaming && A.Format == B.Format && A.Width == B.Width && A.Height == B.Height
            && A.RateNumerator == B.RateNumerator && A.RateDenominator == B.RateDenominator;
    };
    VelmoraFeedCameraFormat Read1 = Read();
    for(int Attempt = 0; Attempt < 8; ++Attempt)
    {
        const VelmoraFeedCameraFormat Read2 = Read();
        if(Same(Read1, Read2))
            break;
        Read1 = Read2;
    }
    // A source that stopped drawing (or is gone) streams nothing, whatever its flag says.
    const int64_t Now = SystemClock::Now();
    const int64_t Beat = Feed::Load(Head.ConsumerHeartbeat);
    const bool Drawing = Beat >= Now - Feed::ProducerSilenceLimit && Beat <= Now + Feed::ProducerSilenceLimit;
    Read1.Streaming = Read1.Streaming == 1 && Drawing ? 1 : 0;
    Format = Read1;
}

void FeedProducer::ReadStatus(VelmoraFeedStatus& Status) noexcept
{
    SharedLockGuard Guard(m_Lock);
    Status = {};
    if(!m_Header)
        return;
    const Feed::Header& Head = *m_Header;
    Status.FramesWritten = m_FrameNumber;
    Status.FramesShown = Feed::Load(Head.FramesShown);
    Status.FramesRepeated = Feed::Load(Head.FramesRepeated);
    Status.FramesDropped = Feed::Load(Head.FramesDropped);
    Status.ConsumerGeneration = Feed::Load(Head.ConsumerGeneration);
}

HRESULT FeedProducer::WaitTaken(uint32_t TimeoutMilliseconds) noexcept
{
    if(!m_TakenEvent)
        return E_NOT_VALID_STATE;
    Feed::Header* Head = nullptr;
    {
        SharedLockGuard Guard(m_Lock);
        Head = m_Header;
    }
    // The source sets the event after a take only while TakenWaiters says someone waits: say so
    // first, then look whether a frame was taken since the last wait (or the open), as the event
    // would have stayed set for it. The fence pairs with the source's after its count.
    std::atomic_ref<uint32_t>(Head->TakenWaiters).fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint64_t Shown = Feed::Load(Head->FramesShown, std::memory_order_relaxed);
    DWORD Waited = WAIT_OBJECT_0;
    if(Shown == m_TakenSeen.load())
    {
        Waited = WaitForSingleObject(m_TakenEvent.get(), TimeoutMilliseconds == VELMORA_FEED_INFINITE ? INFINITE : TimeoutMilliseconds);
        Shown = Feed::Load(Head->FramesShown);
    }
    const DWORD Failure = Waited == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
    std::atomic_ref<uint32_t>(Head->TakenWaiters).fetch_sub(1);
    m_TakenSeen.store(Shown);
    return Waited == WAIT_OBJECT_0 ? S_OK : Waited == WAIT_TIMEOUT ? S_FALSE : HRESULT_FROM_WIN32(Failure);
}
