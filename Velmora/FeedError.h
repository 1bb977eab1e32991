#pragma once

// How a feed that cannot be used is refused before any camera exists: one error line that says
// what is wrong and gives the HRESULT, as the host's other failures do, then the failure thrown
// with that HRESULT, which becomes the exit status.

#include "Common/Trace.h"

#include <windows.h>

// Writes "Error, <Format with its arguments>: 0x%08X" as one console line, then fails at Site
// with Result (Check names the failed check in the trace).
[[noreturn]] void FailFeed(const TraceSite& Site, HRESULT Result, const char* Check, const wchar_t* Format, ...);
