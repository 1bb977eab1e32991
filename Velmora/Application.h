#pragma once

// The object the session works on, the console control handler that stops it, and the session
// context that owns the virtual camera.

#include "AsyncOperation.h"
#include "ComPtr.h"
#include "Handles.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include <windows.h>
#include <mfobjects.h>

#include <string>
#include <string_view>
#include <vector>

namespace MF
{
    class AsyncCallback;
}

class Application
{
public:
    // Creates StopEvent: manual reset, not signalled. A failure is thrown with the last error.
    Application();
    // Takes the object out of the console control handler's reach before StopEvent is closed.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    bool DebugLayers = false;
    UniqueEvent StopEvent;

    // The options from element 1 on; every argument nobody recognises draws a warning line.
    void ReadOptions(const std::vector<std::wstring>& Arguments);

    // Makes Instance the one the console control handler signals, and registers the handler.
    static void RegisterHandler(Application* Instance);
    // Every console control event stops the session: a trace line, a "Stopping" line and the
    // signalled StopEvent. Once the Application is gone it only answers TRUE.
    static BOOL WINAPI InternalHandlerRoutine(DWORD Type);

    // Keeps the system and the display awake while held.
    class KeepAwake
    {
    public:
        KeepAwake() noexcept;
        ~KeepAwake() { Release(); }
        KeepAwake(const KeepAwake&) = delete;
        KeepAwake& operator=(const KeepAwake&) = delete;
        void Release() noexcept;
        bool Held() const noexcept { return m_Held; }
        EXECUTION_STATE PreviousState() const noexcept { return m_PreviousState; }

    private:
        EXECUTION_STATE m_PreviousState = 0;
        bool m_Held = false;
    };

    // One run of the virtual camera; holds the keep-awake request for its whole life.
    class Context
    {
    public:
        explicit Context(Application* Instance) noexcept : m_Application(Instance) {}
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;

        // Creates, starts, waits for StopEvent, then stops, removes and shuts down the camera.
        AsyncAction Run(const UniqueEvent& StopEvent);

        // The media event handler of the camera's callback. It reads only the event and the
        // context's address (for the trace), never the context itself, so a late event cannot
        // reach a context that is gone. Failures are logged and swallowed.
        static void EventHandler(const void* ContextAddress, MF::AsyncCallback* Callback, IMFAsyncResult* Result) noexcept;
        // The callback that Run hands to the camera.
        static ComPtr<MF::AsyncCallback> CreateEventCallback(const void* ContextAddress);

        const KeepAwake& KeepAwakeRequest() const noexcept { return m_KeepAwake; }

    private:
        [[maybe_unused]] Application* m_Application; // read by nothing yet: the session needs only StopEvent
        KeepAwake m_KeepAwake;
    };
};

// The application operation: registers the console control handler, asks for DPI awareness and
// runs one session context. Completes with 0, or with the failure that ended the session.
AsyncOperationT<int> StartApplicationOperation(Application* Instance);

// Per-monitor DPI awareness for the calling thread on Windows 10 and later; the outcome is not
// checked.
void RequestDpiAwareness() noexcept;

// Name of an extended virtual camera event type; empty when the table does not know it.
std::string_view ExtendedVirtualCameraEventName(const GUID& Type) noexcept;

// The media source class the camera is created with, and its identifier text.
inline constexpr GUID VelmoraMediaSourceClassIdentifier = MediaSourceIdentity::ClassIdentifier;
