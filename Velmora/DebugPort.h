#pragma once

// The debug loop's view of the platform's debugging interface.

#include "DebuggeeMemory.h"
#include "ParentProcessDebug.h"

#include <windows.h>

#include <string>
#include <vector>

// The platform's debugging interface as the debug loop uses it: the real one over a debuggee
// in PlatformPort, a scripted one in tests.
class ParentProcessDebug::DebugPort
{
public:
    virtual ~DebugPort() = default;
    // The next debug event; false when the wait fails (the loop then ends).
    virtual bool WaitForEvent(DEBUG_EVENT& Event) = 0;
    // Throws on failure.
    virtual void ContinueEvent(const DEBUG_EVENT& Event, DWORD ContinueStatus) = 0;
    // The first process-creation event gives the process handle for reads, symbols and
    // dumps. Throws when the handle cannot be kept.
    virtual void ProcessCreated(const CREATE_PROCESS_DEBUG_INFO& Information) = 0;
    // The debuggee's memory: null when the process is not known yet, unless Open asks to open
    // it (a failure to open is thrown).
    virtual const DebuggeeMemory* Memory(bool Open) = 0;
    // Writes the dump of the event's exception to Path, creating its folder. Throws on failure.
    virtual void WriteMinidump(const DEBUG_EVENT& Event, const std::wstring& Path) = 0;
};
