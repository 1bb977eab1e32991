#include "ParentProcessDebug.h"

#include "Error.h"
#include "Handles.h"

#include <dbghelp.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

namespace
{
    constexpr DWORD BreakpointCode = 0x80000003;
    constexpr DWORD ManagedExceptionCode = 0xE0434352;
    constexpr size_t DebugStringLength = 8192; // terminator included

    enum class SymbolState { NotInitialised, Failed, Initialised };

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

    // The debug string of the event, without its trailing blanks, line ends and dots; empty when
    // nothing is left or nothing could be read.
    std::wstring ReadDebugString(HANDLE Process, const OUTPUT_DEBUG_STRING_INFO& Information)
    {
        const uint64_t Address = reinterpret_cast<uintptr_t>(Information.lpDebugStringData);
        const size_t Length = std::min<size_t>(Information.nDebugStringLength, DebugStringLength - 1);
        SIZE_T Read = 0;
        std::wstring Text;
        if(!Information.fUnicode)
        {
            std::vector<char> Buffer(DebugStringLength);
            if(!ReadProcessMemory(Process, reinterpret_cast<LPCVOID>(Address), Buffer.data(), Length, &Read) || Read == 0)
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
            std::vector<wchar_t> Buffer(DebugStringLength);
            if(!ReadProcessMemory(Process, reinterpret_cast<LPCVOID>(Address), Buffer.data(), Length * sizeof(wchar_t), &Read)
                || Read < sizeof(wchar_t))
                return {};
            Buffer[Read / sizeof(wchar_t)] = L'\0';
            Text = Buffer.data();
        }
        const size_t Last = Text.find_last_not_of(L"\t\n\r .");
        Text.erase(Last == std::wstring::npos ? 0 : Last + 1);
        return Text;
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
}

void ParentProcessDebug::DebugLoop(DWORD ProcessIdentifier, DWORD MinidumpType, HANDLE AttachEvent)
{
    CHECK_LAST_ERROR(DebugActiveProcess(ProcessIdentifier));
    if(AttachEvent)
        SetEvent(AttachEvent);
    const WaitForDebugEventFunction Wait = PickWaitFunction();

    UniqueHandle Process;
    SymbolState Symbols = SymbolState::NotInitialised;
    DWORD DumpCounter = 0;
    try
    {
        for(bool Exited = false; !Exited;)
        {
            DEBUG_EVENT Event {};
            if(!Wait(&Event, INFINITE))
                break;
            DWORD ContinueStatus = DBG_CONTINUE;
            switch(Event.dwDebugEventCode)
            {
            case CREATE_PROCESS_DEBUG_EVENT:
                CloseImageFile(Event.u.CreateProcessInfo.hFile);
                if(!Process)
                {
                    CHECK_LAST_ERROR(DuplicateHandle(GetCurrentProcess(), Event.u.CreateProcessInfo.hProcess, GetCurrentProcess(),
                        Process.put(), 0, FALSE, DUPLICATE_SAME_ACCESS));
                    Symbols = SymInitializeW(Process.get(), nullptr, FALSE) ? SymbolState::Initialised : SymbolState::Failed;
                }
                break;
            case LOAD_DLL_DEBUG_EVENT:
                CloseImageFile(Event.u.LoadDll.hFile);
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                if(ProcessExit)
                    ProcessExit(Event.dwProcessId, Event.u.ExitProcess.dwExitCode);
                // Not continued: detaching follows.
                Exited = true;
                continue;
            case OUTPUT_DEBUG_STRING_EVENT:
                if(!DisableDebugOutput && Output && Process)
                {
                    const std::wstring Text = ReadDebugString(Process.get(), Event.u.DebugString);
                    if(!Text.empty())
                        Output(Text.c_str());
                }
                break;
            case EXCEPTION_DEBUG_EVENT:
            {
                const EXCEPTION_RECORD& Record = Event.u.Exception.ExceptionRecord;
                if(Record.ExceptionCode == BreakpointCode)
                    break;
                if(!Process)
                {
                    Process.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ProcessIdentifier));
                    CHECK_LAST_ERROR(Process);
                }
                std::wstring ExceptionText = ExceptionTextOf(Record);
                if(DescribeException(Process.get(), Record, ExceptionText))
                {
                    wchar_t Number[32];
                    FormatTruncated(Number, std::size(Number), L"%d", static_cast<int>(DumpCounter++));
                    wchar_t Identifier[32];
                    FormatTruncated(Identifier, std::size(Identifier), L"%d", static_cast<int>(ProcessIdentifier));
                    std::vector<std::wstring> NameParts { PathFindFileNameW(ExecutablePath().c_str()), Identifier, L"DebugException", Number };
                    if(!ExceptionText.empty())
                        NameParts.push_back(ExceptionText);
                    WriteMinidump(Event.dwProcessId, Process.get(), Event.dwThreadId, Record, NameParts, MinidumpType);
                }
                // The debuggee's own handlers always run.
                ContinueStatus = DBG_EXCEPTION_NOT_HANDLED;
                break;
            }
            default:
                break;
            }
            CHECK_LAST_ERROR(ContinueDebugEvent(Event.dwProcessId, Event.dwThreadId, ContinueStatus));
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
    if(Symbols == SymbolState::Initialised)
        SymCleanup(Process.get());
    DebugActiveProcessStop(ProcessIdentifier);
}

void ParentProcessDebug::WriteMinidump(DWORD ProcessIdentifier, HANDLE Process, DWORD ThreadIdentifier, const EXCEPTION_RECORD& Record,
    const std::vector<std::wstring>& NameParts, DWORD MinidumpType)
{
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
            if(MiniDumpWriteDump(Process, ProcessIdentifier, File.get(), DumpType, &Exception, nullptr, nullptr))
                return;
        }
    }
    CHECK_LAST_ERROR(MiniDumpWriteDump(Process, ProcessIdentifier, File.get(), DumpType, nullptr, nullptr, nullptr));
}
