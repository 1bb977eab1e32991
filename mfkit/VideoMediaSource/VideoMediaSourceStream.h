#pragma once

// The one video stream of the media source. It has no lock and no shutdown state of its own:
// it uses its source's, so shutting the source down shuts the stream's event methods at the
// same instant. Every field is guarded by the source's lock.

#include "AsyncCallback.h"
#include "DeviceManagerHandle.h"
#include "Pool.h"
#include "VideoMediaSource.h"
#include "VideoSampleAllocator.h"

#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

class VideoMediaSource::Stream final : public ComObjectT<Stream, IMFMediaStream, QiAlias<IMFMediaEventGenerator, IMFMediaStream>>,
                                       public MF::MediaEventGeneratorT<Stream, MF::MediaPrimitiveTraits>
{
public:
    static constexpr char TraceTypeName[] = "class VideoMediaSource::Stream";

    class ResourceSet;
    class ComposeSampleOperation;

    enum State : uint32_t
    {
        Stopped = 0,
        Paused = 1,
        Started = 2,
    };

    // Source is the owner, which keeps the only owning reference; a failure is thrown.
    explicit Stream(VideoMediaSource* Source);

    // IMFMediaEventGenerator: the generator's methods, unchanged.
    using MediaEventGeneratorT::QueueEvent;
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override;

    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** MediaSource) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** StreamDescriptor) override;
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* Token) override;

    // The generator's hooks: the source's lock and shutdown word. Once the source has gone
    // (Detach), a lock of the stream's own and a shut-down state.
    SrwLock& DataLock() noexcept;
    HRESULT ShutdownState() const noexcept;

    // Operations of the source, called with its lock held exclusively; failures are thrown.
    void Prepare(IMFStreamDescriptor* StreamDescriptor);
    void Start(const PROPVARIANT& StartPosition);
    void Stop();
    void Pause();
    void Shutdown();
    void Reset();
    // The source's destructor, after Shutdown: the back pointer is cleared so that a stream
    // the pipeline still holds answers MF_E_SHUTDOWN instead of reaching a destroyed source.
    void Detach() noexcept;

    bool Prepared() const noexcept { return m_Prepared; }
    uint32_t CurrentState() const noexcept { return m_State; }

    // One pass of a request: run on its first invocation and after each of its waits, with the
    // lock taken here. Failures are thrown to whichever callback invoked the request.
    void ComposeSampleInvoke(ComposeSampleOperation* Operation);

    // The overlay's caption ("(1280x720@25)") and clock ("hh:mm:ss.mmm" local time of Time, a
    // system time in 100-ns units) into Buffer, cut at Capacity; the length is returned.
    static size_t CaptionText(wchar_t* Buffer, size_t Capacity, uint32_t Width, uint32_t Height, uint32_t FrameRateNumerator,
                              uint32_t FrameRateDenominator) noexcept;
    static size_t ClockText(wchar_t* Buffer, size_t Capacity, int64_t Time) noexcept;

private:
    ~Stream() override;
    friend class ComObjectT;

    using ResourceSetPool = Pool::PoolT<ResourceSet, Pool::Strategy::StaticStrategy>;
    using ComposeSampleOperationPool = Pool::PoolT<ComposeSampleOperation, Pool::Strategy::DynamicStrategy>;

    // Delivery (the lock is held).
    void QueueOutput(ComposeSampleOperation* Operation);
    void SetupSampleAllocator(uint32_t SampleCount);
    // Registers a wait for Operation on Event through the source's callback, or schedules its
    // pacing wake-up (Event null) on the stream's own queue, and remembers it as parked.
    void Park(ComposeSampleOperation* Operation, HANDLE Event, int64_t WaitMilliseconds = 0);
    void Unpark(ComposeSampleOperation* Operation) noexcept;
    // Cancels the waits of every parked request: they hold the source and a resource set.
    void ForgetParked() noexcept;
    // Gives Operation a free set in request order; false when it has to wait for one.
    bool TakeResourceSet(ComposeSampleOperation* Operation);
    // Gives Operation an allocator sample in request order; null when it has to wait for one.
    ComPtr<IMFSample> TakeAllocatorSample(ComposeSampleOperation* Operation);
    // Reset's release of the output queue, the allocator and the pools.
    void ReleaseComposition();

    // Drawing (the lock is held).
    void CreateFactories(bool HasDeviceManager);
    void FillResourceSet(ResourceSet* Set, ID3D11Device* Device);
    void Compose(ResourceSet* Set, uint32_t SampleIndex, int64_t SampleTime);
    void DrawOverlayText(ResourceSet* Set, uint32_t SampleIndex, int64_t SampleTime, const D2D1_RECT_F& Box);
    void CopyToSample(ResourceSet* Set, ID3D11Texture2D* Texture, UINT SubresourceIndex);
    void CopyToMemoryBuffer(ResourceSet* Set, IMFSample* Sample);

    std::atomic<VideoMediaSource*> m_Source;   // not owning: the source owns the stream
    SrwLock m_DetachedLock;                    // the generator's lock once the source has gone

    // The stream's state, guarded by the source's lock.
    ComPtr<IMFAttributes> m_AllocatorAttributes;
    ComPtr<IMFStreamDescriptor> m_StreamDescriptor;
    ComPtr<IMFMediaType> m_MediaType;
    bool m_Prepared = false;
    uint32_t m_FrameRateNumerator = 0;
    uint32_t m_FrameRateDenominator = 0;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_State = Stopped;
    uint32_t m_NextSampleIndex = 0;
    uint32_t m_NextOutputSampleIndex = 0;
    uint32_t m_EndOfStream = 0;
    MF::DeviceManagerHandle m_DeviceManager;  // empty on the memory path
    ComPtr<IWICImagingFactory> m_WicImagingFactory;
    ComPtr<ID2D1Factory> m_D2dFactory;
    ComPtr<IDWriteFactory> m_DWriteFactory;
    ComPtr<ResourceSetPool> m_ResourceSetPool;
    ComPtr<ComposeSampleOperationPool> m_ComposeSampleOperationPool;
    ComPtr<VideoSampleAllocator> m_SampleAllocator;  // GPU path only
    DWORD m_WorkQueue = 0;
    ComPtr<MF::AsyncCallback> m_AsyncCallback;
    std::vector<ComPtr<ComposeSampleOperation>> m_OutputQueue;  // composed, in composition order
    std::vector<ComPtr<ComposeSampleOperation>> m_ParkedOperations;  // waiting on an event or a timer
    std::deque<ComPtr<ComposeSampleOperation>> m_SetWaiters;  // waiting for a resource set, in request order
    uint32_t m_NextAllocationIndex = 0;  // the request whose turn it is to take an allocator sample
    std::vector<ComPtr<ComposeSampleOperation>> m_SampleWaiters;  // due, waiting for that turn
};
