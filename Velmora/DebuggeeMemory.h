#pragma once

// What the exception description reads of a debuggee: its memory and its modules.

#include "ParentProcessDebug.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The debuggee as the exception description sees it. Every read lands in a buffer of the
// caller's and copies at most Size bytes, whatever the debuggee's records claim.
class ParentProcessDebug::DebuggeeMemory
{
public:
    virtual ~DebuggeeMemory() = default;
    // Copies up to Size bytes at Address into Buffer: the whole range, or the readable part
    // at its start. Returns the number of bytes copied, 0 when nothing could be read.
    virtual size_t Read(uint64_t Address, void* Buffer, size_t Size) const = 0;
    // Full path of the module loaded at (or, for a GCC thrown object, containing) Address;
    // empty when it cannot be told.
    virtual std::wstring ModulePath(uint64_t Address) const = 0;
};
