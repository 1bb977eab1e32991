#pragma once

// Console control: the handler that stops the session on every console control event
// (Application::RegisterHandler, Application::InternalHandlerRoutine), and the keep-awake request
// the session holds while it runs.

#include "Application.h"

#include <windows.h>

// Keeps the system and the display awake while held.
class Application::KeepAwake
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
