#pragma once

#include "Handles.h"

// One sample request of the stream: an operation of the source (it runs through the source's
// operation callback and reports its failures on the source's event queue) and an element of
// the stream's request pool. It is re-entered after every wait (a free resource set, the due
// time, a free sample, the GPU copy) until its sample has been handed on.

#include "Pool.h"
#include "VideoMediaSourceResourceSet.h"

class VideoMediaSource::Stream::ComposeSampleOperation final : public MF::OperationQueue<VideoMediaSource>::BaseOperation,
                                                                   public Pool::ElementT<ComposeSampleOperation>
{
public:
    ComposeSampleOperation() noexcept = default;

    // The pool-aware release: the last outside reference hands the request back to its pool.
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(DecrementReference()); }

    // Back in the pool: what the request held goes, the source among it, so that an idle pool
    // keeps nothing alive.
    void ResetElement() noexcept;

    // Composes through m_Stream.
    void STDMETHODCALLTYPE Invoke() override;

    // Taken from the pool by RequestSample.
    void Fill(VideoMediaSource* Source, Stream* Owner, uint32_t SampleIndex, int64_t SampleTime, IUnknown* Token) noexcept;

    // Guarded by the source's lock.
    ComPtr<Stream> m_Stream;
    uint32_t m_SampleIndex = 0;
    int64_t m_SampleTime = 0;
    ComPtr<IUnknown> m_Token;
    ComPtr<ResourceSet> m_ResourceSet;
    ComPtr<IMFSample> m_Sample;
    bool m_Queued = false;

private:
    ~ComposeSampleOperation() override = default;
    friend class Pool::ElementT<ComposeSampleOperation>;
};
