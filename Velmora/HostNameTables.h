#pragma once

// Names the host program alone shows: variant types, adapter flags and console control events,
// looked up in the row tables of NameTables.h, and the flag-set and joining texts only they use.
// No state: any thread.

#include <windows.h>
#include <wtypes.h>

#include "Common/NameTables.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Names of the rows whose bits Value holds, joined with " | ", then the bits left as "0x%X"; "0"
// when nothing is left to show. A first row of value 0 names the value 0 itself.
std::string FlagSetText(std::span<const ValueNameRow> Rows, uint32_t Value);
// The items joined with Separator between each two.
std::string JoinText(std::span<const std::string> Items, std::string_view Separator);

std::string VarTypeName(VARTYPE Value);
std::string AdapterFlagsText(uint32_t Value);
std::string AdapterFlags3Text(uint32_t Value);
std::string ConsoleControlEventName(uint32_t Value);
