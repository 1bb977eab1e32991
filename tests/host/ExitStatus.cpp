// Runs the program given on its command line with this process's console and standard handles,
// waits for it, and writes its full 32-bit exit status as the line "ExitStatus=0x%08X". A Unix
// exit status keeps only the low 8 bits of a Windows one, too little to tell HRESULTs apart.

#include "Common/Handles.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int wmain()
{
    // Console control events are meant for the child; this process waits for it regardless. A
    // handler, not SetConsoleCtrlHandler(nullptr, TRUE): that setting would be inherited by the
    // child, which then never sees Ctrl+C.
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    int Count = 0;
    wchar_t** Arguments = CommandLineToArgvW(GetCommandLineW(), &Count);
    if(!Arguments || Count < 2)
    {
        fputs("usage: ExitStatus <program> [arguments]\n", stderr);
        return 2;
    }
    std::wstring CommandLine;
    for(int Index = 1; Index < Count; ++Index)
    {
        if(Index > 1)
            CommandLine += L' ';
        CommandLine += L'"';
        CommandLine += Arguments[Index];
        CommandLine += L'"';
    }
    STARTUPINFOW Startup {};
    Startup.cb = sizeof(Startup);
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    Startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION Process {};
    if(!CreateProcessW(Arguments[1], CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Process))
    {
        fprintf(stderr, "CreateProcessW failed, error %lu\n", GetLastError());
        return 3;
    }
    const UniqueHandle Thread(Process.hThread);
    const UniqueHandle Child(Process.hProcess);
    const UniqueLocalMemory ArgumentMemory(reinterpret_cast<HLOCAL>(Arguments));
    WaitForSingleObject(Child.get(), INFINITE);
    DWORD ExitCode = 0;
    GetExitCodeProcess(Child.get(), &ExitCode);
    printf("ExitStatus=0x%08lX\n", ExitCode);
    fflush(stdout);
    return 0;
}
