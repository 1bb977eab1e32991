#include "ParentProcessDebug.h"

#include "CommandLine.h"
#include "ConsoleWriter.h"
#include "Error.h"
#include "Handles.h"

#include <shlwapi.h>

#include <array>
#include <iterator>
#include <string_view>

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
