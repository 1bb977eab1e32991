#pragma once

// The consumer's end of the frame feed, in the media source. It makes (or takes up) the camera's
// section, writer lock and taken event in the global namespace with the feed's descriptor, grants
// the host's user once told, publishes the served format and its counters for producers, and
// takes the newest complete frame into a buffer of its own.
//
// Everything in the section is written by producers and is untrusted: the layout comes from
// FeedLayout.h's constants, never from the header; every slot field is read once into a local,
// validated (FrameBytes, kind, frame number, slot index) before a byte of the pixel area is read;
// the buffer is allocated once at Open at the size of a slot, never from a producer's number; at
// most one frame's bytes are copied per take (two when it retries once); nothing waits on a
// producer and no lock of the producers is ever taken.
//
// Threads: Open first, on one thread, before the reader is handed to others; then TakeNewest and
// Frame from one thread at a time (the drawing thread: they share the frame state without a
// lock); SetServedFormat, SetStreaming, GrantUser, State and Counts from any thread, also while
// TakeNewest runs (GrantUser and the format setters take the reader's own lock, never held across
// a wait). The reader is destroyed after every call has returned.

#include "Common/Compiler.h"
#include "Common/Handles.h"
#include "Feed/FeedLayout.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Feed
{
    // Open's refusals (besides the platform's own errors).
    // The section exists and is smaller than the layout: not one a source made.
    constexpr HRESULT E_SectionTooSmall = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);
    // The section exists with another version's (or no feed's) header.
    constexpr HRESULT E_SectionVersion = HRESULT_FROM_WIN32(ERROR_REVISION_MISMATCH);
    // The section was new but its writer lock or taken event already existed: someone made them
    // first (no source does), and could hold the lock or see the event as it pleases.
    constexpr HRESULT E_ObjectSquatted = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);

    // The media type the camera serves, as producers read it.
    struct ServedFormat
    {
        PixelFormat Format = PixelFormat::None;  // Bgra for ARGB32
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t RateNumerator = 0;
        uint32_t RateDenominator = 0;
    };

    // A frame the reader took, in the reader's own buffer: valid until the next TakeNewest.
    struct FeedFrame
    {
        PixelFormat Format = PixelFormat::None;
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t Stride = 0;
        uint32_t Bytes = 0;        // FrameBytes(Format, Width, Height, Stride)
        uint64_t FrameNumber = 0;  // the producer's, in its epoch
        int64_t Time = 0;          // when the producer wrote it (its claim, not checked)
        const uint8_t* Pixels = nullptr;
    };

    class FeedReader
    {
    public:
        FeedReader() noexcept = default;
        FeedReader(const FeedReader&) = delete;
        FeedReader& operator=(const FeedReader&) = delete;
        ~FeedReader() = default;

        // Makes the objects of the camera whose link hashes to LinkHash, or takes them up where
        // they exist (a producer of an earlier source still holds them): the constant fields are
        // checked, the descriptor (no user) applied again, the generation raised. Once only;
        // throws E_SectionTooSmall, E_SectionVersion, E_ObjectSquatted or the platform's error.
        void Open(uint64_t LinkHash);
        bool IsOpen() const noexcept { return m_Header != nullptr; }

        // The user whose producers may open the objects, replacing the one before: E_INVALIDARG
        // (and nothing changes) unless Sid is an acceptable SID of exactly Length bytes
        // (IsAcceptableSid); E_NOT_VALID_STATE before Open; else the platform's error applying the
        // descriptor to the three objects.
        HRESULT GrantUser(const void* Sid, size_t Length) noexcept;

        // The served type and whether an application streams; each sets the taken event so a
        // waiting producer reads them again.
        void SetServedFormat(const ServedFormat& Format) noexcept;
        void SetStreaming(bool Streaming) noexcept;

        enum class Take
        {
            NoSignal,  // no live producer: none in this epoch, silent for ProducerSilenceLimit, or no valid frame yet
            Fresh,     // a frame not taken before is in Frame()
            Repeated,  // Frame() holds the frame taken before again (no newer one, or the newer one was torn or invalid)
        };
        // Takes the newest complete frame. Now is the source's MFGetSystemTime: it is the consumer
        // heartbeat and the clock the producer's heartbeat is judged against. Publishes the counts
        // and the heartbeat; sets the taken event after a Fresh take.
        Take TakeNewest(int64_t Now) noexcept;
        // The frame of the last Fresh or Repeated take.
        const FeedFrame& Frame() const noexcept { return m_Frame; }

        // What the reader counted since Open. The first three are published in the header.
        struct Counts
        {
            uint64_t Shown;     // Fresh takes
            uint64_t Repeated;  // Repeated takes
            uint64_t Dropped;   // producer frame numbers skipped between two Fresh takes of one epoch
            uint64_t Torn;      // reads refused because the slot's sequence was odd or changed
            uint64_t Invalid;   // reads refused for a field: slot index, kind, frame number, layout
        };
        Counts GetCounts() const noexcept;

        // What a get of the UserSid property answers.
        FeedState State() const noexcept;

    private:
        bool TryRead(uint64_t Newest) noexcept;
        void Publish() noexcept;

        // Set by Open, then unchanged until the reader goes.
        UniqueHandle m_Section;
        UniqueMappedView m_View;
        Header* m_Header = nullptr;
        const uint8_t* m_Base = nullptr;
        UniqueHandle m_WriterLock;
        UniqueHandle m_TakenEvent;
        uint32_t m_Generation = 0;
        std::unique_ptr<uint8_t[]> m_Buffer;  // SlotPixelBytes

        // GrantUser and the format setters, one at a time.
        SrwLock m_Lock;
        std::atomic<bool> m_UserKnown { false };

        // The taking thread's own state.
        uint32_t m_Epoch = 0;
        uint64_t m_LastNumber = 0;  // the last frame number taken in m_Epoch, 0 for none
        bool m_HaveFrame = false;   // m_Frame holds a frame of m_Epoch
        FeedFrame m_Frame;

        // Written by the taking thread, read by any.
        std::atomic<uint64_t> m_Shown { 0 };
        std::atomic<uint64_t> m_Repeated { 0 };
        std::atomic<uint64_t> m_Dropped { 0 };
        std::atomic<uint64_t> m_Torn { 0 };
        std::atomic<uint64_t> m_Invalid { 0 };
    };
}
