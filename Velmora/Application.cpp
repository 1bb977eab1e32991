#include "Application.h"

#include "Common/CommandLine.h"
#include "ConsoleWriter.h"
#include "Common/Error.h"
#include "ConsoleControl.h"
#include "Session.h"

#include <optional>


namespace
{
    struct OptionRow
    {
        const wchar_t* Name;
        bool Application::*Flag;          // set by the option; null: nothing to set
        std::wstring Application::*Value; // takes the option's value; null: no value kept
    };
    constexpr OptionRow OptionRows[] = {
        // Read by the self-debugging facility before the Application exists.
        { L"DisableDebugOutput", nullptr, nullptr },
        { L"Debug", nullptr, nullptr },
        { L"DebugLayers", &Application::DebugLayers, nullptr },
        { L"dl", &Application::DebugLayers, nullptr },
        { L"Name", nullptr, &Application::CameraName },
    };
}

Application::Application()
    : StopEvent(UniqueEvent::Create(UniqueEvent::Kind::ManualReset)), SessionEnded(UniqueEvent::Create(UniqueEvent::Kind::ManualReset))
{
}

void Application::ReadOptions(const std::vector<std::wstring>& Arguments)
{
    FeedOptions FeedOptionValues;
    for(size_t Index = 1; Index < Arguments.size(); ++Index)
    {
        const SplitOptionResult Option = SplitOption(Arguments[Index]);
        if(!Option.IsOption)
        {
            ConsoleWriter::WriteLineFormat(L"Warning, command line argument not recognized: %ls", Arguments[Index].c_str());
            continue;
        }
        const std::wstring Name(Option.Name);
        const OptionRow* Row = nullptr;
        for(const OptionRow& Candidate : OptionRows)
            if(_wcsicmp(Name.c_str(), Candidate.Name) == 0)
            {
                Row = &Candidate;
                break;
            }
        if(!Row && FeedOptionValues.Take(Option.Name, Option.Value))
            continue;
        if(!Row)
            ConsoleWriter::WriteLineFormat(L"Warning, command line option argument not recognized: %ls", Name.c_str());
        else if(Row->Flag)
            this->*(Row->Flag) = true;
        else if(Row->Value)
            this->*(Row->Value) = Option.Value;
    }
    // The camera name is the one value read here: one the platform could not take is refused
    // before any camera exists.
    TRACE_SITE("Application::ReadOptions");
    if(CameraName.empty())
    {
        ConsoleWriter::WriteLineFormat(L"Error, the camera name is empty: 0x%08X", static_cast<unsigned>(E_INVALIDARG));
        FailTraced(Site, E_INVALIDARG, "!CameraName.empty()");
    }
    if(CameraName.size() > MaximumCameraNameLength)
    {
        ConsoleWriter::WriteLineFormat(L"Error, the camera name is longer than %u characters: 0x%08X", static_cast<unsigned>(MaximumCameraNameLength),
                                       static_cast<unsigned>(E_INVALIDARG));
        FailTraced(Site, E_INVALIDARG, "CameraName.size() <= MaximumCameraNameLength");
    }
    Feed = FeedOptionValues.Validate();
    FeedSource = FeedInput::Open(Feed, GetStdHandle(STD_INPUT_HANDLE));
}

void RequestDpiAwareness() noexcept
{
    DWORDLONG ConditionMask = 0;
    ConditionMask = VerSetConditionMask(ConditionMask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    ConditionMask = VerSetConditionMask(ConditionMask, VER_MINORVERSION, VER_GREATER_EQUAL);
    ConditionMask = VerSetConditionMask(ConditionMask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    OSVERSIONINFOEXW Version {};
    Version.dwOSVersionInfoSize = sizeof(Version);
    Version.dwMajorVersion = 10;
    Version.dwMinorVersion = 0;
    Version.wServicePackMajor = 0;
    if(!VerifyVersionInfoW(&Version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, ConditionMask))
        return;
    const HMODULE User = GetModuleHandleW(L"user32.dll");
    if(!User)
        return;
    using SetThreadDpiAwarenessContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto SetContext = reinterpret_cast<SetThreadDpiAwarenessContextFunction>(GetProcAddress(User, "SetThreadDpiAwarenessContext"));
    if(SetContext)
        SetContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

SynchronousOperationT<int> RunApplicationOperation(Application* Instance)
{
    return SynchronousOperationT<int>::Run([Instance] {
        Application::RegisterHandler(Instance);
        RequestDpiAwareness();
        // Ctrl+C is a key press in the program's input mode, and not every keyboard has a Break
        // key: the console's keys are read while the session runs (not when input is redirected).
        std::optional<Application::ConsoleKeys> Keys;
        const HANDLE Input = GetStdHandle(STD_INPUT_HANDLE);
        DWORD Mode = 0;
        if(Input && Input != INVALID_HANDLE_VALUE && GetConsoleMode(Input, &Mode))
            Keys.emplace(Instance, Input);
        // The context gives its keep-awake request back on every way out.
        Application::Context Context(Instance);
        Context.Run(Instance->StopEvent).get();
        return 0;
    });
}
