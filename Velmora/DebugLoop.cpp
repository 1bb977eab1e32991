#include "ParentProcessDebug.h"

#include "Error.h"
#include "Handles.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <vector>

namespace
{
    constexpr DWORD BreakpointCode = 0x80000003;
    constexpr DWORD ManagedExceptionCode = 0xE0434352;
    constexpr size_t DebugStringLength = 8192; // terminator included

    // Set while no watch runs; the debugging process's console control handler waits for it.
    // Created at first use, alive until the process ends (the handler may run until then).
    HANDLE WatchEndedEvent() noexcept
    {
        static const HANDLE Event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        return Event;
    }

    using WaitForDebugEventFunction = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);

    WaitForDebugEventFunction PickWaitFunction() noexcept
    {
        // The Ex form passes wide debug strings on as they are; older systems lack it.
        if(const HMODULE Kernel = GetModuleHandleW(L"kernel32.dll"))
            if(const auto Function = reinterpret_cast<WaitForDebugEventFunction>(GetProcAddress(Kernel, "WaitForDebugEventEx")))
                return Function;
        return WaitForDebugEvent;
    }

    // The platform opens the image files for the debugger; nothing here reads them, and an open
    // handle would keep every module of the debuggee locked for the whole run.
    void CloseImageFile(HANDLE File) noexcept
    {
        if(File && File != INVALID_HANDLE_VALUE)
            UniqueFileHandle Owner(File);
    }

    std::wstring WideFromUtf8(const char* Text, size_t Length)
    {
        const int Size = MultiByteToWideChar(CP_UTF8, 0, Text, static_cast<int>(Length), nullptr, 0);
        CHECK_LAST_ERROR(Size > 0);
        std::wstring Wide(static_cast<size_t>(Size), L'\0');
        CHECK_LAST_ERROR(MultiByteToWideChar(CP_UTF8, 0, Text, static_cast<int>(Length), Wide.data(), Size) == Size);
        return Wide;
    }

    std::wstring ExceptionTextOf(const EXCEPTION_RECORD& Record)
    {
        const DWORD Value = Record.ExceptionCode == ManagedExceptionCode && Record.NumberParameters > 4
            ? static_cast<DWORD>(Record.ExceptionInformation[0]) : Record.ExceptionCode;
        wchar_t Text[16];
        FormatTruncated(Text, std::size(Text), L"0x%08X", static_cast<unsigned>(Value));
        return Text;
    }

    std::wstring ExecutablePath()
    {
        wchar_t Path[MAX_PATH] {};
        GetModuleFileNameW(nullptr, Path, static_cast<DWORD>(std::size(Path)));
        return Path;
    }

    // The debuggee through the platform's debugging functions.
    class PlatformPort final : public ParentProcessDebug::DebugPort
    {
    public:
        PlatformPort(DWORD ProcessIdentifier, DWORD MinidumpType) noexcept
            : m_ProcessIdentifier(ProcessIdentifier), m_MinidumpType(MinidumpType), m_Wait(PickWaitFunction())
        {
        }
        // Symbols cleaned up, the debuggee detached, then the handle closed.
        ~PlatformPort() override
        {
            if(m_SymbolsInitialised)
                SymCleanup(m_Process.get());
            DebugActiveProcessStop(m_ProcessIdentifier);
        }
        PlatformPort(const PlatformPort&) = delete;
        PlatformPort& operator=(const PlatformPort&) = delete;

        bool WaitForEvent(DEBUG_EVENT& Event) override
        {
            if(!m_Wait(&Event, INFINITE))
                return false;
            if(Event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT)
                CloseImageFile(Event.u.CreateProcessInfo.hFile);
            else if(Event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT)
                CloseImageFile(Event.u.LoadDll.hFile);
            return true;
        }

        void ContinueEvent(const DEBUG_EVENT& Event, DWORD ContinueStatus) override
        {
            CHECK_LAST_ERROR(ContinueDebugEvent(Event.dwProcessId, Event.dwThreadId, ContinueStatus));
        }

        void ProcessCreated(const CREATE_PROCESS_DEBUG_INFO& Information) override
        {
            if(m_Process)
                return;
            CHECK_LAST_ERROR(DuplicateHandle(GetCurrentProcess(), Information.hProcess, GetCurrentProcess(), m_Process.put(), 0, FALSE,
                DUPLICATE_SAME_ACCESS));
            // A failure only costs the module names of the reports.
            m_SymbolsInitialised = SymInitializeW(m_Process.get(), nullptr, FALSE) != FALSE;
            m_Memory.emplace(m_Process.get());
        }

        const ParentProcessDebug::DebuggeeMemory* Memory(bool Open) override
        {
            if(!m_Process && Open)
            {
                m_Process.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, m_ProcessIdentifier));
                CHECK_LAST_ERROR(m_Process);
                m_Memory.emplace(m_Process.get());
            }
            return m_Memory ? &*m_Memory : nullptr;
        }

        void WriteMinidump(const DEBUG_EVENT& Event, const std::vector<std::wstring>& NameParts) override
        {
            ParentProcessDebug::WriteMinidump(Event.dwProcessId, m_Process.get(), Event.dwThreadId, Event.u.Exception.ExceptionRecord, NameParts,
                m_MinidumpType);
        }

    private:
        const DWORD m_ProcessIdentifier;
        const DWORD m_MinidumpType;
        const WaitForDebugEventFunction m_Wait;
        UniqueHandle m_Process;
        bool m_SymbolsInitialised = false;
        std::optional<ParentProcessDebug::ProcessMemory> m_Memory;
    };
}

std::wstring ParentProcessDebug::DebugStringText(const DebuggeeMemory& Memory, const OUTPUT_DEBUG_STRING_INFO& Information)
{
    const uint64_t Address = reinterpret_cast<uintptr_t>(Information.lpDebugStringData);
    const size_t Length = Information.nDebugStringLength;
    std::wstring Text;
    if(!Information.fUnicode)
    {
        std::vector<char> Buffer(DebugStringLength);
        const size_t Read = Memory.Read(Address, Buffer.data(), std::min(Length, DebugStringLength - 1));
        if(Read == 0)
            return {};
        Buffer[Read] = '\0';
        const size_t TextLength = std::strlen(Buffer.data());
        // An empty string has nothing to convert (and the conversion would refuse it).
        if(TextLength == 0)
            return {};
        Text = WideFromUtf8(Buffer.data(), TextLength);
    }
    else
    {
        // The length counts bytes by the documentation and units by what systems deliver: read
        // no further than the units would reach, and end the text at its first zero unit, which
        // a string counted in bytes has within the first half.
        std::vector<wchar_t> Buffer(DebugStringLength);
        const size_t Units = std::min(Length, DebugStringLength - 1);
        const size_t Read = Memory.Read(Address, Buffer.data(), Units * sizeof(wchar_t)) / sizeof(wchar_t);
        if(Read == 0)
            return {};
        Buffer[Read] = L'\0';
        Text = Buffer.data();
    }
    const size_t Last = Text.find_last_not_of(L"\t\n\r .");
    Text.erase(Last == std::wstring::npos ? 0 : Last + 1);
    return Text;
}

void ParentProcessDebug::HandleEvents(DebugPort& Port, DWORD ProcessIdentifier) const
{
    DWORD DumpCounter = 0;
    try
    {
        for(;;)
        {
            DEBUG_EVENT Event {};
            if(!Port.WaitForEvent(Event))
                break;
            DWORD ContinueStatus = DBG_CONTINUE;
            switch(Event.dwDebugEventCode)
            {
            case CREATE_PROCESS_DEBUG_EVENT:
                Port.ProcessCreated(Event.u.CreateProcessInfo);
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                if(ProcessExit)
                    ProcessExit(Event.dwProcessId, Event.u.ExitProcess.dwExitCode);
                // Not continued: detaching follows.
                return;
            case OUTPUT_DEBUG_STRING_EVENT:
                if(!DisableDebugOutput && Output)
                    if(const DebuggeeMemory* Memory = Port.Memory(false))
                    {
                        const std::wstring Text = DebugStringText(*Memory, Event.u.DebugString);
                        if(!Text.empty())
                            Output(Text.c_str());
                    }
                break;
            case EXCEPTION_DEBUG_EVENT:
            {
                const EXCEPTION_RECORD& Record = Event.u.Exception.ExceptionRecord;
                if(Record.ExceptionCode == BreakpointCode)
                    break;
                // A console control event while the debuggee is debugged: the debuggee's own
                // console control handler is to run, as it would undebugged.
                if(Record.ExceptionCode == DBG_CONTROL_C || Record.ExceptionCode == DBG_CONTROL_BREAK)
                {
                    ContinueStatus = DBG_EXCEPTION_NOT_HANDLED;
                    break;
                }
                const DebuggeeMemory* Memory = Port.Memory(true);
                std::wstring ExceptionText = ExceptionTextOf(Record);
                if(DescribeException(*Memory, Record, ExceptionText))
                {
                    wchar_t Number[32];
                    FormatTruncated(Number, std::size(Number), L"%d", static_cast<int>(DumpCounter++));
                    wchar_t Identifier[32];
                    FormatTruncated(Identifier, std::size(Identifier), L"%d", static_cast<int>(ProcessIdentifier));
                    std::vector<std::wstring> NameParts { PathFindFileNameW(ExecutablePath().c_str()), Identifier, L"DebugException", Number };
                    if(!ExceptionText.empty())
                        NameParts.push_back(ExceptionText);
                    Port.WriteMinidump(Event, NameParts);
                }
                // The debuggee's own handlers always run.
                ContinueStatus = DBG_EXCEPTION_NOT_HANDLED;
                break;
            }
            default:
                break;
            }
            Port.ContinueEvent(Event, ContinueStatus);
        }
    }
    catch(...)
    {
        // Any failure ends the watch quietly; the debuggee runs on without a debugger.
        try
        {
            throw;
        }
        catch(const HresultError&)
        {
            LogCaught(__FILE__, __LINE__);
        }
        catch(const std::exception&)
        {
            LogCaught(__FILE__, __LINE__);
        }
        catch(...)
        {
        }
    }
}

void ParentProcessDebug::DebugLoop(DWORD ProcessIdentifier, DWORD MinidumpType, HANDLE AttachEvent)
{
    CHECK_LAST_ERROR(DebugActiveProcess(ProcessIdentifier));
    // Should this process end before its debuggee (the system ends it some seconds after a
    // closing console's handler has run), the debuggee is detached, not killed with it: it is
    // the one that has a camera to stop and remove.
    DebugSetProcessKillOnExit(FALSE);
    SetWatchEnded(false);
    if(AttachEvent)
        SetEvent(AttachEvent);
    {
        PlatformPort Port(ProcessIdentifier, MinidumpType);
        HandleEvents(Port, ProcessIdentifier);
    }
    SetWatchEnded(true);
}

void ParentProcessDebug::SetWatchEnded(bool Ended)
{
    if(const HANDLE Event = WatchEndedEvent())
        Ended ? SetEvent(Event) : ResetEvent(Event);
}

BOOL WINAPI ParentProcessDebug::DebuggerHandlerRoutine(DWORD Type)
{
    // Ctrl+C and Ctrl+Break reach the debuggee too, which decides; closing, logoff and shutdown
    // end this process once the handler returns, so it returns when the watch is over.
    if(Type != CTRL_C_EVENT && Type != CTRL_BREAK_EVENT)
        if(const HANDLE Event = WatchEndedEvent())
            WaitForSingleObject(Event, INFINITE);
    return TRUE;
}

void ParentProcessDebug::WriteMinidump(DWORD ProcessIdentifier, HANDLE Process, DWORD ThreadIdentifier, const EXCEPTION_RECORD& Record,
    const std::vector<std::wstring>& NameParts, DWORD MinidumpType, MinidumpWriter Writer)
{
    if(!Writer)
        Writer = MiniDumpWriteDump;
    std::wstring Name;
    for(size_t Index = 0; Index < NameParts.size(); ++Index)
        Name += (Index ? L"-" : L"") + NameParts[Index];
    Name += L".dmp";
    wchar_t Directory[MAX_PATH] {};
    GetModuleFileNameW(nullptr, Directory, static_cast<DWORD>(std::size(Directory)));
    PathRemoveFileSpecW(Directory);
    wchar_t Path[MAX_PATH] {};
    CHECK_LAST_ERROR(PathCombineW(Path, Directory, Name.c_str()));

    const UniqueFileHandle File(CreateFileW(Path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    CHECK_LAST_ERROR(File);
    const auto DumpType = static_cast<MINIDUMP_TYPE>(MinidumpType);
    if(ThreadIdentifier != 0)
    {
        const UniqueHandle Thread(OpenThread(THREAD_GET_CONTEXT, FALSE, ThreadIdentifier));
        CONTEXT Context {};
        Context.ContextFlags = CONTEXT_ALL;
        if(Thread && GetThreadContext(Thread.get(), &Context))
        {
            EXCEPTION_RECORD RecordCopy = Record;
            EXCEPTION_POINTERS Pointers { &RecordCopy, &Context };
            MINIDUMP_EXCEPTION_INFORMATION Exception { ThreadIdentifier, &Pointers, FALSE };
            if(Writer(Process, ProcessIdentifier, File.get(), DumpType, &Exception, nullptr, nullptr))
                return;
            // The failed attempt may have written part of a dump: the second starts on an empty file.
            LARGE_INTEGER Start {};
            CHECK_LAST_ERROR(SetFilePointerEx(File.get(), Start, nullptr, FILE_BEGIN));
            CHECK_LAST_ERROR(SetEndOfFile(File.get()));
        }
    }
    CHECK_LAST_ERROR(Writer(Process, ProcessIdentifier, File.get(), DumpType, nullptr, nullptr, nullptr));
}
