#pragma once

// What the camera frame server does with a virtual camera's media source once the camera is
// started: create it from the registry, activate it, hand it a DXGI device manager, build and
// check the presentation descriptor, start it, read its events and pull samples, checking each.
// Everything after the start runs on the session's own threads; the caller's callback receives
// the camera's media events on a platform work queue and is never blocked by the session.

#include "Common/AsyncCallback.h"
#include "Common/ComPtr.h"
#include "FeedFrameCheck.h"
#include "FramePicture.h"
#include "StandInReport.h"

#include <d3d11.h>
#include <mfapi.h>
#include <mfidl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class FrameServerSession
{
public:
    FrameServerSession(std::shared_ptr<StandInReport> Report, ComPtr<IMFAsyncCallback> Callback);
    ~FrameServerSession();
    FrameServerSession(const FrameServerSession&) = delete;
    FrameServerSession& operator=(const FrameServerSession&) = delete;

    // Everything up to the source's Start; the first failure is the result, and what was set
    // up is taken down again. SymbolicLink is the camera's, handed to the source in its
    // activation attributes as the frame server does.
    HRESULT Start(const std::wstring& SourceIdentifier, const std::wstring& SymbolicLink) noexcept;
    // Stops requesting, stops the source and waits (bounded) for it to say so.
    HRESULT Stop() noexcept;
    // Shuts the source down, ends the threads and lets every queued event reach the callback.
    // Idempotent; the destructor calls it too.
    void Close() noexcept;

    ComPtr<IMFMediaSource> MediaSource() const;

    // Queues an event for the caller's callback.
    void Deliver(IMFMediaEvent* Event) noexcept;
    void DeliverExtended(const GUID& ExtendedType, HRESULT Status) noexcept;

private:
    HRESULT CreateSource(const std::wstring& SourceIdentifier, const std::wstring& SymbolicLink);
    HRESULT CreateDeviceManager();
    HRESULT CheckPresentationDescriptor(IMFPresentationDescriptor* Descriptor);
    HRESULT SetRequestedType(IMFMediaTypeHandler* Handler);
    // Whether frames of the current type must come in the device's textures: a device was
    // handed over and, for a YUV type, its video processor can write textures of that format.
    bool ExpectsTextures() const;
    HRESULT PollEvent(IMFMediaEventGenerator* Generator, ComPtr<IMFMediaEvent>& Event, const char* Name) noexcept;
    void SourceEventLoop() noexcept;
    void StreamEventLoop(ComPtr<IMFMediaStream> Stream) noexcept;
    void RequestSample(IMFMediaStream* Stream) noexcept;
    void CheckSample(IMFSample* Sample) noexcept;
    void CheckTiming(unsigned Frame, LONGLONG SampleTime);
    HRESULT ReadPixels(IMFMediaBuffer* Buffer, unsigned Frame, FramePixels& Pixels);
    HRESULT ReadYuvPixels(IMFMediaBuffer* Buffer, unsigned Frame, FramePixels& Pixels);
    HRESULT CopyTexture(IMFDXGIBuffer* Buffer, unsigned Frame, unsigned Slot);
    HRESULT MapStaging(unsigned Slot, FramePixels& Pixels);
    void CheckPicture(IMFMediaBuffer* Buffer, unsigned Frame) noexcept;
    // With a feed check: every sample's picture read for the producer's stamp; unstamped ones
    // (the camera's pattern) judged as pattern pictures every PictureCheckPeriod frames.
    void CheckFeedPicture(IMFMediaBuffer* Buffer, unsigned Frame, LONGLONG SampleTime) noexcept;
    void AddCheckCost(std::chrono::steady_clock::time_point Begin, const char* Key);
    void KeepForSaving(FramePixels& Pixels, unsigned Frame);
    void CheckPendingPicture();
    void EvaluatePicture(FramePixels Pixels, unsigned Frame);
    void DeliveryDone() noexcept;
    void WriteTimingSummary();
    void SavePictures() noexcept;

    const std::shared_ptr<StandInReport> m_Report;
    const ComPtr<IMFAsyncCallback> m_Callback;
    ComPtr<MF::AsyncCallback> m_Deliverer;
    DWORD m_DeliveryQueue = 0;

    // Settings: whether a device manager is handed over (VELMORA_STANDIN_DEVICE=none: not, as
    // a pipeline without a GPU), and where the frames are saved (VELMORA_STANDIN_FRAMES).
    bool m_HandDevice = true;
    std::wstring m_FramesDirectory;
    // The type to set before the start (VELMORA_STANDIN_TYPE, "NV12:1280x720@30"); empty: the
    // current type as offered.
    std::wstring m_TypeSetting;
    // VELMORA_STANDIN_FEED: the fed frames' check; null without the setting.
    std::unique_ptr<FeedFrameCheck> m_FeedCheck;

    ComPtr<ID3D11Device> m_Device;
    // Stream thread until Close: read-back copies of samples, used in turn; the one of
    // m_PendingFrame is still to be mapped and checked.
    ComPtr<ID3D11Texture2D> m_Staging[2];
    bool m_PendingPicture = false;
    unsigned m_PendingSlot = 0;
    unsigned m_PendingFrame = 0;
    ComPtr<IMFDXGIDeviceManager> m_DeviceManager;
    ComPtr<IMFMediaSource> m_Source;
    ComPtr<IMFPresentationDescriptor> m_Descriptor;

    // The selected stream's format.
    UINT32 m_Width = 0;
    UINT32 m_Height = 0;
    GUID m_Subtype = GUID_NULL;
    UINT32 m_FrameRateNumerator = 0;
    UINT32 m_FrameRateDenominator = 0;
    INT32 m_DefaultStride = 0; // MF_MT_DEFAULT_STRIDE, 0 when the type has none
    bool m_Bt709 = false;      // MF_MT_YUV_MATRIX of a YUV type
    bool m_Yuv = false;        // NV12 or YUY2: chroma shared by pixel pairs

    // The source's live time origin lies between these two readings of the clock: it is set
    // while CoCreateInstance creates the source.
    LONGLONG m_OriginNotBefore = 0;
    LONGLONG m_OriginNotAfter = 0;

    std::thread m_SourceThread;
    std::thread m_StreamThread; // started from the source thread, joined after it

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Stopping = false;           // guarded by m_Mutex: no further requests
    bool m_SourceStopped = false;      // guarded by m_Mutex
    bool m_StreamStopped = false;      // guarded by m_Mutex: MEStreamStopped arrived
    unsigned m_SamplesAfterStop = 0;   // guarded by m_Mutex: MEMediaSample after MEStreamStopped
    bool m_Closed = false;             // guarded by m_Mutex
    bool m_SourceShutDown = false;     // guarded by m_Mutex: the source's Shutdown has returned
    unsigned m_PendingDeliveries = 0;  // guarded by m_Mutex
    UINT32 m_NextRequestIndex = 0;     // guarded by m_Mutex
    UINT32 m_NextDeliveredIndex = 0;   // guarded by m_Mutex
    unsigned m_Frames = 0;             // guarded by m_Mutex
    LONGLONG m_LastSampleTime = 0;     // guarded by m_Mutex
    LONGLONG m_StopTime = 0;           // guarded by m_Mutex: the clock when Stop was called
    unsigned m_FramesAtStop = 0;       // guarded by m_Mutex
    std::vector<LONGLONG> m_Lateness;  // guarded by m_Mutex: sample time against due time, per frame
    double m_PictureCheckMilliseconds = 0; // guarded by m_Mutex
    unsigned m_PictureChecks = 0;          // guarded by m_Mutex
    const char* m_DrawingPath = nullptr; // stream thread only: "gpu" or "memory", from the samples
    // Stream thread until Close: the frames kept for saving, by index.
    std::vector<std::pair<unsigned, FramePixels>> m_KeptFrames;
    std::vector<FramePixels> m_SheetTiles;
};
