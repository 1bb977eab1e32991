#pragma once

// Self-debugging: a "-Debug" process starts a second instance of the program that attaches to it
// as its debugger, forwards its debug output and writes minidumps.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ParentProcessDebug
{
public:
    // One exception as handed to the exception filter; valid only during the filter call.
    struct ExceptionData
    {
        std::wstring ModulePath;
        std::string TypeName;
        const uint8_t* Data = nullptr;
        size_t DataSize = 0;
        uint32_t Value = 0;
    };

    bool DisableDebugOutput = false;
    std::function<void(const wchar_t* Text)> Output;
    std::function<bool(const ExceptionData& Data)> ExceptionFilter;
    std::function<void(DWORD ProcessIdentifier, DWORD ExitCode)> ProcessExit;

    // Launch side: with "-Debug" among the arguments, starts the debugging process and waits
    // (at most 5 s) until it has attached.
    static void LaunchDebugger(const std::vector<std::wstring>& Arguments);

    // Debugging side: with "-ParentProcessDebug <process> <minidump type> <event>" this process
    // debugs the given one and returns true once the loop has ended; false for an ordinary run.
    static bool ServeAsDebugger(const std::vector<std::wstring>& Arguments, const std::function<void(ParentProcessDebug&)>& Configure);
};

// The host's configuration of the debugging side: console output and the host's exception filter.
void ConfigureDebugger(ParentProcessDebug& Debug);
