#pragma once

// Readable texts of values the host program traces: bytes, variants and media events. Narrow
// text in the platform's narrow character set; each formatted piece is at most 8,191
// characters. No state: any thread.

#include <windows.h>
#include <propidl.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct IMFMediaEvent;

// The first 192 bytes as "%02X" items joined with blanks, "..." right after the last item when
// there are more. Null Data shows as no bytes.
std::string HexDumpText(const uint8_t* Data, size_t Count);
// "Type <VarTypeName>" and, for the types that have one, the value's own text.
std::string PropVariantText(const PROPVARIANT& Value);
// Type, extended type, status and value of the event; empty for a null event.
std::string MediaEventDescription(IMFMediaEvent* Event);

// Format's text with its arguments, cut to Capacity - 1 characters (the capacity counts the
// terminator, as the platform's bounded formatting does).
std::wstring FormatWideText(size_t Capacity, const wchar_t* Format, ...);
