#include "ConsoleControl.h"

#include "ConsoleWriter.h"
#include "Common/Error.h"
#include "HostNameTables.h"

#include <iterator>
#include <string>

namespace
{
    // The Application the console control handler signals. Written before the handler is
    // registered and emptied before the Application goes; the handler holds the lock shared
    // while it uses the object, so emptying waits for a handler that is signalling.
    SrwLock g_ApplicationLock;
    Application* g_Application = nullptr; // guarded by g_ApplicationLock
}

// The destructor lives with the handler's slot: all it does is take the object out of the
// handler's reach before StopEvent is closed.
Application::~Application()
{
    ExclusiveLockGuard Guard(g_ApplicationLock);
    if(g_Application == this)
        g_Application = nullptr;
}

void Application::RegisterHandler(Application* Instance)
{
    {
        ExclusiveLockGuard Guard(g_ApplicationLock);
        g_Application = Instance;
    }
    CHECK_LAST_ERROR(SetConsoleCtrlHandler(&Application::InternalHandlerRoutine, TRUE));
}

BOOL WINAPI Application::InternalHandlerRoutine(DWORD Type)
{
    TRACE_SITE("Application::InternalHandlerRoutine");
    SharedLockGuard Guard(g_ApplicationLock);
    if(!g_Application)
        return TRUE;
    std::string Name;
    try
    {
        Name = ConsoleControlEventName(Type);
        Trace(Site, L"Type %hs\n", Name.c_str());
    }
    catch(...)
    {
        // Without memory for the name the session must still stop.
        LogCaught(__FILE__, __LINE__);
    }
    g_Application->RequestStop(Name);
    // "The CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, and CTRL_SHUTDOWN_EVENT signals give the process
    // an opportunity to clean up before termination": the process ends once the handler returns
    // (and about 5 s after the event in any case), so the handler returns when the session has
    // shut the camera down, or after TeardownWaitMilliseconds. The other events leave the
    // process running: the session stops on its own thread.
    if(Type == CTRL_CLOSE_EVENT || Type == CTRL_LOGOFF_EVENT || Type == CTRL_SHUTDOWN_EVENT)
    {
        const DWORD Wait = WaitForSingleObject(g_Application->SessionEnded.get(), TeardownWaitMilliseconds);
        Trace(Site, L"Teardown %hs\n", Wait == WAIT_OBJECT_0 ? "done" : "not done in time");
    }
    return TRUE;
}

void Application::RequestStop(std::string_view What) noexcept
{
    ConsoleWriter::WriteLineFormat(L"Stopping: %.*hs", static_cast<int>(What.size()), What.data());
    // A failure is not checked: whoever asked cannot do more than this.
    ::SetEvent(StopEvent.get());
}

Application::ConsoleKeys::ConsoleKeys(Application* Instance, HANDLE Input, ReadFunction Read)
    : m_Instance(Instance), m_Input(Input), m_Read(Read), m_Quit(UniqueEvent::Create(UniqueEvent::Kind::ManualReset)),
      m_Thread([this] { ReadKeys(); })
{
}

Application::ConsoleKeys::~ConsoleKeys()
{
    m_Quit.SetEvent();
    m_Thread.join();
}

std::string_view Application::ConsoleKeys::StopKeyName(const INPUT_RECORD& Record) noexcept
{
    if(Record.EventType != KEY_EVENT || !Record.Event.KeyEvent.bKeyDown)
        return {};
    const KEY_EVENT_RECORD& Key = Record.Event.KeyEvent;
    const bool Control = (Key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    const bool Alt = (Key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    // Without processed input, Ctrl+C is the character 3 of the key C with Ctrl held.
    if(Key.uChar.UnicodeChar == 3 || (Control && !Alt && Key.wVirtualKeyCode == 'C'))
        return "key Ctrl+C";
    if(!Control && !Alt && (Key.uChar.UnicodeChar == L'q' || Key.uChar.UnicodeChar == L'Q'))
        return "key q";
    return {};
}

void Application::ConsoleKeys::ReadKeys() noexcept
{
    TRACE_SITE("Application::ConsoleKeys::ReadKeys");
    const HANDLE Handles[] { m_Quit.get(), m_Input };
    for(;;)
    {
        if(WaitForMultipleObjects(2, Handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        INPUT_RECORD Records[16];
        DWORD Read = 0;
        if(!m_Read(m_Input, Records, static_cast<DWORD>(std::size(Records)), &Read))
        {
            Trace(Site, L"Reading the console failed: 0x%08X\n", static_cast<unsigned>(HresultFromLastError()));
            return;
        }
        for(DWORD Index = 0; Index < Read; ++Index)
        {
            const std::string_view Name = StopKeyName(Records[Index]);
            if(!Name.empty())
            {
                m_Instance->RequestStop(Name);
                return;
            }
        }
    }
}

Application::KeepAwake::KeepAwake(SetStateFunction SetState) noexcept
    : m_SetState(SetState), m_PreviousState(m_SetState(RequestedState)), m_Held(true)
{
}

void Application::KeepAwake::Release() noexcept
{
    if(!m_Held)
        return;
    // A zero previous state (the request had failed) is put back like any other.
    m_SetState(m_PreviousState);
    m_Held = false;
}
