#pragma once

// One sample request of the stream: a record in the stream's request order, an element of the
// stream's request pool. It holds no reference to the source; what it holds (the caller's
// token, a resource set, a sample) goes back when the record returns to its pool.

#include "Common/Pool.h"
#include "VideoMediaSource/VideoMediaSourceResourceSet.h"
#include "VideoMediaSource/VideoMediaSourceStream.h"

class VideoMediaSource::Stream::Request final : public ComObjectT<Request, IUnknown>, public Pool::ElementT<Request>
{
public:
    // Where the record is on its way; Delivered, EndMarker, Dropped and Failed are terminal
    // and never hold the head of the order back.
    enum class Phase : uint8_t
    {
        Queued,       // accepted, waiting for a resource set
        HasSet,       // holds a set, waiting for a sample
        Composing,    // being drawn, outside the stream's lock
        CopyPending,  // drawn; the GPU copy into the sample has not completed yet
        ReadBack,     // drawn and copied into its set's staging texture; read into its sample later
        Drawn,        // the picture is in the sample: stamped and sent at the head once due
        EndMarker,    // the first request at or past the duration: MEEndOfStream
        Dropped,      // a later request past the duration: no output
        Failed,       // reported with MEError on the source's event queue
        Ended,        // ended by a stop while still busy (drawn or copied)
    };

    Request() noexcept = default;

    // The pool-aware release: the last outside reference hands the record back to its pool.
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(); }

    // Guarded by the stream's lock, but for the composer's own use of the set and sample
    // while the record is Composing.
    Phase m_Phase = Phase::Queued;
    uint32_t m_SampleIndex = 0;
    int64_t m_SampleTime = 0;
    ComPtr<IUnknown> m_Token;
    ComPtr<FramePainter::ResourceSet> m_ResourceSet;
    ComPtr<IMFSample> m_Sample;
    // A start with a position renumbered the record while it was busy: its picture is drawn
    // again once the busy step is over.
    bool m_Restamp = false;
    // Its drawing failed with a lost device once: the resources were made anew for it.
    bool m_Redrawn = false;

private:
    ~Request() override = default;
    friend class ComObjectT;
    friend class Pool::ElementT<Request>;

    // Back in the pool: nothing the record held stays alive with it.
    void ResetElement() noexcept
    {
        m_Token = nullptr;
        m_Sample = nullptr;
        m_ResourceSet = nullptr;
        m_Phase = Phase::Queued;
        m_Restamp = false;
        m_Redrawn = false;
    }
};
