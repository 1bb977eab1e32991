#pragma once

// The frame feed's shared memory: what a producer in the user's session and the media source in
// the frame server's process both map. The source creates the section (and the writer lock and
// the taken event) in the global namespace, since a process outside session 0 may not create a
// named section there; producers open them. One producer writes at a time, holding the writer
// lock; the source only reads frames, and writes its own fields for producers to read.
//
// Everything a producer writes is untrusted input to a process that serves every camera
// application of the machine: the source takes the layout from the constants below, never from
// the header, validates every field a producer writes before it reads a byte of a slot, and never
// waits on a producer.
//
// Frames are published through three slots, each with a sequence lock: the writer makes the
// slot's sequence odd, writes the slot's fields and pixels, makes it even again, and then names
// the slot in Newest. A reader copies the slot and keeps the copy only if the sequence was even
// and unchanged across the copy; a frame read while it was being written is never shown.
//
// The layout is versioned: a change of any field's place or meaning is a new Version, and each
// side refuses a section of another version. Times are system times in 100-ns units on the
// platform's media clock (MFGetSystemTime), the clock both processes share.
//
// Kept to types and inline helpers of the C++ standard library and the Windows headers, so that
// both deliverables and the producer library compile it alike.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Feed
{
    constexpr uint32_t Magic = 0x44464D56;  // "VMFD" in memory order
    constexpr uint32_t Version = 2;

    // What a slot holds. Only memory frames exist today; a texture shared by name (with a keyed
    // mutex) would be a kind of its own.
    enum class SlotKind : uint32_t
    {
        Empty = 0,   // nothing written yet
        Memory = 1,  // pixels in the slot's own pixel area
    };

    // The pixel layouts a slot may hold (RGB24 from a pipe is converted by the host before it is
    // written). Rows are top-down; Stride is the distance between rows in bytes.
    enum class PixelFormat : uint32_t
    {
        None = 0,
        Bgra = 1,  // 4 bytes a pixel: blue, green, red, alpha (alpha ignored)
        Nv12 = 2,  // Y plane (Height rows), then the interleaved UV plane ((Height + 1) / 2 rows), one stride
        Yuy2 = 3,  // Y0 U Y1 V for each pair of pixels
    };

    // The largest frame accepted; the slots are sized for it.
    constexpr uint32_t MaximumWidth = 1920;
    constexpr uint32_t MaximumHeight = 1080;
    constexpr uint32_t SlotCount = 3;
    constexpr uint32_t HeaderBytes = 4096;
    // BGRA at the largest size, whole pages; any stride whose frame fits is accepted.
    constexpr uint32_t SlotPixelBytes = MaximumWidth * MaximumHeight * 4;
    static_assert(SlotPixelBytes % 4096 == 0);
    constexpr uint64_t SectionBytes = HeaderBytes + static_cast<uint64_t>(SlotCount) * SlotPixelBytes;

    // A producer is taken as gone once it has written nothing for this long.
    constexpr int64_t ProducerSilenceLimit = 2 * 10'000'000;

    // One frame slot's fields, written by the producer under the slot's sequence lock.
    struct alignas(64) SlotHeader
    {
        uint64_t Sequence;     // odd while the producer writes the slot, even when it is complete
        uint32_t Kind;         // SlotKind
        uint32_t Format;       // PixelFormat
        uint32_t Width;        // pixels, 1 to MaximumWidth (NV12 and YUY2: even)
        uint32_t Height;       // rows, 1 to MaximumHeight (NV12: even)
        uint32_t Stride;       // bytes between rows, at least a row's bytes
        uint32_t Bytes;        // bytes of the frame in the pixel area, at most SlotPixelBytes
        uint64_t FrameNumber;  // the producer's count of frames written in its epoch, from 1
        int64_t Time;          // when the producer wrote the frame (its own clock reading)
        uint32_t Reserved[4];  // zero
    };
    static_assert(sizeof(SlotHeader) == 64);

    // The head of the section. Fields are grouped by writer, each group on a cache line of its own.
    struct alignas(64) Header
    {
        // Written once by the source that created the section.
        uint32_t Magic;           // Feed::Magic
        uint32_t Version;         // Feed::Version
        uint32_t HeaderBytes;     // Feed::HeaderBytes: the pixel areas start here
        uint32_t SlotCount;       // Feed::SlotCount
        uint32_t SlotPixelBytes;  // Feed::SlotPixelBytes: the size of each pixel area
        uint32_t MaximumWidth;    // Feed::MaximumWidth
        uint32_t MaximumHeight;   // Feed::MaximumHeight
        uint32_t Reserved0[9];

        // Written by the source (the consumer), read by producers.
        alignas(64) uint32_t ConsumerGeneration;  // raised by every source that takes the section up
        uint32_t Streaming;                       // 1 while an application streams the camera
        int64_t ConsumerHeartbeat;                // when the source last drew a frame
        uint32_t ServedFormat;                    // PixelFormat of the media type served (Bgra for ARGB32)
        uint32_t ServedWidth;                     // its frame size
        uint32_t ServedHeight;
        uint32_t ServedRateNumerator;             // its frame rate
        uint32_t ServedRateDenominator;
        uint32_t UserKnown;                       // 1 once the source was told whose producers may write
        uint64_t FramesShown;                     // producer frames the camera showed, each counted once
        uint64_t FramesRepeated;                  // camera frames that showed a producer frame again
        uint64_t FramesDropped;                   // producer frames overtaken before the camera showed them

        // Written by the producer holding the writer lock, read by the source.
        alignas(64) uint32_t ProducerEpoch;  // raised by every producer that takes the writer lock
        uint32_t ProducerProcessId;          // that producer's process
        int64_t ProducerHeartbeat;           // when it last wrote a frame (or took the lock)
        uint64_t Newest;                     // the newest complete frame: FrameNumber << 8 | slot index; 0 for none
        uint32_t TakenWaiters;               // the producer's threads waiting for a take; the source sets
                                             // the taken event after a take only while it is not 0
        uint32_t Reserved1[9];

        SlotHeader Slots[Feed::SlotCount];  // qualified: the field SlotCount above would be found first
    };
    static_assert(sizeof(Header) <= HeaderBytes);
    static_assert(offsetof(Header, ConsumerGeneration) == 64);
    static_assert(offsetof(Header, ProducerEpoch) == 128);
    static_assert(offsetof(Header, Slots) == 192);

    constexpr uint64_t NewestValue(uint64_t FrameNumber, uint32_t Slot) noexcept { return FrameNumber << 8 | Slot; }
    constexpr uint32_t NewestSlot(uint64_t Newest) noexcept { return static_cast<uint32_t>(Newest & 0xFF); }
    constexpr uint64_t NewestFrameNumber(uint64_t Newest) noexcept { return Newest >> 8; }

    // Where slot Index's pixels start, from the start of the section.
    constexpr uint64_t PixelOffset(uint32_t Index) noexcept { return HeaderBytes + static_cast<uint64_t>(Index) * SlotPixelBytes; }

    // A packed row of this layout, in bytes (NV12: a row of either plane), the least stride a frame
    // may have. A format the feed does not know counts one byte a pixel; FrameBytes refuses it.
    constexpr uint32_t RowBytes(PixelFormat Format, uint32_t Width) noexcept
    {
        return Width * (Format == PixelFormat::Bgra ? 4u : Format == PixelFormat::Yuy2 ? 2u : 1u);
    }

    // The bytes a frame of this layout occupies with Stride, or 0 when the layout is not one the
    // feed accepts (format unknown, size 0 or above the maximum, odd where the format needs even,
    // a stride shorter than a row, or more than a slot holds). Every reader and writer decides
    // with this one function.
    constexpr uint64_t FrameBytes(uint32_t Format, uint32_t Width, uint32_t Height, uint32_t Stride) noexcept
    {
        if(Width == 0 || Height == 0 || Width > MaximumWidth || Height > MaximumHeight)
            return 0;
        uint64_t Rows = Height;
        switch(static_cast<PixelFormat>(Format))
        {
        case PixelFormat::Bgra:
            break;
        case PixelFormat::Nv12:
            if(Width % 2 != 0 || Height % 2 != 0)
                return 0;
            Rows = static_cast<uint64_t>(Height) + Height / 2;
            break;
        case PixelFormat::Yuy2:
            if(Width % 2 != 0)
                return 0;
            break;
        default:
            return 0;
        }
        // The width is at most MaximumWidth here: a row's bytes fit 32 bits.
        const uint32_t Row = RowBytes(static_cast<PixelFormat>(Format), Width);
        if(Stride < Row)
            return 0;
        // The last row needs only its own bytes, not a whole stride.
        const uint64_t Bytes = static_cast<uint64_t>(Stride) * (Rows - 1) + Row;
        return Bytes <= SlotPixelBytes ? Bytes : 0;
    }

    // Loads and stores of fields that the other process changes, in place in the section.
    template <typename T>
    T Load(const T& Field, std::memory_order Order = std::memory_order_acquire) noexcept
    {
        return std::atomic_ref<T>(const_cast<T&>(Field)).load(Order);
    }
    template <typename T>
    void Store(T& Field, T Value, std::memory_order Order = std::memory_order_release) noexcept
    {
        std::atomic_ref<T>(Field).store(Value, Order);
    }

    // The name the section and its objects share, from the camera's symbolic link: a hash of the
    // link with its ASCII letters lower-cased (the link's case is not significant and names cannot
    // hold backslashes), as 16 hexadecimal digits: FNV-1a over the UTF-16 code units.
    constexpr uint64_t LinkHash(std::wstring_view Link) noexcept
    {
        uint64_t Hash = 0xCBF29CE484222325ull;
        for(wchar_t Unit : Link)
        {
            const auto Lower = static_cast<uint16_t>(Unit >= L'A' && Unit <= L'Z' ? Unit - L'A' + L'a' : Unit);
            Hash = (Hash ^ (Lower & 0xFF)) * 0x100000001B3ull;
            Hash = (Hash ^ (Lower >> 8)) * 0x100000001B3ull;
        }
        return Hash;
    }

    // The objects' names for a link hash; Kind is one of the suffixes below. Buffer holds at
    // least NameCapacity characters.
    constexpr size_t NameCapacity = 64;
    constexpr wchar_t SectionSuffix[] = L"";
    constexpr wchar_t WriterLockSuffix[] = L".Writer";
    constexpr wchar_t TakenEventSuffix[] = L".Taken";
    // Prefix, Hash as 16 lower-case hexadecimal digits and Suffix into Buffer, cut to Capacity.
    inline void HashedName(wchar_t* Buffer, size_t Capacity, const wchar_t* Prefix, uint64_t Hash, const wchar_t* Suffix) noexcept
    {
        constexpr wchar_t Digits[] = L"0123456789abcdef";
        size_t At = 0;
        for(const wchar_t* Character = Prefix; *Character && At + 1 < Capacity; ++Character)
            Buffer[At++] = *Character;
        for(int Shift = 60; Shift >= 0 && At + 1 < Capacity; Shift -= 4)
            Buffer[At++] = Digits[(Hash >> Shift) & 0xF];
        for(const wchar_t* Character = Suffix; *Character && At + 1 < Capacity; ++Character)
            Buffer[At++] = *Character;
        Buffer[At] = L'\0';
    }
    inline void ObjectName(wchar_t* Buffer, uint64_t Hash, const wchar_t* Suffix) noexcept
    {
        HashedName(Buffer, NameCapacity, L"Global\\Velmora.Feed.", Hash, Suffix);
    }

    // The host's record of a published camera, found by its friendly name in the host's own
    // session ("Local\Velmora.Camera.<hash of the name>", the same hash as LinkHash): which
    // symbolic link the platform gave the camera. Written once by the host before it names the
    // link anywhere; readers check Magic, Version and the length.
    constexpr uint32_t CameraRecordMagic = 0x52434D56;  // "VMCR"
    constexpr uint32_t CameraRecordVersion = 1;
    constexpr uint32_t MaximumLinkLength = 1024;  // characters, without the terminator
    struct CameraRecord
    {
        uint32_t Magic;       // CameraRecordMagic
        uint32_t Version;     // CameraRecordVersion
        uint32_t ProcessId;   // the host that published the camera
        uint32_t LinkLength;  // characters of Link, 1 to MaximumLinkLength
        wchar_t Link[MaximumLinkLength + 1];  // the symbolic link, terminated
    };
    inline void CameraRecordName(wchar_t* Buffer, uint64_t NameHash) noexcept
    {
        HashedName(Buffer, NameCapacity, L"Local\\Velmora.Camera.", NameHash, L"");
    }

    // The property set through which the host tells the source whose producers may write (the
    // platform's IMFVirtualCamera::SendCameraProperty reaches the source's IKsControl::KsProperty).
    // {6E1C2C1A-8A43-4E37-9C5E-2F0F5B7D9A11}
    constexpr GUID PropertySet { 0x6E1C2C1A, 0x8A43, 0x4E37, { 0x9C, 0x5E, 0x2F, 0x0F, 0x5B, 0x7D, 0x9A, 0x11 } };
    enum PropertyId : ULONG
    {
        // KSPROPERTY_TYPE_SET: the data is the user's SID (a well-formed SID of at most
        // SECURITY_MAX_SID_SIZE bytes, the data length its exact length; nothing else is taken).
        // KSPROPERTY_TYPE_GET: the data receives a FeedState.
        UserSid = 1,
    };
    // What a get of UserSid answers.
    struct FeedState
    {
        uint32_t UserKnown;           // 1 once a user's SID was taken
        uint32_t ConsumerGeneration;  // the generation this source gave the section, 0 without one
    };
}
