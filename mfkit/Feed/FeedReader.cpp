#include "Feed/FeedReader.h"

#include "Common/Error.h"
#include "Feed/FeedSecurity.h"
#include "Feed/FeedSection.h"

#include <atomic>
#include <cstring>

namespace Feed
{
    namespace
    {
        // Makes the named object with Descriptor, or opens it where it exists; Existed says which.
        template <typename Make>
        UniqueHandle MakeOrOpen(Make&& Creator, bool& Existed)
        {
            SetLastError(ERROR_SUCCESS);
            UniqueHandle Object(Creator());
            CHECK_LAST_ERROR(Object);
            Existed = GetLastError() == ERROR_ALREADY_EXISTS;
            return Object;
        }
    }

    void FeedReader::Open(uint64_t LinkHash)
    {
        TRACE_SITE("FeedReader::Open");
        if(m_Header)
            FAIL_HR(E_NOT_VALID_STATE);

        wchar_t Name[NameCapacity];
        ObjectDescriptor SectionDescriptor(ObjectKind::Section, nullptr);
        SECURITY_ATTRIBUTES Attributes { sizeof(Attributes), SectionDescriptor.Descriptor(), FALSE };
        ObjectName(Name, LinkHash, SectionSuffix);
        bool SectionExisted = false;
        UniqueHandle Section = MakeOrOpen([&] {
            return CreateFileMappingW(INVALID_HANDLE_VALUE, &Attributes, PAGE_READWRITE,
                static_cast<DWORD>(SectionBytes >> 32), static_cast<DWORD>(SectionBytes & 0xFFFFFFFF), Name);
        }, SectionExisted);
        UniqueMappedView View = MapSection(Section.get(), FILE_MAP_READ | FILE_MAP_WRITE);
        auto* Head = static_cast<Header*>(View.get());
        if(SectionExisted)
        {
            // Taken up from an earlier source (its producer still holds the section): the same
            // layout, and the descriptor of a source that has not been told the user yet.
            const HeaderState State = JudgeHeader(*Head);
            if(State == HeaderState::Foreign)
            {
                Trace(Site, L"the feed section %ls exists with another layout: refused", Name);
                FAIL_HR(E_SectionVersion);
            }
            SectionDescriptor.ApplyTo(Section.get());
        }

        // No producer can make these (it only opens them), so where the section is new they must
        // be new too.
        ObjectDescriptor LockDescriptor(ObjectKind::WriterLock, nullptr);
        Attributes.lpSecurityDescriptor = LockDescriptor.Descriptor();
        ObjectName(Name, LinkHash, WriterLockSuffix);
        bool LockExisted = false;
        UniqueHandle WriterLock = MakeOrOpen([&] { return CreateMutexExW(&Attributes, Name, 0, MUTEX_ALL_ACCESS); }, LockExisted);
        ObjectDescriptor EventDescriptor(ObjectKind::TakenEvent, nullptr);
        Attributes.lpSecurityDescriptor = EventDescriptor.Descriptor();
        ObjectName(Name, LinkHash, TakenEventSuffix);
        bool EventExisted = false;
        UniqueHandle TakenEvent = MakeOrOpen([&] { return CreateEventExW(&Attributes, Name, 0, EVENT_ALL_ACCESS); }, EventExisted);
        if(!SectionExisted && (LockExisted || EventExisted))
        {
            Trace(Site, L"the feed section was new but its %ls existed already: refused", LockExisted ? L"writer lock" : L"taken event");
            FAIL_HR(E_ObjectSquatted);
        }
        if(LockExisted)
            LockDescriptor.ApplyTo(WriterLock.get());
        if(EventExisted)
            EventDescriptor.ApplyTo(TakenEvent.get());

        std::unique_ptr<uint8_t[]> Buffer(new uint8_t[SlotPixelBytes]);

        if(JudgeHeader(*Head) == HeaderState::Blank)
            WriteHeaderConstants(*Head);
        uint32_t Generation = Load(Head->ConsumerGeneration) + 1;
        if(Generation == 0)
            Generation = 1;
        Store(Head->Streaming, 0u, std::memory_order_relaxed);
        Store(Head->ServedFormat, static_cast<uint32_t>(PixelFormat::None), std::memory_order_relaxed);
        Store(Head->ServedWidth, 0u, std::memory_order_relaxed);
        Store(Head->ServedHeight, 0u, std::memory_order_relaxed);
        Store(Head->ServedRateNumerator, 0u, std::memory_order_relaxed);
        Store(Head->ServedRateDenominator, 0u, std::memory_order_relaxed);
        Store(Head->UserKnown, 0u, std::memory_order_relaxed);
        Store(Head->FramesShown, uint64_t { 0 }, std::memory_order_relaxed);
        Store(Head->FramesRepeated, uint64_t { 0 }, std::memory_order_relaxed);
        Store(Head->FramesDropped, uint64_t { 0 }, std::memory_order_relaxed);
        Store(Head->ConsumerGeneration, Generation);

        m_Section = std::move(Section);
        m_View = std::move(View);
        m_WriterLock = std::move(WriterLock);
        m_TakenEvent = std::move(TakenEvent);
        m_Buffer = std::move(Buffer);
        m_Generation = Generation;
        m_Base = static_cast<const uint8_t*>(m_View.get());
        m_Header = Head;
        Trace(Site, L"feed %016llx %ls, generation %u", static_cast<unsigned long long>(LinkHash), SectionExisted ? L"taken up" : L"made", Generation);
    }

    HRESULT FeedReader::GrantUser(const void* Sid, size_t Length) noexcept
    {
        if(!IsAcceptableSid(Sid, Length))
            return E_INVALIDARG;
        if(!m_Header)
            return E_NOT_VALID_STATE;
        try
        {
            DWORD User[SECURITY_MAX_SID_SIZE / 4];
            std::memcpy(User, Sid, Length);
            const auto* UserSid = reinterpret_cast<const SID*>(User);
            ExclusiveLockGuard Guard(m_Lock);
            ObjectDescriptor(ObjectKind::Section, UserSid).ApplyDaclTo(m_Section.get());
            ObjectDescriptor(ObjectKind::WriterLock, UserSid).ApplyDaclTo(m_WriterLock.get());
            ObjectDescriptor(ObjectKind::TakenEvent, UserSid).ApplyDaclTo(m_TakenEvent.get());
            m_UserKnown = true;
            Store(m_Header->UserKnown, 1u);
            return S_OK;
        }
        COM_CATCH_RETURN()
    }

    void FeedReader::SetServedFormat(const ServedFormat& Format) noexcept
    {
        if(!m_Header)
            return;
        {
            ExclusiveLockGuard Guard(m_Lock);
            Store(m_Header->ServedFormat, static_cast<uint32_t>(Format.Format), std::memory_order_relaxed);
            Store(m_Header->ServedWidth, Format.Width, std::memory_order_relaxed);
            Store(m_Header->ServedHeight, Format.Height, std::memory_order_relaxed);
            Store(m_Header->ServedRateNumerator, Format.RateNumerator, std::memory_order_relaxed);
            Store(m_Header->ServedRateDenominator, Format.RateDenominator);
        }
        SetEvent(m_TakenEvent.get());
    }

    void FeedReader::SetStreaming(bool Streaming) noexcept
    {
        if(!m_Header)
            return;
        {
            ExclusiveLockGuard Guard(m_Lock);
            Store(m_Header->Streaming, Streaming ? 1u : 0u);
        }
        SetEvent(m_TakenEvent.get());
    }

    FeedReader::Take FeedReader::TakeNewest(int64_t Now) noexcept
    {
        if(!m_Header)
            return Take::NoSignal;
        Header& Head = *m_Header;
        Store(Head.ConsumerHeartbeat, Now, std::memory_order_relaxed);

        // A producer that took the lock since: its frame numbers start again.
        const uint32_t Epoch = Load(Head.ProducerEpoch);
        if(Epoch != m_Epoch)
        {
            m_Epoch = Epoch;
            m_LastNumber = 0;
            m_HaveFrame = false;
        }
        // Live: a heartbeat within the limit of the source's clock, either way (a heartbeat far
        // in the future is as wrong as an old one). Now is a clock reading, so neither bound
        // overflows whatever the producer wrote.
        const int64_t Beat = Load(Head.ProducerHeartbeat);
        if(Beat < Now - ProducerSilenceLimit || Beat > Now + ProducerSilenceLimit)
        {
            Publish();
            return Take::NoSignal;
        }

        Take Result = Take::NoSignal;
        for(int Attempt = 0; Attempt < 2; ++Attempt)
        {
            const uint64_t Newest = Load(Head.Newest);
            if(Newest == 0)
                break;
            if(m_HaveFrame && NewestFrameNumber(Newest) == m_LastNumber)
            {
                Result = Take::Repeated;  // nothing newer: nothing copied
                break;
            }
            if(TryRead(Newest))
            {
                Result = Take::Fresh;
                break;
            }
        }
        if(Result == Take::NoSignal && m_HaveFrame && Load(Head.Newest) != 0)
            Result = Take::Repeated;  // the newer frame was refused: the one before stays

        if(Result == Take::Fresh)
            ++m_Shown;
        else if(Result == Take::Repeated)
            ++m_Repeated;
        Publish();
        // A kernel call for every frame only while a producer waits for it. The fence pairs with
        // the producer's between raising TakenWaiters and reading FramesShown: one of the two
        // sides sees the other's store, so a waiter is never left without its wake-up.
        if(Result == Take::Fresh)
        {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if(Load(Head.TakenWaiters, std::memory_order_relaxed) != 0)
                SetEvent(m_TakenEvent.get());
        }
        return Result;
    }

    bool FeedReader::TryRead(uint64_t Newest) noexcept
    {
        const uint64_t Number = NewestFrameNumber(Newest);
        const uint32_t Index = NewestSlot(Newest);
        // An older frame than the one shown would show frames out of order.
        if(Index >= SlotCount || (m_LastNumber != 0 && Number < m_LastNumber))
        {
            ++m_Invalid;
            return false;
        }
        const SlotHeader& Slot = m_Header->Slots[Index];
        const uint64_t Before = Load(Slot.Sequence);
        if(Before % 2 != 0)
        {
            ++m_Torn;
            return false;
        }
        // Each field once, into locals: only these are judged and used.
        const uint32_t Kind = Load(Slot.Kind, std::memory_order_relaxed);
        const uint32_t Format = Load(Slot.Format, std::memory_order_relaxed);
        const uint32_t Width = Load(Slot.Width, std::memory_order_relaxed);
        const uint32_t Height = Load(Slot.Height, std::memory_order_relaxed);
        const uint32_t Stride = Load(Slot.Stride, std::memory_order_relaxed);
        const uint32_t Bytes = Load(Slot.Bytes, std::memory_order_relaxed);
        const uint64_t FrameNumber = Load(Slot.FrameNumber, std::memory_order_relaxed);
        const int64_t Time = Load(Slot.Time, std::memory_order_relaxed);
        const uint64_t Expected = FrameBytes(Format, Width, Height, Stride);
        if(Kind != static_cast<uint32_t>(SlotKind::Memory) || FrameNumber != Number || Expected == 0 || Expected != Bytes)
        {
            // Fields read while a writer started on the slot are torn, not invalid.
            ++(Load(Slot.Sequence) == Before ? m_Invalid : m_Torn);
            return false;
        }
        // The producer may be writing these bytes now; the sequence below tells, and a torn copy
        // is dropped. Bytes <= SlotPixelBytes, the buffer's and the pixel area's size.
        std::memcpy(m_Buffer.get(), m_Base + PixelOffset(Index), Bytes);
        std::atomic_thread_fence(std::memory_order_acquire);
        if(Load(Slot.Sequence, std::memory_order_relaxed) != Before)
        {
            ++m_Torn;
            return false;
        }
        if(m_LastNumber != 0 && Number > m_LastNumber + 1)
            m_Dropped += Number - m_LastNumber - 1;
        m_LastNumber = Number;
        m_HaveFrame = true;
        m_Frame = FeedFrame { static_cast<PixelFormat>(Format), Width, Height, Stride, Bytes, FrameNumber, Time, m_Buffer.get() };
        return true;
    }

    void FeedReader::Publish() noexcept
    {
        Store(m_Header->FramesShown, m_Shown.load(std::memory_order_relaxed), std::memory_order_relaxed);
        Store(m_Header->FramesRepeated, m_Repeated.load(std::memory_order_relaxed), std::memory_order_relaxed);
        Store(m_Header->FramesDropped, m_Dropped.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }

    FeedReader::Counts FeedReader::GetCounts() const noexcept
    {
        return Counts { m_Shown.load(), m_Repeated.load(), m_Dropped.load(), m_Torn.load(), m_Invalid.load() };
    }

    FeedState FeedReader::State() const noexcept
    {
        return FeedState { m_UserKnown.load() ? 1u : 0u, m_Header ? m_Generation : 0u };
    }
}
