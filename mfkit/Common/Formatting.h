#pragma once

// Readable texts of media values for trace lines. Narrow text in the platform's narrow character
// set; each formatted piece is at most 8,191 characters. No state: any thread.

#include <windows.h>

#include <cstdint>
#include <string>

// A time in 100 ns units as "[-]HH:MM:SS.mmm uuuu" (hours not wrapped).
std::string MediaTimeText(int64_t Value);
