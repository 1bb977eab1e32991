#pragma once

// Console control: the handler that stops the session on every console control event
// (Application::RegisterHandler, Application::InternalHandlerRoutine), and the keep-awake request
// the session holds while it runs.

#include "Application.h"

#include <windows.h>

// Keeps the system and the display awake while held: asks for ES_CONTINUOUS |
// ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED when made, puts back the state in force before when
// released. SetState is the platform's SetThreadExecutionState unless a test gives another.
class Application::KeepAwake
{
public:
    using SetStateFunction = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE State);
    static constexpr EXECUTION_STATE RequestedState = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

    explicit KeepAwake(SetStateFunction SetState = &::SetThreadExecutionState) noexcept;
    ~KeepAwake() { Release(); }
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;
    void Release() noexcept;
    bool Held() const noexcept { return m_Held; }
    EXECUTION_STATE PreviousState() const noexcept { return m_PreviousState; }

private:
    SetStateFunction m_SetState;
    EXECUTION_STATE m_PreviousState = 0;
    bool m_Held = false;
};
