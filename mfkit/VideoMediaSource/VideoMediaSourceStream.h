#pragma once

// The one video stream of the media source. It has no lock and no shutdown state of its own:
// it uses its source's, so shutting the source down shuts the stream's event methods at the
// same instant. Every field is guarded by the source's lock.

#include "AsyncCallback.h"
#include "VideoMediaSource.h"

#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>

#include <atomic>
#include <cstdint>

class VideoMediaSource::Stream final : public ComObjectT<Stream, IMFMediaStream, QiAlias<IMFMediaEventGenerator, IMFMediaStream>>,
                                       public MF::MediaEventGeneratorT<Stream, MF::MediaPrimitiveTraits>
{
public:
    static constexpr char TraceTypeName[] = "class VideoMediaSource::Stream";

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

private:
    ~Stream() override;
    friend class ComObjectT;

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
    // Rendering and sample resources (the device handle m_DeviceManager, m_ResourceSetPool,
    // m_ComposeSampleOperationPool, m_SampleAllocator, m_OutputQueue) come with the composition.
    ComPtr<IWICImagingFactory> m_WicImagingFactory;
    ComPtr<ID2D1Factory> m_D2dFactory;
    ComPtr<IDWriteFactory> m_DWriteFactory;
    DWORD m_WorkQueue = 0;
    ComPtr<MF::AsyncCallback> m_AsyncCallback;
};
