#pragma once

// The producer's end of the frame feed: what a VelmoraFeed handle of the C API is. It opens the
// camera's section, writer lock and taken event that the media source made (a producer cannot
// make a section in the global namespace), takes the writer lock, starts a new epoch, and
// publishes frames through the slots' sequence locks (FeedLayout.h).
//
// The section is the source's and is read with the same care as the source reads it: the
// layout comes from the constants, the size is checked before anything is written, and nothing
// read from it decides how many bytes are written where.
//
// Thread-safe: each call takes the producer's lock. Close is the caller's last call.

#include "Common/Compiler.h"
#include "Common/Handles.h"
#include "Feed/FeedLayout.h"
#include "VelmoraFeed.h"
#include "WriterLockHolder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

class FeedProducer
{
public:
    FeedProducer() = default;
    FeedProducer(const FeedProducer&) = delete;
    FeedProducer& operator=(const FeedProducer&) = delete;
    ~FeedProducer();

    // VelmoraFeedOpenLink's work on a new producer: S_OK or one of its documented failures.
    HRESULT Open(std::wstring_view Link, uint32_t TimeoutMilliseconds) noexcept;

    HRESULT WriteFrame(const VelmoraFeedFrame& Frame) noexcept;
    void ReadCameraFormat(VelmoraFeedCameraFormat& Format) noexcept;
    void ReadStatus(VelmoraFeedStatus& Status) noexcept;
    // Waits on the taken event without the producer's lock: S_OK once set or when a frame was
    // taken since the last wait, S_FALSE at the time-out.
    HRESULT WaitTaken(uint32_t TimeoutMilliseconds) noexcept;

private:
    // One try at the objects: S_OK, or the failure to report (ERROR_FILE_NOT_FOUND and
    // E_ACCESSDENIED may pass once the source makes or grants them).
    HRESULT TryOpenObjects(uint64_t Hash) noexcept;

    SrwLock m_Lock;
    UniqueHandle m_Section GUARDED_BY(m_Lock);
    UniqueMappedView m_View GUARDED_BY(m_Lock);
    Feed::Header* m_Header GUARDED_BY(m_Lock) = nullptr;
    UniqueHandle m_WriterLock GUARDED_BY(m_Lock);
    // Set by Open, then unchanged until the producer goes.
    UniqueHandle m_TakenEvent;
    // The camera's count of frames shown when the last wait returned (or at the open).
    std::atomic<uint64_t> m_TakenSeen { 0 };
    uint64_t m_FrameNumber GUARDED_BY(m_Lock) = 0;  // frames written in this epoch
    uint32_t m_LastSlot GUARDED_BY(m_Lock) = 0;     // the slot of the newest frame
    // Released in the destructor before the objects go: the thread holds the writer lock.
    WriterLockHolder m_Holder;
};
