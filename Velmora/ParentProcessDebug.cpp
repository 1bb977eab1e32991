#include "ParentProcessDebug.h"

#include "Common/CommandLine.h"
#include "ConsoleWriter.h"
#include "DebugPort.h"
#include "DebuggeeMemory.h"
#include "Common/Error.h"
#include "Common/Handles.h"
#include "HostFormatting.h"
#include "Common/NameTables.h"
#include "PlatformPort.h"
#include "ProcessMemory.h"

#include <dbghelp.h>
#include <knownfolders.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace
{
    constexpr DWORD FullMinidumpType = 0x1826; // full memory, handle data, unloaded modules, full memory info, thread info
    constexpr DWORD AttachWaitMilliseconds = 5000;

    std::wstring OwnExecutablePath()
    {
        wchar_t Path[MAX_PATH] {};
        GetModuleFileNameW(nullptr, Path, static_cast<DWORD>(std::size(Path)));
        return Path;
    }

    // The file name part of a path, compared without regard to case.
    bool FileNameIs(const std::wstring& Path, const wchar_t* Name)
    {
        return !Path.empty() && _wcsicmp(PathFindFileNameW(Path.c_str()), Name) == 0;
    }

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

    std::wstring ExceptionTextOf(const EXCEPTION_RECORD& Record)
    {
        const DWORD Value = Record.ExceptionCode == ManagedExceptionCode && Record.NumberParameters > 4
            ? static_cast<DWORD>(Record.ExceptionInformation[0]) : Record.ExceptionCode;
        wchar_t Text[16];
        FormatTruncated(Text, std::size(Text), L"0x%08X", static_cast<unsigned>(Value));
        return Text;
    }

    constexpr DWORD ThrownObjectCode = 0xE06D7363;   // the platform compiler's C++ throw
    constexpr DWORD GccThrownObjectCode = 0x20474343; // a GCC C++ throw (Itanium ABI exception object)
    constexpr DWORD OriginateErrorCode = 0x40080201; // the Windows Runtime's originate-error notice

    constexpr size_t TextLength = 4096;    // report line and parts, terminator included
    constexpr size_t ObjectLength = 8192;  // copy of the thrown object, and of a message
    constexpr size_t DescriptorLength = 1024;
    constexpr size_t DescriptorNameOffset = 16;
    constexpr size_t HexDumpBytes = 20;

    // The Itanium ABI exception object as libstdc++ lays it out on x86_64 Windows: the exception
    // record's one parameter is the address of the unwinder header, which closes the
    // __cxa_exception block (its std::type_info pointer 80 bytes before it) and is followed by
    // the thrown object (64 bytes after it: the header's size with the SEH private words).
    constexpr uint64_t GccExceptionClass = 0x474E5543432B2B00; // "GNUCC++\0", a primary exception
    constexpr int64_t GccTypeInfoOffset = -80;
    constexpr uint64_t GccObjectOffset = 64;
    constexpr size_t GccTypeNameOffset = 8; // std::type_info: vtable, then the name pointer
    // GCC records no object size: an object of an unrecognised type is shown through this window.
    constexpr size_t GccObjectWindow = HexDumpBytes;

    // Thrown objects that carry an HRESULT.
    struct RecognisedType
    {
        const char* TypeName;
        const wchar_t* PartText;
        size_t ValueOffset;
        size_t MinimalSize;
        bool ExactSize;
        bool HasMessage;       // ComException: UTF-8 message address at offset 8
        size_t GccObjectSize;  // bytes to read of a GCC thrown object of this type; 0 for other compilers' types
    };
    constexpr RecognisedType RecognisedTypes[] {
        { ".J", L"HRESULT", 0, 4, true, false, 0 },
        { ".?AV_com_error@@", L"_com_error", 8, 12, false, false, 0 },
        { ".?AVCAtlException@ATL@@", L"ATL::CAtlException", 0, 4, false, false, 0 },
        { ".?AUhresult_error@winrt@@", L"winrt::hresult_error", 12, 24, false, false, 0 },
        { ".?AVComException@@", L"ComException", 24, 28, false, true, 0 },
        // The host's own exception, by each compiler's name for it: its HRESULT is the first field.
        { ".?AVHresultError@@", L"HresultError", 0, 4, false, false, 0 },
        { "12HresultError", L"HresultError", 0, 4, false, false, sizeof(HresultError) },
    };
    constexpr size_t ComExceptionMessageOffset = 8;

    const RecognisedType* FindRecognisedType(const std::string& TypeName)
    {
        const auto Found = std::find_if(std::begin(RecognisedTypes), std::end(RecognisedTypes),
            [&](const RecognisedType& Type) { return TypeName == Type.TypeName; });
        return Found != std::end(RecognisedTypes) ? Found : nullptr;
    }

    // A record claims any number of parameters; only those it has and the array holds count.
    uint64_t Parameter(const EXCEPTION_RECORD& Record, size_t Index)
    {
        const size_t Count = std::min<size_t>(Record.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
        return Index < Count ? static_cast<uint64_t>(Record.ExceptionInformation[Index]) : 0;
    }

    template <typename Value>
    Value LoadAt(const uint8_t* Bytes, size_t Offset)
    {
        Value Result;
        std::memcpy(&Result, Bytes + Offset, sizeof(Result));
        return Result;
    }

    // Reads exactly Size bytes, or reports failure.
    bool ReadExactly(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t Address, void* Buffer, size_t Size)
    {
        return Memory.Read(Address, Buffer, Size) == Size;
    }

    // A zero-terminated narrow text of at most Capacity - 1 bytes; empty when no terminator is
    // found within what could be read.
    std::string ReadNarrowText(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t Address, size_t Capacity)
    {
        std::vector<char> Buffer(Capacity);
        const size_t Read = Memory.Read(Address, Buffer.data(), Buffer.size() - 1);
        const auto End = std::find(Buffer.begin(), Buffer.begin() + static_cast<ptrdiff_t>(Read), '\0');
        if(End == Buffer.begin() + static_cast<ptrdiff_t>(Read))
            return {};
        return std::string(Buffer.begin(), End);
    }

    std::wstring HexDumpPart(const uint8_t* Bytes, size_t Size)
    {
        // "%u": the system's C runtime of older Windows does not know the "z" size modifier. The
        // size is at most the 8192 bytes of the copy.
        std::wstring Part = FormatWideText(TextLength, L"%u bytes: ", static_cast<unsigned>(Size));
        const size_t Shown = std::min(Size, HexDumpBytes);
        for(size_t Index = 0; Index < Shown; ++Index)
            Part += FormatWideText(TextLength, Index + 1 < Shown ? L"%02X " : L"%02X", Bytes[Index]);
        if(Size > HexDumpBytes)
            Part += L"...";
        return Part;
    }

    // What one thrown object tells: the parts list and the filter's view of it.
    struct ThrownObject
    {
        std::wstring ModulePath;
        std::string TypeName;
        uint64_t ObjectAddress = 0;
        size_t ObjectSize = 0;
        bool IsGcc = false;
    };

    // The records behind a thrown object of the platform compiler, as 32-bit offsets from the
    // image base of the module that threw.
    void ReadThrowInformation(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t ThrowInformation, uint64_t ImageBase,
        ThrownObject& Object)
    {
        if(ThrowInformation == 0)
            return;
        std::array<uint8_t, 16> Throw;
        std::array<uint8_t, 8> CatchableTypes;
        std::array<uint8_t, 28> Catchable;
        std::vector<uint8_t> Descriptor(DescriptorLength);
        if(!ReadExactly(Memory, ThrowInformation, Throw.data(), Throw.size()))
            return;
        if(!ReadExactly(Memory, ImageBase + LoadAt<uint32_t>(Throw.data(), 12), CatchableTypes.data(), CatchableTypes.size()))
            return;
        if(!ReadExactly(Memory, ImageBase + LoadAt<uint32_t>(CatchableTypes.data(), 4), Catchable.data(), Catchable.size()))
            return;
        if(!ReadExactly(Memory, ImageBase + LoadAt<uint32_t>(Catchable.data(), 4), Descriptor.data(), Descriptor.size()))
            return;
        // The name ends at its terminator or at the end of the copy, whichever comes first.
        const auto NameBegin = Descriptor.begin() + DescriptorNameOffset;
        const auto NameEnd = std::find(NameBegin, Descriptor.end(), uint8_t { 0 });
        Object.TypeName.assign(NameBegin, NameEnd);
        Object.ObjectSize = LoadAt<uint32_t>(Catchable.data(), 20);
    }

    // A GCC thrown object: the unwinder header, its __cxa_exception block and std::type_info.
    void ReadGccException(const ParentProcessDebug::DebuggeeMemory& Memory, uint64_t Header, ThrownObject& Object)
    {
        uint64_t ExceptionClass = 0;
        uint64_t TypeInfo = 0;
        uint64_t TypeName = 0;
        if(Header == 0 || !ReadExactly(Memory, Header, &ExceptionClass, sizeof(ExceptionClass)) || ExceptionClass != GccExceptionClass)
            return;
        if(!ReadExactly(Memory, Header + GccTypeInfoOffset, &TypeInfo, sizeof(TypeInfo)) || TypeInfo == 0)
            return;
        Object.ModulePath = Memory.ModulePath(TypeInfo);
        if(!ReadExactly(Memory, TypeInfo + GccTypeNameOffset, &TypeName, sizeof(TypeName)) || TypeName == 0)
            return;
        Object.TypeName = ReadNarrowText(Memory, TypeName, DescriptorLength - DescriptorNameOffset);
        // A leading "*" marks a type local to its translation unit; the name proper follows.
        if(!Object.TypeName.empty() && Object.TypeName.front() == '*')
            Object.TypeName.erase(0, 1);
        Object.ObjectAddress = Header + GccObjectOffset;
        const RecognisedType* Type = FindRecognisedType(Object.TypeName);
        Object.ObjectSize = Type && Type->GccObjectSize ? Type->GccObjectSize : GccObjectWindow;
    }
}

DWORD ParentProcessDebug::MinidumpTypeFromValue(const std::wstring& Value)
{
    if(Value.empty() || _wcsicmp(Value.c_str(), L"Normal") == 0)
        return 0;
    if(_wcsicmp(Value.c_str(), L"Full") == 0)
        return FullMinidumpType;
    int Number = 0;
    if(!StrToIntExW(Value.c_str(), STIF_SUPPORT_HEX, &Number))
        return 0;
    return static_cast<DWORD>(Number);
}

std::wstring ParentProcessDebug::DebuggerCommandLine(const std::wstring& ExecutablePath, bool DisableDebugOutput, DWORD ProcessIdentifier,
    DWORD MinidumpType, HANDLE AttachEvent)
{
    std::wstring CommandLine = L"\"" + ExecutablePath + L"\"";
    if(DisableDebugOutput)
        CommandLine += L" -DisableDebugOutput";
    wchar_t Numbers[128];
    FormatTruncated(Numbers, std::size(Numbers), L" -ParentProcessDebug %u %u %u", static_cast<unsigned>(ProcessIdentifier),
        static_cast<unsigned>(MinidumpType), static_cast<unsigned>(reinterpret_cast<uintptr_t>(AttachEvent)));
    return CommandLine + Numbers;
}

void ParentProcessDebug::LaunchDebugger(const std::vector<std::wstring>& Arguments)
{
    bool DisableDebugOutput = false;
    bool Debug = false;
    std::wstring Value;
    // "-DisableDebugOutput" counts only before "-Debug"; the first "-Debug" ends the walk.
    for(const std::wstring& Argument : Arguments)
    {
        const SplitOptionResult Option = SplitOption(Argument);
        if(!Option.IsOption)
            continue;
        const std::wstring Name(Option.Name);
        if(_wcsicmp(Name.c_str(), L"DisableDebugOutput") == 0)
            DisableDebugOutput = true;
        else if(_wcsicmp(Name.c_str(), L"Debug") == 0)
        {
            Debug = true;
            Value = Option.Value;
            break;
        }
    }
    if(!Debug)
        return;
    const DWORD MinidumpType = MinidumpTypeFromValue(Value);
    if(IsDebuggerPresent())
        return;

    // Inherited by the debugging process under the same handle value, which its command line carries.
    SECURITY_ATTRIBUTES Attributes { sizeof(Attributes), nullptr, TRUE };
    const UniqueHandle AttachEvent(CreateEventW(&Attributes, TRUE, FALSE, nullptr));

    const std::wstring Path = OwnExecutablePath();
    std::wstring CommandLine = DebuggerCommandLine(Path, DisableDebugOutput, GetCurrentProcessId(), MinidumpType, AttachEvent.get());

    STARTUPINFOW Startup {};
    Startup.cb = sizeof(Startup);
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    Startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    Startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION Information {};
    if(!CreateProcessW(Path.c_str(), CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Information))
        return;
    const UniqueHandle Process(Information.hProcess);
    const UniqueHandle Thread(Information.hThread);
    // Either the debugger has attached, or it is gone; in both cases this process carries on.
    const std::array<HANDLE, 2> Handles { Process.get(), AttachEvent.get() };
    WaitForMultipleObjects(AttachEvent ? 2 : 1, Handles.data(), FALSE, AttachWaitMilliseconds);
}

bool ParentProcessDebug::ServeAsDebugger(const std::vector<std::wstring>& Arguments, const std::function<void(ParentProcessDebug&)>& Configure)
{
    ParentProcessDebug Debug;
    for(size_t Index = 0; Index < Arguments.size(); ++Index)
    {
        const SplitOptionResult Option = SplitOption(Arguments[Index]);
        if(!Option.IsOption)
            continue;
        // Exact names: this option is written by the launch side only, never by a user.
        if(Option.Name == L"DisableDebugOutput")
            Debug.DisableDebugOutput = true;
        else if(Option.Name == L"ParentProcessDebug")
        {
            const auto Number = [&](size_t Offset) {
                return Index + Offset < Arguments.size() ? _wtoi(Arguments[Index + Offset].c_str()) : 0;
            };
            const DWORD ProcessIdentifier = static_cast<DWORD>(Number(1));
            const DWORD MinidumpType = static_cast<DWORD>(Number(2));
            const HANDLE AttachEvent = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(static_cast<uint32_t>(Number(3))));
            if(ProcessIdentifier == 0)
                return false;
            if(Configure)
                Configure(Debug);
            // The console's control events are the debuggee's to handle; this process stays
            // until its debuggee is gone.
            SetConsoleCtrlHandler(&ParentProcessDebug::DebuggerHandlerRoutine, TRUE);
            Debug.DebugLoop(ProcessIdentifier, MinidumpType, AttachEvent);
            return true;
        }
    }
    return false;
}

bool HostExceptionFilter(const ParentProcessDebug::ExceptionData& Data)
{
    struct IgnoredCase
    {
        const wchar_t* ModuleFileName; // null: no module
        const char* TypeName;          // null: no type
        uint32_t Values[2];
    };
    static constexpr IgnoredCase IgnoredCases[] {
        { nullptr, nullptr, { 0x406D1388, 0x406D1388 } },                       // thread naming
        { L"D3DSCache.dll", ".?AV_com_error@@", { 0x80004005, 0x887A0033 } },  // shader cache
        { L"d3d11.dll", ".?AV_com_error@@", { 0x80070057, 0x887A0005 } },      // graphics runtime
    };
    for(const IgnoredCase& Case : IgnoredCases)
    {
        const bool ModuleMatches = Case.ModuleFileName ? FileNameIs(Data.ModulePath, Case.ModuleFileName) : Data.ModulePath.empty();
        const bool TypeMatches = Case.TypeName ? Data.TypeName == Case.TypeName : Data.TypeName.empty();
        const bool ValueMatches = Data.Value == Case.Values[0] || Data.Value == Case.Values[1];
        if(ModuleMatches && TypeMatches && ValueMatches)
            return false;
    }
    return true;
}

void ConfigureDebugger(ParentProcessDebug& Debug)
{
    Debug.Output = [](const wchar_t* Text) { ConsoleWriter::WriteLine(Text ? Text : L""); };
    Debug.ExceptionFilter = HostExceptionFilter;
}

std::wstring ParentProcessDebug::DebugStringText(const DebuggeeMemory& Memory, const OUTPUT_DEBUG_STRING_INFO& Information, UINT CodePage)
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
        const size_t NarrowLength = std::strlen(Buffer.data());
        // An empty string has nothing to convert (and the conversion would refuse it).
        if(NarrowLength == 0)
            return {};
        // OutputDebugStringA takes text in the ANSI code page; bytes it cannot map become the
        // code page's default character rather than ending the watch.
        const int Size = MultiByteToWideChar(CodePage, 0, Buffer.data(), static_cast<int>(NarrowLength), nullptr, 0);
        if(Size <= 0)
            return {};
        Text.assign(static_cast<size_t>(Size), L'\0');
        Text.resize(static_cast<size_t>(MultiByteToWideChar(CodePage, 0, Buffer.data(), static_cast<int>(NarrowLength), Text.data(), Size)));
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
                    std::wstring Path = (DumpFolder.empty() ? DefaultDumpFolder() : DumpFolder) + L"\\" + PathFindFileNameW(OwnExecutablePath().c_str())
                        + L"-" + Identifier + L"-DebugException-" + Number;
                    if(!ExceptionText.empty())
                        Path += L"-" + ExceptionText;
                    Path += L".dmp";
                    // A dump that cannot be written costs that dump only: the watch and the
                    // output it forwards go on.
                    std::wstring Line;
                    try
                    {
                        Port.WriteMinidump(Event, Path);
                        Line = L"Minidump: " + Path;
                    }
                    catch(...)
                    {
                        wchar_t Code[16];
                        FormatTruncated(Code, std::size(Code), L"0x%08X", static_cast<unsigned>(ClassifyCaught(E_FAIL)));
                        Line = L"Error, the minidump " + Path + L" could not be written: " + Code;
                    }
                    if(Output)
                        Output(Line.c_str());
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

std::wstring ParentProcessDebug::DefaultDumpFolder()
{
    std::wstring Base;
    if(const DWORD Length = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0))
    {
        Base.assign(Length, L'\0');
        Base.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", Base.data(), Length));
    }
    if(Base.empty())
    {
        UniqueCoTaskMemory<wchar_t> Known;
        if(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, Known.put())))
            Base = Known.get();
    }
    return Base + L"\\Velmora\\Dumps";
}

void ParentProcessDebug::WriteMinidump(DWORD ProcessIdentifier, HANDLE Process, DWORD ThreadIdentifier, const EXCEPTION_RECORD& Record,
    const std::wstring& Path, DWORD MinidumpType, MinidumpWriter Writer)
{
    if(!Writer)
        Writer = MiniDumpWriteDump;
    // The folder and the ones above it, made on demand.
    const size_t Separator = Path.find_last_of(L'\\');
    if(Separator != std::wstring::npos && Separator > 0)
    {
        const std::wstring Folder = Path.substr(0, Separator);
        const int Created = SHCreateDirectoryExW(nullptr, Folder.c_str(), nullptr);
        if(Created != ERROR_SUCCESS && Created != ERROR_ALREADY_EXISTS && Created != ERROR_FILE_EXISTS)
            Fail(HRESULT_FROM_WIN32(static_cast<DWORD>(Created)), __FILE__, __LINE__);
    }
    const UniqueFileHandle File(CreateFileW(Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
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

bool ParentProcessDebug::DescribeException(const DebuggeeMemory& Memory, const EXCEPTION_RECORD& Record, std::wstring& ExceptionText) const
{
    ExceptionData Data;
    std::vector<std::wstring> Parts;
    std::vector<uint8_t> ObjectBytes;

    if(Record.ExceptionCode == OriginateErrorCode)
    {
        if(!Output)
            return false;
        const uint64_t Length = static_cast<uint32_t>(Parameter(Record, 1));
        std::vector<wchar_t> Message(TextLength);
        const size_t Size = static_cast<size_t>(std::min<uint64_t>(Length * 2, Message.size() * sizeof(wchar_t)));
        const size_t Read = Memory.Read(Parameter(Record, 2), Message.data(), Size);
        if(Read == 0)
            return false;
        const size_t Units = std::min({ Read / sizeof(wchar_t), static_cast<size_t>(Length), Message.size() - 1 });
        const auto End = std::find(Message.begin(), Message.begin() + static_cast<ptrdiff_t>(Units), L'\0');
        *End = L'\0';
        Output(Message.data());
        return false;
    }

    if(Record.ExceptionCode == ThrownObjectCode || Record.ExceptionCode == GccThrownObjectCode)
    {
        ThrownObject Object;
        if(Record.ExceptionCode == ThrownObjectCode)
        {
            const uint64_t ImageBase = Parameter(Record, 3);
            Object.ModulePath = Memory.ModulePath(ImageBase);
            Object.ObjectAddress = Parameter(Record, 1);
            ReadThrowInformation(Memory, Parameter(Record, 2), ImageBase, Object);
        }
        else
        {
            Object.IsGcc = true;
            ReadGccException(Memory, Parameter(Record, 0), Object);
        }
        Data.ModulePath = Object.ModulePath;
        Data.TypeName = Object.TypeName;
        if(!Data.ModulePath.empty())
            Parts.push_back(FormatWideText(TextLength, L"Module %ls", PathFindFileNameW(Data.ModulePath.c_str())));

        bool Recognised = false;
        if(Object.ObjectSize != 0)
        {
            ObjectBytes.resize(std::min(Object.ObjectSize, ObjectLength));
            const size_t Read = Memory.Read(Object.ObjectAddress, ObjectBytes.data(), ObjectBytes.size());
            if(Read != 0)
            {
                ObjectBytes.resize(Read);
                Data.Data = ObjectBytes.data();
                Data.DataSize = ObjectBytes.size();
                const RecognisedType* Type = FindRecognisedType(Data.TypeName);
                // A type name is recognised only as the compiler that names it so throws it:
                // the Itanium names as GCC and clang throw, the others as the platform compiler does.
                if(Type && (Type->GccObjectSize != 0) == Object.IsGcc)
                {
                    Recognised = true;
                    Parts.push_back(Type->PartText);
                    const bool SizeHolds = Type->ExactSize ? Read == Type->MinimalSize : Read >= Type->MinimalSize;
                    if(SizeHolds)
                    {
                        Data.Value = LoadAt<uint32_t>(Data.Data, Type->ValueOffset);
                        const std::wstring Value = FormatWideText(TextLength, L"0x%08X", Data.Value);
                        Parts.push_back(Value);
                        ExceptionText = Value;
                        const uint64_t MessageAddress = Type->HasMessage ? LoadAt<uint64_t>(Data.Data, ComExceptionMessageOffset) : 0;
                        if(MessageAddress != 0)
                        {
                            std::vector<char> Message(ObjectLength);
                            const size_t MessageRead = Memory.Read(MessageAddress, Message.data(), Message.size());
                            if(MessageRead != 0)
                            {
                                Message[std::min(MessageRead, Message.size() - 1)] = '\0';
                                std::wstring Text = WideFromUtf8(Message.data());
                                if(Text.size() > TextLength - 1)
                                    Text.resize(TextLength - 1);
                                Parts.push_back(std::move(Text));
                            }
                        }
                    }
                }
                else
                    Parts.push_back(HexDumpPart(Data.Data, Data.DataSize));
            }
        }
        if(!Recognised && !Data.TypeName.empty())
            Parts.push_back(FormatWideText(TextLength, L"Type %hs", Data.TypeName.c_str()));
    }
    else
        Data.Value = Record.ExceptionCode;

    if(ExceptionFilter && !ExceptionFilter(Data))
        return false;
    std::wstring Joined;
    for(size_t Index = 0; Index < Parts.size(); ++Index)
        Joined += (Index ? L", " : L"") + Parts[Index];
    const std::wstring Line = FormatWideText(TextLength, L"Exception: %ls", Joined.c_str());
    Output(Line.c_str());
    return true;
}

bool ParentProcessDebug::DescribeException(HANDLE Process, const EXCEPTION_RECORD& Record, std::wstring& ExceptionText) const
{
    const ProcessMemory Memory(Process);
    return DescribeException(Memory, Record, ExceptionText);
}
