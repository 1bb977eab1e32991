#pragma once

// Names of platform identifiers for trace lines and console output: constant tables scanned
// from the first row (the first match wins) and the fallback texts for values no row holds.
// The lookups keep no state and may run on any thread.

#include <windows.h>
#include <wtypes.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct ValueNameRow
{
    uint32_t Value;
    const char* Name;
};

struct GuidNameRow
{
    GUID Key;
    const char* Name;
};

// Both deliverables.

// Name of the row equal to Value; otherwise Value as "0x%X".
std::string ExactLookupText(std::span<const ValueNameRow> Rows, uint32_t Value);
// UTF-16 of a UTF-8 text, for the name tables and for texts read from another process alike:
// a sequence that is not UTF-8 becomes U+FFFD. A conversion failure is raised with the thread's
// last error.
std::wstring WideFromUtf8(std::string_view Text);

std::string MediaEventTypeName(uint32_t Value);
// The braced, upper-case registry form: "{6B70DD2D-BD33-417F-91DC-DE72E314BB39}".
std::wstring GuidText(const GUID& Value);
std::span<const ValueNameRow> MediaEventTypeRows();

// Media source DLL.

// Name of the row whose key equals Value, all 16 bytes; otherwise GuidText(Value).
std::wstring GuidLookupText(std::span<const GuidNameRow> Rows, const GUID& Value);
std::wstring ServiceName(const GUID& Value);
std::wstring ServiceInterfaceName(const GUID& Value);
std::wstring InterfaceName(const GUID& Value);
std::span<const GuidNameRow> ServiceRows();
std::span<const GuidNameRow> ServiceInterfaceRows();
std::span<const GuidNameRow> InterfaceRows();
