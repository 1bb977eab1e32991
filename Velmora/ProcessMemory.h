#pragma once

// A debuggee's memory and modules read through its process handle.

#include "DebuggeeMemory.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The memory of a debuggee process through its handle (PROCESS_VM_READ and
// PROCESS_QUERY_INFORMATION): a read that runs into memory that cannot be read gives the
// readable pages at its start.
class ParentProcessDebug::ProcessMemory final : public ParentProcessDebug::DebuggeeMemory
{
public:
    explicit ProcessMemory(HANDLE Process) noexcept : m_Process(Process) {}
    size_t Read(uint64_t Address, void* Buffer, size_t Size) const override;
    std::wstring ModulePath(uint64_t Address) const override;

private:
    HANDLE m_Process;
};
