#pragma once

// Self-debugging: a "-Debug" process starts a second instance of the program that attaches to it
// as its debugger, forwards its debug output and writes minidumps.

#include <windows.h>
#include <dbghelp.h>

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

    // The debuggee's memory as the exception description reads it (DebuggeeMemory.h), the one
    // of a real process (ProcessMemory.h), and the debugging interface the loop works on
    // (DebugPort.h).
    class DebuggeeMemory;
    class ProcessMemory;
    class DebugPort;

    bool DisableDebugOutput = false;
    // The folder minidumps are written to; empty: DefaultDumpFolder().
    std::wstring DumpFolder;
    std::function<void(const wchar_t* Text)> Output;
    std::function<bool(const ExceptionData& Data)> ExceptionFilter;
    std::function<void(DWORD ProcessIdentifier, DWORD ExitCode)> ProcessExit;

    // Launch side: with "-Debug" among the arguments, starts the debugging process and waits
    // (at most 5 s) until it has attached.
    static void LaunchDebugger(const std::vector<std::wstring>& Arguments);

    // Debugging side: with "-ParentProcessDebug <process> <minidump type> <event>" this process
    // debugs the given one and returns true once the loop has ended; false for an ordinary run.
    static bool ServeAsDebugger(const std::vector<std::wstring>& Arguments, const std::function<void(ParentProcessDebug&)>& Configure);

    // Attaches to the process, signals the attach event (when not zero) and handles its debug
    // events until it exits. Throws only when attaching fails; any later failure ends the loop
    // quietly and detaches.
    void DebugLoop(DWORD ProcessIdentifier, DWORD MinidumpType, HANDLE AttachEvent);

    // Handles the port's events until the debuggee exits, the wait fails or a failure ends the
    // watch (quietly). ProcessIdentifier names the dumps. Each dump written is named by an
    // Output line; one that cannot be written is an error line, and the watch goes on.
    void HandleEvents(DebugPort& Port, DWORD ProcessIdentifier) const;

    // The text of a debug string event without its trailing blanks, line ends and dots; empty
    // when nothing is left or nothing could be read. The reported length is read as bytes for a
    // narrow string; for a wide one it may be bytes or units, so the read is bounded by the
    // larger of the two, and the text by its first zero unit. Narrow text is in the ANSI code
    // page (OutputDebugStringA's), CodePage unless a test gives another.
    static std::wstring DebugStringText(const DebuggeeMemory& Memory, const OUTPUT_DEBUG_STRING_INFO& Information, UINT CodePage = CP_ACP);

    // %LOCALAPPDATA%\Velmora\Dumps of the user that runs the program: the folder of the
    // executable (under Program Files) is not the user's to write.
    static std::wstring DefaultDumpFolder();

    // Writes a minidump to Path, creating its folder on demand. The loop names the files
    // "<executable>-<process>-DebugException-<counter>[-<text>].dmp". Throws on failure,
    // leaving the created file in place. Writer is the platform's MiniDumpWriteDump unless a
    // test gives another.
    using MinidumpWriter = decltype(&MiniDumpWriteDump);
    static void WriteMinidump(DWORD ProcessIdentifier, HANDLE Process, DWORD ThreadIdentifier, const EXCEPTION_RECORD& Record,
        const std::wstring& Path, DWORD MinidumpType, MinidumpWriter Writer = nullptr);

    // The debugging process's console control handler. It never stops the watch: Ctrl+C and
    // Ctrl+Break are the debuggee's to handle, and on closing, logoff and shutdown it waits until
    // the watch has ended, so the debuggee can stop its camera before the system ends this process.
    static BOOL WINAPI DebuggerHandlerRoutine(DWORD Type);
    // Marks the watch as ended (or, with false, as running) for DebuggerHandlerRoutine.
    static void SetWatchEnded(bool Ended);

    // Reports the exception through Output (unless ExceptionFilter declines it) and says whether
    // a minidump is wanted. ExceptionText ("0x%08X") is replaced by the HRESULT of a recognised
    // thrown object.
    bool DescribeException(HANDLE Process, const EXCEPTION_RECORD& Record, std::wstring& ExceptionText) const;
    bool DescribeException(const DebuggeeMemory& Memory, const EXCEPTION_RECORD& Record, std::wstring& ExceptionText) const;

    // Minidump type for the value of "-Debug": empty or "Normal" 0, "Full" 0x1826, otherwise a
    // decimal or "0x" hexadecimal number, 0 when it does not parse.
    static DWORD MinidumpTypeFromValue(const std::wstring& Value);

    // The command line of the debugging process.
    static std::wstring DebuggerCommandLine(const std::wstring& ExecutablePath, bool DisableDebugOutput, DWORD ProcessIdentifier,
        DWORD MinidumpType, HANDLE AttachEvent);
};

// The host's configuration of the debugging side: console output and the host's exception filter.
void ConfigureDebugger(ParentProcessDebug& Debug);

// The host's exception filter: false for the exceptions that are known noise (thread naming,
// shader cache and graphics runtime failures of the platform's own modules).
bool HostExceptionFilter(const ParentProcessDebug::ExceptionData& Data);
