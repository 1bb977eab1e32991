#pragma once

// The debug loop's port onto a real debuggee: the platform's debugging functions, the process
// handle taken from the first process-creation event, its symbols and its memory.

#include "DebugPort.h"
#include "Common/Handles.h"
#include "ProcessMemory.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The debuggee through the platform's debugging functions.
class PlatformPort final : public ParentProcessDebug::DebugPort
{
public:
    PlatformPort(DWORD ProcessIdentifier, DWORD MinidumpType) noexcept;
    // Symbols cleaned up, the debuggee detached, then the handle closed.
    ~PlatformPort() override;
    PlatformPort(const PlatformPort&) = delete;
    PlatformPort& operator=(const PlatformPort&) = delete;

    bool WaitForEvent(DEBUG_EVENT& Event) override;
    void ContinueEvent(const DEBUG_EVENT& Event, DWORD ContinueStatus) override;
    void ProcessCreated(const CREATE_PROCESS_DEBUG_INFO& Information) override;
    const ParentProcessDebug::DebuggeeMemory* Memory(bool Open) override;
    void WriteMinidump(const DEBUG_EVENT& Event, const std::wstring& Path) override;

private:
    using WaitForDebugEventFunction = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);

    const DWORD m_ProcessIdentifier;
    const DWORD m_MinidumpType;
    const WaitForDebugEventFunction m_Wait;
    UniqueHandle m_Process;
    bool m_SymbolsInitialised = false;
    std::optional<ParentProcessDebug::ProcessMemory> m_Memory;
};
