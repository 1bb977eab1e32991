#pragma once

// The object the session works on: its options and the event that stops it. The console control
// handler that signals the event is in ConsoleControl.cpp; the session context that owns the
// virtual camera in Session.h.

#include "Common/Handles.h"
#include "FeedInput.h"
#include "FeedOptions.h"
#include "SynchronousOperation.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Application
{
public:
    // Creates StopEvent and SessionEnded: manual reset, not signalled. A failure is thrown with
    // the last error.
    Application();
    // Takes the object out of the console control handler's reach before StopEvent is closed.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The name the camera is published under when no "-Name" is given.
    static constexpr const wchar_t* DefaultCameraName = L"Virtual Camera";
    // The platform documents no limit for the friendly name. It becomes the name of a device,
    // which the device-installation interfaces keep in buffers of LINE_LEN (256) characters,
    // and the pipeline appends a suffix of its own to it: 128 characters leave room for that.
    static constexpr size_t MaximumCameraNameLength = 128;

    // How long the console control handler holds a closing console (and logoff and shutdown,
    // which end the process the same way once the handler returns) for the session to stop,
    // remove and shut down the camera: the system ends the process about 5 s after the event.
    static constexpr DWORD TeardownWaitMilliseconds = 4000;

    bool DebugLayers = false;
    std::wstring CameraName = DefaultCameraName;
    // What "-Feed" and its companions settled, and the input opened for it (none without
    // "-Feed"): what the session feeds the camera from.
    FeedSettings Feed;
    std::unique_ptr<FeedInput> FeedSource;
    UniqueEvent StopEvent;
    // Set by the session once it is over: the camera shut down, or the session ended before or
    // without that. Manual reset, not signalled at first.
    UniqueEvent SessionEnded;

    // The options from element 1 on; every argument nobody recognises draws a warning line. An
    // empty or overlong "-Name" value draws an error line and throws E_INVALIDARG, so the
    // program ends before a camera is created; so does a feed that cannot be used (its options
    // are checked and its input is opened here, see FeedOptions::Validate and FeedInput::Open).
    void ReadOptions(const std::vector<std::wstring>& Arguments);

    // Makes Instance the one the console control handler signals, and registers the handler.
    static void RegisterHandler(Application* Instance);
    // Every console control event stops the session: a trace line, a "Stopping" line and the
    // signalled StopEvent. For the events that end the process once the handler returns
    // (closing, logoff, shutdown) it then waits, at most TeardownWaitMilliseconds, for
    // SessionEnded. Once the Application is gone it only answers TRUE.
    static BOOL WINAPI InternalHandlerRoutine(DWORD Type);

    // Writes "Stopping: <What>" and signals StopEvent: every way of stopping ends here.
    void RequestStop(std::string_view What) noexcept;

    // Keeps the system and the display awake while held (ConsoleControl.h).
    class KeepAwake;
    // Reads the console's key presses while the session runs: Ctrl+C and q stop it (ConsoleControl.h).
    class ConsoleKeys;
    // One run of the virtual camera (Session.h).
    class Context;
};

// The application operation: registers the console control handler, asks for DPI awareness and
// runs one session context. Completes with 0, or with the failure that ended the session.
SynchronousOperationT<int> RunApplicationOperation(Application* Instance);

// Per-monitor DPI awareness for the calling thread on Windows 10 and later; the outcome is not
// checked.
void RequestDpiAwareness() noexcept;
