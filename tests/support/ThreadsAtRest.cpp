#include "ThreadsAtRest.h"

#include "Common/Handles.h"

#include <windows.h>
#include <tlhelp32.h>

#include <map>

namespace
{
    // Adds a handle for each other thread of this process not yet in Threads; true when there
    // was one. A thread that cannot be opened or whose handle is signalled has ended already.
    bool AddOtherThreads(std::map<DWORD, UniqueHandle>& Threads)
    {
        bool Added = false;
        const UniqueFileHandle Snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if(!Snapshot)
            return false;
        THREADENTRY32 Entry {};
        Entry.dwSize = sizeof Entry;
        for(BOOL More = Thread32First(Snapshot.get(), &Entry); More; More = Thread32Next(Snapshot.get(), &Entry))
        {
            if(Entry.th32OwnerProcessID != GetCurrentProcessId() || Entry.th32ThreadID == GetCurrentThreadId() || Threads.count(Entry.th32ThreadID))
                continue;
            UniqueHandle Thread(OpenThread(SYNCHRONIZE, FALSE, Entry.th32ThreadID));
            if(Thread && WaitForSingleObject(Thread.get(), 0) == WAIT_TIMEOUT)
            {
                Threads.emplace(Entry.th32ThreadID, std::move(Thread));
                Added = true;
            }
        }
        return Added;
    }

    // Forgets the threads whose handles are signalled; true when there was one.
    bool RemoveEndedThreads(std::map<DWORD, UniqueHandle>& Threads)
    {
        bool Removed = false;
        for(auto Current = Threads.begin(); Current != Threads.end();)
        {
            if(WaitForSingleObject(Current->second.get(), 0) == WAIT_OBJECT_0)
            {
                Current = Threads.erase(Current);
                Removed = true;
            }
            else
                ++Current;
        }
        return Removed;
    }
}

void ThreadsAtRest::Wait(unsigned QuietMilliseconds, unsigned LimitMilliseconds)
{
    constexpr DWORD PollMilliseconds = 10;
    const ULONGLONG Begin = GetTickCount64();
    ULONGLONG QuietSince = Begin;
    // The open handles also keep the threads' identifiers from being reused while they are watched.
    std::map<DWORD, UniqueHandle> Threads;
    AddOtherThreads(Threads);
    for(;;)
    {
        const ULONGLONG Now = GetTickCount64();
        if(Now - QuietSince >= QuietMilliseconds || Now - Begin >= LimitMilliseconds)
            return;
        Sleep(PollMilliseconds);
        const bool Ended = RemoveEndedThreads(Threads);
        const bool Started = AddOtherThreads(Threads);
        if(Ended || Started)
            QuietSince = GetTickCount64();
    }
}
