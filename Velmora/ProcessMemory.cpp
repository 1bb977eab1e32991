#include "ProcessMemory.h"

#include <windows.h>
#include <dbghelp.h>
#include <psapi.h>

#include <algorithm>
#include <iterator>

size_t ParentProcessDebug::ProcessMemory::Read(uint64_t Address, void* Buffer, size_t Size) const
{
    if(Size == 0 || Address == 0)
        return 0;
    SIZE_T Read = 0;
    if(ReadProcessMemory(m_Process, reinterpret_cast<LPCVOID>(Address), Buffer, Size, &Read))
        return Read;
    // The range runs into memory that cannot be read: take the readable pages at its start.
    constexpr uint64_t PageSize = 0x1000;
    size_t Total = 0;
    while(Total < Size)
    {
        const uint64_t Here = Address + Total;
        const size_t Chunk = static_cast<size_t>(std::min<uint64_t>(Size - Total, PageSize - Here % PageSize));
        Read = 0;
        if(!ReadProcessMemory(m_Process, reinterpret_cast<LPCVOID>(Here), static_cast<uint8_t*>(Buffer) + Total, Chunk, &Read) || Read != Chunk)
            break;
        Total += Chunk;
    }
    return Total;
}

std::wstring ParentProcessDebug::ProcessMemory::ModulePath(uint64_t Address) const
{
    if(Address == 0)
        return {};
    SymRefreshModuleList(m_Process);
    IMAGEHLP_MODULEW64 Module {};
    Module.SizeOfStruct = sizeof(Module);
    if(SymGetModuleInfoW64(m_Process, Address, &Module))
        return Module.ImageName;
    // The symbol handler may know no module of the debuggee; ask the process itself, by the base
    // of the image that holds the address.
    MEMORY_BASIC_INFORMATION Region {};
    if(!VirtualQueryEx(m_Process, reinterpret_cast<LPCVOID>(Address), &Region, sizeof(Region)) || Region.Type != MEM_IMAGE)
        return {};
    wchar_t Path[MAX_PATH] {};
    const DWORD Length = GetModuleFileNameExW(m_Process, static_cast<HMODULE>(Region.AllocationBase), Path, static_cast<DWORD>(std::size(Path)));
    return std::wstring(Path, Length);
}
