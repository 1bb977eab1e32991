#include "ConsoleControl.h"

#include "ConsoleWriter.h"
#include "Common/Error.h"
#include "HostNameTables.h"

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
    try
    {
        const std::string Name = ConsoleControlEventName(Type);
        Trace(Site, L"Type %hs\n", Name.c_str());
        ConsoleWriter::WriteLineFormat(L"Stopping: %hs", Name.c_str());
    }
    catch(...)
    {
        // Without memory for the name the session must still stop.
        LogCaught(__FILE__, __LINE__);
    }
    // A failure is not checked: the handler answers TRUE in every case.
    ::SetEvent(g_Application->StopEvent.get());
    return TRUE;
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
