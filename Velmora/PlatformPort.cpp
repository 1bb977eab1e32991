#include "PlatformPort.h"

#include "Common/Error.h"

#include <dbghelp.h>

namespace
{
    using WaitForDebugEventFunction = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);

    WaitForDebugEventFunction PickWaitFunction() noexcept
    {
        // The Ex form passes wide debug strings on as they are; older systems lack it.
        if(const HMODULE Kernel = GetModuleHandleW(L"kernel32.dll"))
            if(const auto Function = reinterpret_cast<WaitForDebugEventFunction>(GetProcAddress(Kernel, "WaitForDebugEventEx")))
                return Function;
        return WaitForDebugEvent;
    }

    // The platform opens the image files for the debugger; nothing here reads them, and an open
    // handle would keep every module of the debuggee locked for the whole run.
    void CloseImageFile(HANDLE File) noexcept
    {
        if(File && File != INVALID_HANDLE_VALUE)
            UniqueFileHandle Owner(File);
    }
}

PlatformPort::PlatformPort(DWORD ProcessIdentifier, DWORD MinidumpType) noexcept
    : m_ProcessIdentifier(ProcessIdentifier), m_MinidumpType(MinidumpType), m_Wait(PickWaitFunction())
{
}

PlatformPort::~PlatformPort()
{
    if(m_SymbolsInitialised)
        SymCleanup(m_Process.get());
    DebugActiveProcessStop(m_ProcessIdentifier);
}

bool PlatformPort::WaitForEvent(DEBUG_EVENT& Event)
{
    if(!m_Wait(&Event, INFINITE))
        return false;
    if(Event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT)
        CloseImageFile(Event.u.CreateProcessInfo.hFile);
    else if(Event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT)
        CloseImageFile(Event.u.LoadDll.hFile);
    return true;
}

void PlatformPort::ContinueEvent(const DEBUG_EVENT& Event, DWORD ContinueStatus)
{
    CHECK_LAST_ERROR(ContinueDebugEvent(Event.dwProcessId, Event.dwThreadId, ContinueStatus));
}

void PlatformPort::ProcessCreated(const CREATE_PROCESS_DEBUG_INFO& Information)
{
    if(m_Process)
        return;
    CHECK_LAST_ERROR(DuplicateHandle(GetCurrentProcess(), Information.hProcess, GetCurrentProcess(), m_Process.put(), 0, FALSE,
        DUPLICATE_SAME_ACCESS));
    // A failure only costs the module names of the reports.
    m_SymbolsInitialised = SymInitializeW(m_Process.get(), nullptr, FALSE) != FALSE;
    m_Memory.emplace(m_Process.get());
}

const ParentProcessDebug::DebuggeeMemory* PlatformPort::Memory(bool Open)
{
    if(!m_Process && Open)
    {
        m_Process.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, m_ProcessIdentifier));
        CHECK_LAST_ERROR(m_Process);
        m_Memory.emplace(m_Process.get());
    }
    return m_Memory ? &*m_Memory : nullptr;
}

void PlatformPort::WriteMinidump(const DEBUG_EVENT& Event, const std::wstring& Path)
{
    ParentProcessDebug::WriteMinidump(Event.dwProcessId, m_Process.get(), Event.dwThreadId, Event.u.Exception.ExceptionRecord, Path,
        m_MinidumpType);
}
