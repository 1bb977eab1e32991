#include "ThreadsAtRest.h"

#include "Common/Handles.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <map>

namespace
{
    // Each other thread of this process with the processor time it has used so far; a thread
    // that cannot be opened or read (it is ending) counts with time 0.
    std::map<DWORD, uint64_t> OtherThreads()
    {
        std::map<DWORD, uint64_t> Threads;
        const UniqueFileHandle Snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if(!Snapshot)
            return Threads;
        THREADENTRY32 Entry {};
        Entry.dwSize = sizeof Entry;
        for(BOOL More = Thread32First(Snapshot.get(), &Entry); More; More = Thread32Next(Snapshot.get(), &Entry))
        {
            if(Entry.th32OwnerProcessID != GetCurrentProcessId() || Entry.th32ThreadID == GetCurrentThreadId())
                continue;
            uint64_t Used = 0;
            if(const UniqueHandle Thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, Entry.th32ThreadID)); Thread)
            {
                FILETIME Created {}, Exited {}, Kernel {}, User {};
                if(GetThreadTimes(Thread.get(), &Created, &Exited, &Kernel, &User))
                    Used = (static_cast<uint64_t>(Kernel.dwHighDateTime) << 32 | Kernel.dwLowDateTime) +
                           (static_cast<uint64_t>(User.dwHighDateTime) << 32 | User.dwLowDateTime);
            }
            Threads.emplace(Entry.th32ThreadID, Used);
        }
        return Threads;
    }
}

void ThreadsAtRest::Wait(unsigned QuietMilliseconds, unsigned LimitMilliseconds)
{
    constexpr DWORD PollMilliseconds = 10;
    const ULONGLONG Begin = GetTickCount64();
    ULONGLONG QuietSince = Begin;
    std::map<DWORD, uint64_t> Last = OtherThreads();
    for(;;)
    {
        const ULONGLONG Now = GetTickCount64();
        if(Now - QuietSince >= QuietMilliseconds || Now - Begin >= LimitMilliseconds)
            return;
        Sleep(PollMilliseconds);
        std::map<DWORD, uint64_t> Current = OtherThreads();
        if(Current != Last)
        {
            Last = std::move(Current);
            QuietSince = GetTickCount64();
        }
    }
}
