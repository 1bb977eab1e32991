#pragma once

// Names the host program alone shows: variant types, adapter flags and console control events,
// looked up in the row tables of NameTables.h. No state: any thread.

#include <windows.h>
#include <wtypes.h>

#include <cstdint>
#include <string>

std::string VarTypeName(VARTYPE Value);
std::string AdapterFlagsText(uint32_t Value);
std::string AdapterFlags3Text(uint32_t Value);
std::string ConsoleControlEventName(uint32_t Value);
