#pragma once

// Console control: the handler that stops the session on every console control event
// (Application::RegisterHandler, Application::InternalHandlerRoutine), the reader of the console's
// keys that stops it on Ctrl+C and q, and the keep-awake request the session holds while it runs.

#include "Application.h"
#include "Common/Handles.h"

#include <windows.h>

#include <string_view>
#include <thread>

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

// Reads the console's input on a thread of its own while held. The program turns processed input
// off, so Ctrl+C arrives as a key press rather than as a control event, and many keyboards have
// no Break key: a key-down of Ctrl+C, or of q without Ctrl or Alt, calls Instance->RequestStop
// once ("key Ctrl+C", "key q"), and the reading ends there. Every other record is read and
// dropped. A failed read ends the reading quietly; the control events still stop the session.
// Read is the platform's ReadConsoleInputW unless a test gives another; Input is waited on.
class Application::ConsoleKeys
{
public:
    using ReadFunction = BOOL(WINAPI*)(HANDLE Input, INPUT_RECORD* Records, DWORD Length, DWORD* Read);

    ConsoleKeys(Application* Instance, HANDLE Input, ReadFunction Read = &::ReadConsoleInputW);
    // Ends the reading and waits for its thread.
    ~ConsoleKeys();
    ConsoleKeys(const ConsoleKeys&) = delete;
    ConsoleKeys& operator=(const ConsoleKeys&) = delete;

    // The stop a key record asks for ("key Ctrl+C", "key q"), empty for any other record.
    static std::string_view StopKeyName(const INPUT_RECORD& Record) noexcept;

private:
    void ReadKeys() noexcept;

    Application* m_Instance;
    HANDLE m_Input;
    ReadFunction m_Read;
    UniqueEvent m_Quit;
    std::thread m_Thread;
};
