#pragma once

// The hostile producer: writes random and adversarial header and slot fields straight into a
// feed's section, case after case, while a reader in another process takes frames. Every case
// starts a new epoch (so the reader forgets frame numbers) and retires the slots' earlier frames
// (sequence moved on, frame number 0), so no frame of one case can be taken in another.
//
// A frame's number says what the reader may do with it (FeedFuzzTests.cpp checks):
//   Honest | n  written by the sequence lock, valid, pixels stamped: may be taken, must be whole
//               (written back to back too, so slots are rewritten under the reader's copy)
//   Flipped | n valid when published, then fields flipped under the reader's copy: may be taken
//               if its fields are valid as taken, and its pixels are stamped for every layout tried
//   Dirty | n   valid, pixels scribbled without the lock: may be taken if valid, pixels anything
//   Refused | n fails validation, or is not the frame Newest names, or never completes: never taken
//   anything else (random bytes): may be taken only if its fields are valid as taken

#include "FeedTestKit.h"

#include <mfapi.h>
#include <mfidl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace FeedHostile
{
    constexpr uint64_t Honest = uint64_t { 1 } << 52;
    constexpr uint64_t Flipped = uint64_t { 1 } << 53;
    constexpr uint64_t Dirty = uint64_t { 1 } << 54;
    constexpr uint64_t Refused = uint64_t { 1 } << 55;
    constexpr uint64_t Tags = Honest | Flipped | Dirty | Refused;

    enum class Case
    {
        Honest,          // one to four valid frames
        RandomHeader,    // the whole header page random
        RandomFields,    // plausible random fields, Bytes sometimes FrameBytes
        PastLimits,      // one field just past what the feed takes
        StrideOverflow,  // strides whose products wrap at 32 bits, Bytes the wrapped value
        SlotOutOfRange,  // Newest names slot 3 to 255; fake slot headers planted past the array
        StaleNewest,     // Newest names a slot holding another frame number
        BadKind,         // valid but of a kind other than memory
        NeverSettles,    // odd sequences that keep changing
        FlipDuringCopy,  // fields and sequence flipped while the reader copies
        DirtyPixels,     // pixels changed without the lock
        ClockAndEpoch,   // heartbeats of every extreme, epochs flipping, Newest 0 or random
        Count
    };

    class Producer
    {
    public:
        Producer(FeedTestKit::RawSection& Section, uint64_t Seed) : m_Section(Section), m_Random(Seed) {}

        void RunCase(Case Kind)
        {
            Feed::Header& Head = m_Section.Head();
            Retire();
            Feed::Store(Head.ProducerEpoch, Feed::Load(Head.ProducerEpoch) + 1);
            Beat();
            switch(Kind)
            {
            case Case::Honest:
                // Back to back (each slot rewritten while the reader may be copying it), or paced.
                for(uint32_t Frames = 1 + Below(64), Pause = Below(2) == 0 ? 0 : Below(300); Frames > 0; --Frames)
                {
                    const Layout Shape = ValidLayout(Below(16) == 0);
                    Publish(Shape, Honest | ++m_Serial, true);
                    Linger(Pause);
                }
                return;
            case Case::RandomHeader:
            {
                auto* Bytes = reinterpret_cast<uint8_t*>(&Head);
                for(uint32_t At = 0; At < Feed::HeaderBytes; At += 8)
                {
                    const uint64_t Value = m_Random();
                    std::memcpy(Bytes + At, &Value, 8);
                }
                if(Below(2) == 0)
                    Beat();
                Linger(Below(500));
                return;
            }
            case Case::RandomFields:
            {
                Layout Shape { Below(5), Below(2001), Below(1101), 0, 0 };
                Shape.Stride = static_cast<uint32_t>(Shape.Width * (1 + Below(4)) + Below(8)) - Below(3);
                const uint64_t Expected = Feed::FrameBytes(Shape.Format, Shape.Width, Shape.Height, Shape.Stride);
                Shape.Bytes = Below(2) == 0 ? static_cast<uint32_t>(Expected) : static_cast<uint32_t>(m_Random());
                Publish(Shape, ++m_Serial, false);
                Linger(Below(500));
                return;
            }
            case Case::PastLimits:
                Publish(PastLimit(), Refused | ++m_Serial, false);
                Linger(Below(500));
                return;
            case Case::StrideOverflow:
            {
                Layout Shape { static_cast<uint32_t>(Feed::PixelFormat::Bgra), Feed::MaximumWidth, Feed::MaximumHeight, 0, 0 };
                const uint32_t Strides[] = { 0xFFFFFFFFu, 0x80000000u, 0x80000000u + Feed::MaximumWidth * 4, 0x100000000ull / (Feed::MaximumHeight - 1) + 1,
                                             static_cast<uint32_t>(m_Random()) | 0x40000000u };
                Shape.Stride = Strides[Below(5)];
                Shape.Bytes = static_cast<uint32_t>(static_cast<uint64_t>(Shape.Stride) * (Shape.Height - 1) + Shape.Width * 4);
                Publish(Shape, Refused | ++m_Serial, false);
                Linger(Below(500));
                return;
            }
            case Case::SlotOutOfRange:
            {
                const uint64_t Number = Refused | ++m_Serial;
                const Layout Shape = ValidLayout(false);
                // Fake slot headers where slots 3 and on would be, inside the header page.
                auto* Bytes = reinterpret_cast<uint8_t*>(&Head);
                for(uint32_t Offset = offsetof(Feed::Header, Slots) + sizeof(Feed::SlotHeader) * Feed::SlotCount;
                    Offset + sizeof(Feed::SlotHeader) <= Feed::HeaderBytes; Offset += sizeof(Feed::SlotHeader))
                    WriteFields(*reinterpret_cast<Feed::SlotHeader*>(Bytes + Offset), Shape, Number, 2);
                Feed::Store(Head.Newest, Feed::NewestValue(Number, Feed::SlotCount + Below(256 - Feed::SlotCount)));
                Beat();
                Linger(Below(500));
                return;
            }
            case Case::StaleNewest:
            {
                const uint64_t Number = Refused | ++m_Serial;
                // Never named as itself: only under another number.
                const uint32_t Slot = Publish(ValidLayout(false), Number, false, 0, Ending::Unnamed);
                Feed::Store(Head.Newest, Feed::NewestValue(Below(2) == 0 ? Number + 1 + Below(5) : Number - 1 - Below(5), Slot));
                Linger(Below(500));
                return;
            }
            case Case::BadKind:
            {
                const uint32_t Kinds[] = { 0, 2, 3, 0xFFFFFFFFu, 0x80000001u };
                m_Kind = Kinds[Below(5)];
                Publish(ValidLayout(false), Refused | ++m_Serial, false);
                m_Kind = static_cast<uint32_t>(Feed::SlotKind::Memory);
                Linger(Below(500));
                return;
            }
            case Case::NeverSettles:
            {
                // Never even once it holds the frame: a copy of it is never whole.
                const uint32_t Slot = Publish(ValidLayout(false), Refused | ++m_Serial, true, 0, Ending::Unfinished);
                Feed::SlotHeader& Header = Head.Slots[Slot];
                const uint64_t Odd = Feed::Load(Header.Sequence);
                for(uint32_t Turn = 0, Turns = 1 + Below(2000); Turn < Turns; ++Turn)
                    Feed::Store(Header.Sequence, Odd + 2 * (Turn % 3));
                return;
            }
            case Case::FlipDuringCopy:
            {
                const Layout Shape = ValidLayout(false);
                const uint32_t Slot = Publish(Shape, Flipped | ++m_Serial, true, 4 * Feed::MaximumWidth * 96);
                Feed::SlotHeader& Header = Head.Slots[Slot];
                for(uint32_t Turn = 0, Turns = 1 + Below(3000); Turn < Turns; ++Turn)
                {
                    switch(Below(7))
                    {
                    case 0: Feed::Store(Header.Width, Below(3) == 0 ? Feed::MaximumWidth + 1 : 2 + 2 * Below(64), std::memory_order_relaxed); break;
                    case 1: Feed::Store(Header.Height, Below(3) == 0 ? 0u : 2 + 2 * Below(32), std::memory_order_relaxed); break;
                    case 2: Feed::Store(Header.Stride, Below(3) == 0 ? 0xFFFFFFFFu : 4 * Feed::MaximumWidth, std::memory_order_relaxed); break;
                    case 3: Feed::Store(Header.Bytes, Below(2) == 0 ? Feed::SlotPixelBytes + 1 : static_cast<uint32_t>(Feed::FrameBytes(
                                 Feed::Load(Header.Format), Feed::Load(Header.Width), Feed::Load(Header.Height), Feed::Load(Header.Stride))), std::memory_order_relaxed); break;
                    case 4: Feed::Store(Header.Format, 1 + Below(4), std::memory_order_relaxed); break;
                    case 5: Feed::Store(Header.Sequence, Feed::Load(Header.Sequence) + 1); break;
                    default: Feed::Store(Header.Kind, Below(4) == 0 ? 7u : static_cast<uint32_t>(Feed::SlotKind::Memory), std::memory_order_relaxed); break;
                    }
                }
                return;
            }
            case Case::DirtyPixels:
            {
                const Layout Shape = ValidLayout(Below(8) == 0);
                const uint32_t Slot = Publish(Shape, Dirty | ++m_Serial, true);
                for(uint32_t Turn = 0, Turns = 1 + Below(200); Turn < Turns; ++Turn)
                    m_Section.Pixels(Slot)[Below(Shape.Bytes)] = static_cast<uint8_t>(m_Random());
                return;
            }
            case Case::ClockAndEpoch:
            {
                Publish(ValidLayout(false), Honest | ++m_Serial, true);
                const int64_t Now = static_cast<int64_t>(MFGetSystemTime());
                const int64_t Beats[] = { 0, INT64_MIN, INT64_MAX, Now - 3 * 10'000'000, Now + 3 * 10'000'000, Now, -Now };
                for(uint32_t Turn = 0, Turns = 1 + Below(2000); Turn < Turns; ++Turn)
                {
                    Feed::Store(Head.ProducerHeartbeat, Beats[Below(7)]);
                    if(Below(4) == 0)
                        Feed::Store(Head.ProducerEpoch, static_cast<uint32_t>(m_Random()));
                    if(Below(8) == 0)
                        Feed::Store(Head.Newest, Below(2) == 0 ? uint64_t { 0 } : static_cast<uint64_t>(m_Random()));
                }
                return;
            }
            case Case::Count:
                return;
            }
        }

    private:
        struct Layout
        {
            uint32_t Format, Width, Height, Stride, Bytes;
        };

        uint32_t Below(uint64_t Limit) { return Limit == 0 ? 0 : static_cast<uint32_t>(m_Random() % Limit); }

        void Beat() { Feed::Store(m_Section.Head().ProducerHeartbeat, static_cast<int64_t>(MFGetSystemTime())); }

        // Spins for about Microseconds, the reader copying meanwhile.
        static void Linger(uint32_t Microseconds)
        {
            LARGE_INTEGER Frequency, Start, Now;
            QueryPerformanceFrequency(&Frequency);
            QueryPerformanceCounter(&Start);
            do
                QueryPerformanceCounter(&Now);
            while((Now.QuadPart - Start.QuadPart) * 1'000'000 < static_cast<int64_t>(Microseconds) * Frequency.QuadPart);
        }

        // No earlier frame can be taken again: each slot's sequence moves on (a copy under way is
        // torn) and its number is 0, which no Newest of a case names.
        void Retire()
        {
            Feed::Header& Head = m_Section.Head();
            Feed::Store(Head.Newest, uint64_t { 0 });
            for(Feed::SlotHeader& Slot : Head.Slots)
            {
                Feed::Store(Slot.Sequence, (Feed::Load(Slot.Sequence) | 1) + 1);
                Feed::Store(Slot.FrameNumber, uint64_t { 0 });
            }
        }

        Layout ValidLayout(bool Large)
        {
            const uint32_t Format = 1 + Below(3);
            const uint32_t Width = Large ? 2 * (1 + Below(Feed::MaximumWidth / 2)) : 2 * (1 + Below(48));
            const uint32_t Height = Large ? 2 * (1 + Below(Feed::MaximumHeight / 2)) : 2 * (1 + Below(32));
            const uint32_t RowBytes = Feed::RowBytes(static_cast<Feed::PixelFormat>(Format), Width);
            uint32_t Stride = RowBytes + (Below(2) == 0 ? 0 : Below(65));
            if(Feed::FrameBytes(Format, Width, Height, Stride) == 0)
                Stride = RowBytes;
            return Layout { Format, Width, Height, Stride, static_cast<uint32_t>(Feed::FrameBytes(Format, Width, Height, Stride)) };
        }

        Layout PastLimit()
        {
            Layout Shape = ValidLayout(false);
            switch(Below(8))
            {
            case 0: Shape = { 1, Feed::MaximumWidth + 1, 2, (Feed::MaximumWidth + 1) * 4, 0 }; break;
            case 1: Shape = { 1, 2, Feed::MaximumHeight + 1, 8, 0 }; break;
            case 2: Shape = { 2, 3 + 2 * Below(40), 2, 128, 0 }; break;      // NV12, odd width
            case 3: Shape = { 2, 2, 3 + 2 * Below(40), 8, 0 }; break;        // NV12, odd height
            case 4: Shape = { 3, 1 + 2 * Below(40), 2, 256, 0 }; break;      // YUY2, odd width
            case 5: Shape.Stride = Feed::RowBytes(static_cast<Feed::PixelFormat>(Shape.Format), Shape.Width) - 1; break;
            case 6: Shape = { 1, Feed::MaximumWidth, Feed::MaximumHeight, Feed::MaximumWidth * 4 + 1, 0 }; break;  // one byte more than a slot
            default:
                Shape.Bytes += Below(2) == 0 ? 1 : static_cast<uint32_t>(-1);  // Bytes one off
                return Shape;
            }
            const uint64_t Expected = static_cast<uint64_t>(Shape.Stride) * (Shape.Height - 1) + Shape.Width * 4;
            Shape.Bytes = static_cast<uint32_t>(Expected);
            return Shape;
        }

        void WriteFields(Feed::SlotHeader& Slot, const Layout& Shape, uint64_t Number, uint64_t Sequence)
        {
            Feed::Store(Slot.Sequence, Sequence);
            Feed::Store(Slot.Kind, m_Kind, std::memory_order_relaxed);
            Feed::Store(Slot.Format, Shape.Format, std::memory_order_relaxed);
            Feed::Store(Slot.Width, Shape.Width, std::memory_order_relaxed);
            Feed::Store(Slot.Height, Shape.Height, std::memory_order_relaxed);
            Feed::Store(Slot.Stride, Shape.Stride, std::memory_order_relaxed);
            Feed::Store(Slot.Bytes, Shape.Bytes, std::memory_order_relaxed);
            Feed::Store(Slot.FrameNumber, Number, std::memory_order_relaxed);
            Feed::Store(Slot.Time, static_cast<int64_t>(MFGetSystemTime()), std::memory_order_relaxed);
        }

        enum class Ending
        {
            Named,     // complete, and named in Newest
            Unnamed,   // complete, Newest left as it is
            Unfinished,  // left odd (and named), as a producer that died in the middle leaves it
        };
        // Writes a frame by the sequence lock into the slot after the last, its pixels stamped
        // (StampBytes of them at least, within the slot) unless Stamped is false, and beats;
        // returns the slot.
        uint32_t Publish(const Layout& Shape, uint64_t Number, bool Stamped, uint32_t StampBytes = 0, Ending End = Ending::Named)
        {
            Feed::Header& Head = m_Section.Head();
            const uint32_t Index = m_Slot = (m_Slot + 1) % Feed::SlotCount;
            Feed::SlotHeader& Slot = Head.Slots[Index];
            const uint64_t Writing = (Feed::Load(Slot.Sequence) + 1) | 1;
            WriteFields(Slot, Shape, Number, Writing);
            if(Stamped)
            {
                const uint64_t Bytes = std::min<uint64_t>(std::max<uint64_t>({ Shape.Bytes, StampBytes, 64 }), Feed::SlotPixelBytes);
                FeedTestKit::Stamp(m_Section.Pixels(Index), static_cast<size_t>(Bytes), Number);
            }
            if(End != Ending::Unfinished)
                Feed::Store(Slot.Sequence, Writing + 1);
            if(End != Ending::Unnamed)
                Feed::Store(Head.Newest, Feed::NewestValue(Number, Index));
            Beat();
            return Index;
        }

        FeedTestKit::RawSection& m_Section;
        std::mt19937_64 m_Random;
        uint64_t m_Serial = 0;
        uint32_t m_Slot = 0;
        uint32_t m_Kind = static_cast<uint32_t>(Feed::SlotKind::Memory);
    };

    // The hostile mode of the producer program: Cases cases chosen at random from Seed; exits 0.
    inline int Run(const std::wstring& Link, uint64_t Seed, uint32_t Cases, const wchar_t* Ready)
    {
        FeedTestKit::RawSection Section(Link);
        if(!Section.IsOpen())
            return 2;
        Producer Hostile(Section, Seed);
        std::mt19937 Choice(static_cast<uint32_t>(Seed));
        HANDLE Event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Ready);
        if(Event)
        {
            SetEvent(Event);
            CloseHandle(Event);
        }
        for(uint32_t Index = 0; Index < Cases; ++Index)
            Hostile.RunCase(static_cast<Case>(Choice() % static_cast<uint32_t>(Case::Count)));
        return 0;
    }
}
