#pragma once

// The media source of the virtual camera: at once the activation object that the frame server
// asks for the source and that source, with one video stream of synthesised frames.
//
// Control requests (Start, Stop, Pause) are answered at once and carried out in order on a
// serial work queue, which the source keeps from its first start to its shutdown; their outcome
// arrives as media events. One slim reader/writer lock guards the source and its stream: control
// methods, operations and the stream's bookkeeping take it exclusively, getters and the event
// methods shared.

#include "Common/AttributeStoreForwarder.h"
#include "Common/ComObject.h"
#include "Common/Compat.h"
#include "Common/Handles.h"
#include "Common/MediaEventGenerator.h"
#include "VideoMediaSource/MediaSourceAttributes.h"
#include "Common/OperationDispatcher.h"
#include "Common/ShutdownAware.h"

#include <mfapi.h>
#include <mfidl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Feed
{
    class FeedReader;
}

class VideoMediaSource final
    : public ComObjectT<VideoMediaSource, QiImplemented<IMFActivate, MF::AttributeStoreForwarderT<VideoMediaSource, IMFActivate>>,
                        QiAlias<IMFAttributes, IMFActivate>, QiAlias<IMFMediaEventGenerator, IMFMediaSourceEx>,
                        IMFMediaSourceEx, QiAlias<IMFMediaSource, IMFMediaSourceEx>, IMFClockConsumer, IMFClockStateSink, IMFGetService,
                        IMFRateSupport, IMFRateControl, IMFSampleAllocatorControl, IKsControl>,
      public MF::MediaEventGeneratorT<VideoMediaSource>,
      public MF::ShutdownAware,
      public MF::OperationDispatcher<VideoMediaSource>
{
public:
    static constexpr char TraceTypeName[] = "class VideoMediaSource";
    static constexpr char TraceClassName[] = "VideoMediaSource";

    class Stream;
    class StartOperation;
    class StopOperation;
    class PauseOperation;
    class NotifyEndOfStreamOperation;

    // Starts with one reference; a failure is thrown and nothing is left behind.
    VideoMediaSource();

    // IMFActivate. ActivateObject also takes the camera's symbolic link from the activation
    // attributes, where the frame server puts it. A frame-server source leaves its shutdown to
    // its caller: ShutdownObject and DetachObject answer E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID InterfaceIdentifier, void** Object) override;
    HRESULT STDMETHODCALLTYPE ShutdownObject() override;
    HRESULT STDMETHODCALLTYPE DetachObject() override;

    // IMFMediaEventGenerator: the generator's methods, unchanged.
    using MediaEventGeneratorT::QueueEvent;
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override;

    // IMFMediaSource
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* Characteristics) override;
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** PresentationDescriptor) override;
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* PresentationDescriptor, const GUID* TimeFormat, const PROPVARIANT* StartPosition) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;

    // IMFMediaSourceEx
    HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** Attributes) override;
    HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD StreamIdentifier, IMFAttributes** Attributes) override;
    HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* Manager) override;

    // IMFClockConsumer
    HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* PresentationClock) override;
    HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** PresentationClock) override;

    // IMFClockStateSink: traced, nothing else.
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME SystemTime, LONGLONG StartOffset) override;
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME SystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME SystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME SystemTime) override;
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME SystemTime, float Rate) override;

    // IMFGetService
    HRESULT STDMETHODCALLTYPE GetService(REFGUID ServiceIdentifier, REFIID InterfaceIdentifier, LPVOID* Object) override;

    // IMFRateSupport
    HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION Direction, BOOL Thin, float* Rate) override;
    HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION Direction, BOOL Thin, float* Rate) override;
    HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL Thin, float Rate, float* NearestSupportedRate) override;

    // IMFRateControl
    HRESULT STDMETHODCALLTYPE SetRate(BOOL Thin, float Rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(BOOL* Thin, float* Rate) override;

    // IMFSampleAllocatorControl
    HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD OutputStreamIdentifier, IUnknown* Allocator) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD OutputStreamIdentifier, DWORD* InputStreamIdentifier, MFSampleAllocatorUsage* Usage) override;

    // IKsControl: the feed's property set (who may feed the camera; the feed's state); no other
    // property, method or event set is supported.
    HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, void* PropertyData, ULONG DataLength, ULONG* BytesReturned) override;
    HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD Method, ULONG MethodLength, void* MethodData, ULONG DataLength, ULONG* BytesReturned) override;
    HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, void* EventData, ULONG DataLength, ULONG* BytesReturned) override;

    // For the factory; each takes the lock exclusively. The stream offers the types in this
    // order, the first as the current type; SetMediaType offers that one type only.
    void SetMediaType(IMFMediaType* MediaType);
    void SetMediaTypes(std::vector<ComPtr<IMFMediaType>> MediaTypes);
    // Fails with 0x80FF046F once the source has been started.
    void SetLiveTimeOrigin(int64_t SystemTime);
    // The store behind IMFAttributes (the methods of MF::AttributeStoreForwarderT), also for the
    // factory's direct writes.
    IMFAttributes* AttributeStore() const noexcept { return m_Attributes.get(); }

    // What the generator, the operations and the stream reach: the one lock of the source and
    // its stream, which the stream owns (it outlives the source and may be reached after it).
    SrwLock& DataLock() noexcept LOCK_RETURNED(m_DataLock) { return *m_DataLock; }

    // The rest is guarded by DataLock(): callers hold it. The stream calls these with the lock
    // held under its own name for it, which the analysis cannot tie to the source's; they are
    // left out of it.
    DWORD WorkQueue() const noexcept NO_THREAD_SAFETY_ANALYSIS { return m_WorkQueue; }
    IMFDXGIDeviceManager* DeviceManager() const noexcept NO_THREAD_SAFETY_ANALYSIS { return m_DeviceManager.get(); }
    uint32_t BoxColour() const noexcept { return m_BoxColour; }
    const std::optional<int64_t>& LiveTimeOrigin() const noexcept NO_THREAD_SAFETY_ANALYSIS { return m_LiveTimeOrigin; }
    const std::optional<int64_t>& Duration() const noexcept NO_THREAD_SAFETY_ANALYSIS { return m_Duration; }
    // The camera's symbolic link taken at activation; empty before, or when none was given.
    const std::wstring& SymbolicLink() const noexcept NO_THREAD_SAFETY_ANALYSIS { return m_SymbolicLink; }
    // The camera's frame feed, from the first start that could open it to shutdown; null without.
    std::shared_ptr<Feed::FeedReader> Feed() const noexcept NO_THREAD_SAFETY_ANALYSIS { return m_Feed; }
    std::span<const ComPtr<IMFMediaType>> MediaTypes() const noexcept NO_THREAD_SAFETY_ANALYSIS { return m_MediaTypes; }

    // Posts a NotifyEndOfStreamOperation for Ended to the serial work queue with the operation
    // callback; a platform shutting down drops it. Called by the stream with the lock held.
    void NotifyEndOfStream(Stream* Ended) NO_THREAD_SAFETY_ANALYSIS;

    // The steps of the operations, run on the serial work queue with the lock held exclusively.
    void StartInvoke(IMFPresentationDescriptor* PresentationDescriptor, const PROPVARIANT& StartPosition) REQUIRES(DataLock());
    void StopInvoke() REQUIRES(DataLock());
    void PauseInvoke() REQUIRES(DataLock());
    void EndOfStreamInvoke() REQUIRES(DataLock());
    // What the stream let go of under the lock, for the operation to release after it.
    void TakeStreamGarbage(std::vector<ComPtr<IUnknown>>& Out) REQUIRES(DataLock());

private:
    ~VideoMediaSource() override;
    friend class ComObjectT;

    // Builds the presentation descriptor if there is none. Callers hold the lock exclusively.
    void EnsurePresentationDescriptor() REQUIRES(DataLock());
    // Opens the camera's feed when the source knows its link and has none yet; a failure is
    // traced and the camera shows its pattern. The next start tries again.
    void OpenFeed() REQUIRES(DataLock());
    // The feed's property: a SID to grant (a set) or the feed's state (a get).
    HRESULT FeedProperty(ULONG Flags, void* Data, ULONG DataLength, ULONG* BytesReturned);

    // Declaration order is the order of the fields' meaning: lock first, then what it guards.
    SrwLock* m_DataLock = nullptr;  // the stream's, set by the constructor
    const uint32_t m_BoxColour = 0x0000008B;
    std::optional<int64_t> m_LiveTimeOrigin GUARDED_BY(m_DataLock);
    ComPtr<IMFDXGIDeviceManager> m_DeviceManager GUARDED_BY(m_DataLock);
    std::vector<ComPtr<IMFMediaType>> m_MediaTypes GUARDED_BY(m_DataLock);
    ComPtr<IMFPresentationDescriptor> m_PresentationDescriptor GUARDED_BY(m_DataLock);
    ComPtr<IMFAttributes> m_Attributes;                          // set by the constructor only
    ComPtr<Stream> m_Stream;                                     // set by the constructor only
    std::optional<int64_t> m_Duration GUARDED_BY(m_DataLock);
    ComPtr<IMFPresentationClock> m_PresentationClock GUARDED_BY(m_DataLock);
    float m_Rate GUARDED_BY(m_DataLock) = 1.0f;
    DWORD m_WorkQueue GUARDED_BY(m_DataLock) = 0;
    int32_t m_ActiveStreamCount GUARDED_BY(m_DataLock) = 0;
    // The state the control requests asked for, in the order they took the lock: what Pause
    // is judged against, as the operations carrying them out run later.
    enum class Requested : uint8_t
    {
        Stopped,
        Started,
        Paused,
    } m_Requested GUARDED_BY(m_DataLock) = Requested::Stopped;
    std::wstring m_SymbolicLink GUARDED_BY(m_DataLock);
    std::shared_ptr<Feed::FeedReader> m_Feed GUARDED_BY(m_DataLock);
    // The user whose producers may feed the camera, as told; granted when the feed opens. The
    // first one told is kept: another user is refused for the source's lifetime.
    std::vector<BYTE> m_FeedUser GUARDED_BY(m_DataLock);
};
