#pragma once

// A client of the registered media source that drives it as the frame server does: created
// through CoCreateInstance, optionally given a DXGI device manager over its own Direct3D 11
// device, started, and asked for samples. Events are collected through BeginGetEvent so that
// every wait of the client is bounded. Used by the benchmark and the tests.

#include "Common/ComPtr.h"
#include "Common/Compat.h"

#include <d3d11.h>
#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace SourceClient
{
    extern const CLSID MediaSourceClass;

    // Throws a failure as a std::runtime_error naming What and the HRESULT.
    void Check(HRESULT Result, const char* What);

    // Collects the events of one generator on platform threads, in order, with the system time at
    // which each arrived. Ends when the generator answers a failure (MF_E_SHUTDOWN after Shutdown).
    class EventPump final : public IMFAsyncCallback
    {
    public:
        static ComPtr<EventPump> Start(IMFMediaEventGenerator* Generator);

        // The next event, waiting at most Timeout milliseconds: S_OK, MF_E_NO_EVENTS_AVAILABLE on
        // time-out, or the failure that ended the pump once every earlier event has been taken.
        HRESULT Next(ComPtr<IMFMediaEvent>& Event, DWORD TimeoutMilliseconds, LONGLONG* ArrivalTime = nullptr);
        // The failure that ended the pump, S_OK while it runs.
        HRESULT Ended();

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD* Flags, DWORD* Queue) override;
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* Result) override;

    private:
        explicit EventPump(IMFMediaEventGenerator* Generator) : m_Generator(Generator) {}
        void End(HRESULT Result);

        struct Arrived
        {
            ComPtr<IMFMediaEvent> Event;
            LONGLONG Time = 0;
        };
        std::atomic<ULONG> m_ReferenceCount { 1 };
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        ComPtr<IMFMediaEventGenerator> m_Generator;  // dropped when the pump ends
        std::deque<Arrived> m_Events;
        HRESULT m_Ended = S_OK;
    };

    // A request token that carries its request number; the sample's MFSampleExtension_Token.
    // Alive, when given, counts the tokens alive: raised here, lowered by the token's last release.
    ComPtr<IUnknown> MakeToken(uint64_t Number, std::atomic<long>* Alive = nullptr);

    // A symbolic link of the shape the frame server gives a virtual camera, new for each call, so
    // that sources side by side never share a feed.
    std::wstring NewSymbolicLink();
    // The number of a token made by MakeToken, UINT64_MAX for anything else.
    uint64_t TokenNumber(IUnknown* Token);

    // A Direct3D 11 device with multithread protection behind a DXGI device manager.
    struct Device
    {
        ComPtr<ID3D11Device> D3dDevice;
        ComPtr<IMFDXGIDeviceManager> Manager;
        static Device Create();
    };

    // What one delivered sample told.
    struct Delivered
    {
        uint64_t Token = UINT64_MAX;  // the request number
        LONGLONG SampleTime = 0;      // the source's stamp: the system time when it sent the sample
        LONGLONG ArrivalTime = 0;     // when the client's pump received the event
        bool Discontinuity = false;
    };

    class Session
    {
    public:
        // Creates the source, with a device manager when Gpu. CreatedBefore and CreatedAfter
        // bracket CoCreateInstance, and with it the source's live time origin. With a symbolic
        // link the source is activated as the frame server activates a camera's: the link in the
        // activation attributes, then ActivateObject (the source then opens the camera's feed).
        explicit Session(bool Gpu, const std::wstring& SymbolicLink = {});
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        // Starts the first time and waits for the stream; a frame rate or size other than 0
        // replaces that of the descriptor's current media type (or, with Subtype, of the listed
        // type of that subtype and size). Without PumpStreamEvents nothing
        // reads the stream's events after MEStreamStarted. Throws on any unexpected answer.
        void Start(UINT32 FrameRateNumerator = 0, UINT32 FrameRateDenominator = 1, UINT32 Width = 0, UINT32 Height = 0,
                   bool PumpStreamEvents = true, const GUID* Subtype = nullptr);

        // Requests Count samples, keeping Window requests outstanding, each answered sample
        // making the next request; OnSample sees each one before it is released (it may keep it).
        // Fails with the first failure, or MF_E_NO_EVENTS_AVAILABLE when no event came within
        // TimeoutMilliseconds.
        HRESULT Run(uint32_t Count, uint32_t Window, const std::function<void(const Delivered&, IMFSample*)>& OnSample,
                    DWORD TimeoutMilliseconds = 20000);

        void Shutdown();

        ComPtr<IMFMediaSource> Source;
        ComPtr<IMFMediaStream> Stream;
        ComPtr<EventPump> SourceEvents;
        ComPtr<EventPump> StreamEvents;
        Device Graphics;
        LONGLONG CreatedBefore = 0;
        LONGLONG CreatedAfter = 0;
        // The live time origin the source reports (its attribute), inside the bracket above;
        // CreatedBefore where the source reports none.
        LONGLONG Origin = 0;
        uint64_t NextToken = 0;

    private:
        HRESULT Request();
    };

    // The sample an MEMediaSample event carries; null for any other value.
    ComPtr<IMFSample> SampleOf(IMFMediaEvent* Event);

    // What Sample tells: its token's number, its stamp and its discontinuity flag.
    Delivered Describe(IMFSample* Sample, LONGLONG ArrivalTime);

    // One event of a stream as the client took it from the queue, in queue order.
    struct StreamRecord
    {
        MediaEventType Type = MEUnknown;
        HRESULT Status = S_OK;
        std::optional<LONGLONG> Position;  // a VT_I8 value (MEStreamStarted at a position)
        Delivered Sample;                  // MEMediaSample only
    };
    StreamRecord Record(IMFMediaEvent* Event, LONGLONG ArrivalTime);

    // The positions in Records of samples that follow MEStreamPaused or MEStreamStopped with no
    // MEStreamStarted between: a stream that holds while paused and stops when stopped has none.
    std::vector<size_t> SamplesWhileHeld(const std::vector<StreamRecord>& Records);

    // The next event of Pump of type Type, skipping others (which are returned in Skipped).
    HRESULT WaitFor(EventPump* Pump, MediaEventType Type, ComPtr<IMFMediaEvent>& Event, DWORD TimeoutMilliseconds,
                    std::vector<MediaEventType>* Skipped = nullptr);

    // Figures of the process as a whole.
    struct ProcessFigures
    {
        double CpuSeconds = 0;  // user and kernel time
        uint64_t WorkingSet = 0;
        uint64_t PrivateBytes = 0;
        DWORD Handles = 0;      // handles the process holds; 0 when neither count answers
        static ProcessFigures Now();
        static uint64_t PrivateBytesNow();  // the PrivateBytes figure alone, cheap enough for a loop
        static DWORD HandlesInSystemTable();
    };
}
