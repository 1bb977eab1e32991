#pragma once

// The virtual camera session: the context that creates, starts, stops, removes and shuts down
// the camera, and the handler of the camera's media events.

#include "Application.h"
#include "Common/ComPtr.h"
#include "ConsoleControl.h"
#include "Common/Handles.h"
#include "SynchronousOperation.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include <windows.h>
#include <mfobjects.h>

#include <string_view>

namespace MF
{
    class AsyncCallback;
}

// One run of the virtual camera; holds the keep-awake request for its whole life.
class Application::Context
{
public:
    explicit Context(Application* Instance) noexcept : m_Application(Instance) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Creates, starts, waits for StopSignal, then stops, removes and shuts down the camera.
    SynchronousAction Run(const UniqueEvent& StopSignal);

    // The media event handler of the camera's callback. It reads only the event and the
    // context's address (for the trace), never the context itself, so a late event cannot
    // reach a context that is gone. Failures are logged and swallowed.
    static void EventHandler(const void* ContextAddress, MF::AsyncCallback* Callback, IMFAsyncResult* Result) noexcept;
    // The callback that Run hands to the camera.
    static ComPtr<MF::AsyncCallback> CreateEventCallback(const void* ContextAddress);

    const KeepAwake& KeepAwakeRequest() const noexcept { return m_KeepAwake; }

private:
    Application* m_Application; // the camera name; the session waits for the StopEvent it is given
    KeepAwake m_KeepAwake;
};

// Name of an extended virtual camera event type; empty when the table does not know it.
std::string_view ExtendedVirtualCameraEventName(const GUID& Type) noexcept;

// The media source class the camera is created with, and its identifier text.
inline constexpr GUID VelmoraMediaSourceClassIdentifier = MediaSourceIdentity::ClassIdentifier;
