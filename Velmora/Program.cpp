/*
 * Runs the process from its arguments, from entry to exit status. Main first narrows the DLL
 * search, then lets the process serve as debugger, and only when it does not goes on to the
 * debugger launch, the console input mode and the ordinary run. The ordinary run writes the banner
 * and scans the arguments for a word that asks for a listing; without one it sets up COM and runs
 * the camera session. Failures travel as exceptions up to Main, which turns them into the exit
 * status.
 */
#include "Program.h"

#include "AdapterList.h"
#include "Application.h"
#include "Common/CommandLine.h"
#include "ConsoleWriter.h"
#include "Common/Error.h"
#include "ParentProcessDebug.h"

#include <objbase.h>

namespace
{
    struct WordRow
    {
        const wchar_t* Name;
        Program::Action Action;
    };
    // Names stand without the leading dash, since they are compared with the name SplitOption
    // gives. Two spellings of one action are two rows.
    constexpr WordRow WordRows[] = {
        { L"Syntax", Program::Action::Syntax },
        { L"?", Program::Action::Syntax },
        { L"EnumerateAdapters", Program::Action::EnumerateAdapters },
        { L"ea", Program::Action::EnumerateAdapters },
    };

    constexpr const wchar_t* SyntaxLines[] = {
        L"Syntax: Velmora [options]",
        L"",
        L"Options: ",
        L"  -DisableDebugOutput - Disable forward of debug output to console output in debug mode (should appear before -Debug)",
        L"  -Debug[:<Normal|Full|<Value>>] - Enable self-debugging capability with specific minidump type",
        L"  -DebugLayers - Enable SDK debug layers",
        L"  -Name:<friendly name> - Publish the camera under this name (default Virtual Camera, at most 128 characters)",
        L"  -Feed:<picture|folder|-> - Feed the camera a picture (PNG, JPEG, BMP, GIF), a folder's pictures in name order, or raw frames from standard input (-)",
        L"  -FeedInterval:<seconds> - With a folder: how long each picture is shown (default 5)",
        L"  -FeedFormat:<BGRA|RGB24|NV12|YUY2> - With -Feed:-, required: the raw frames' pixel format (also bgra, rgb24, nv12, yuyv422)",
        L"  -FeedSize:<W>x<H> - With -Feed:-, required: the raw frames' size, 1x1 to 1920x1080",
        L"  -FeedRate:<fps> - With -Feed:-, required: the raw frames' rate (30, 29.97 or 30000/1001; at most 1000)",
    };

    // The syntax lines are plain literals, so a changed limit stops the build here until the text
    // is brought into line.
    static_assert(Application::MaximumCameraNameLength == 128, "the syntax text names the camera name's limit");
    static_assert(Feed::MaximumWidth == 1920 && Feed::MaximumHeight == 1080 && FeedSettings::MaximumRate == 1000 && FeedSettings::DefaultIntervalSeconds == 5,
                  "the syntax text names the feed's limits");

    int RunOrdinary(const std::vector<std::wstring>& Arguments)
    {
        Program::WriteBanner(ModuleVersion::OfExecutable());
        // Both listings return before COM is initialised and before ReadOptions, so they work
        // without the session's options being read.
        switch(Program::ScanWords(Arguments))
        {
        case Program::Action::Syntax:
            Program::WriteSyntax();
            return 0;
        case Program::Action::EnumerateAdapters:
            ListAdapters();
            return 0;
        case Program::Action::Session:
            break;
        }
        TRACE_SITE("RunOrdinary");
        // COM stays initialised until the process ends.
        CHECK_TRACED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        // Declared before Operation, which is given its address, so the operation is destroyed
        // first and Instance outlives it.
        Application Instance;
        Instance.ReadOptions(Arguments);
        SynchronousOperationT<int> Operation = RunApplicationOperation(&Instance);
        return Operation.get();
    }
}

// The order of the arguments decides, not that of the rows: with "-Name:Desk", "-EA", "-?" the
// first matches no row, the second returns EnumerateAdapters, and "-?" is never looked at.
Program::Action Program::ScanWords(const std::vector<std::wstring>& Arguments)
{
    for(const std::wstring& Argument : Arguments)
    {
        if(Argument == L"--")
            break;
        const SplitOptionResult Option = SplitOption(Argument);
        if(!Option.IsOption)
            continue;
        // The copy gives _wcsicmp the terminated string it needs; case is ignored, but the whole
        // name must match.
        const std::wstring Name(Option.Name);
        for(const WordRow& Row : WordRows)
            if(_wcsicmp(Name.c_str(), Row.Name) == 0)
                return Row.Action;
    }
    return Action::Session;
}

void Program::WriteBanner(const ModuleVersion& Version)
{
    ConsoleWriter::WriteLine(Version.FileName + L" " + Version.GitDescribe + L" (" + Version.Configuration + L")");
    ConsoleWriter::WriteLine(Version.GitLog);
    ConsoleWriter::WriteLine(L"--");
}

void Program::WriteSyntax()
{
    for(const wchar_t* Line : SyntaxLines)
        ConsoleWriter::WriteLine(Line);
}

Program::ConsoleInputMode::ConsoleInputMode(HANDLE Input, DWORD Mode) noexcept : m_Input(Input)
{
    // GetConsoleMode fails for a pipe or a file, as when raw frames come on standard input;
    // m_Saved then stays false and the destructor changes nothing.
    if(m_Input && m_Input != INVALID_HANDLE_VALUE && GetConsoleMode(m_Input, &m_SavedMode))
    {
        m_Saved = true;
        SetConsoleMode(m_Input, Mode);
    }
}

Program::ConsoleInputMode::~ConsoleInputMode()
{
    if(m_Saved)
        SetConsoleMode(m_Input, m_SavedMode);
}

int Program::Main() noexcept
{
    try
    {
        // DLLs loaded from here on come from the system folder only, never from the program's
        // own: dbghelp, dxgi, version and mfplat are delay-loaded for this (see the build), and
        // what the platform's libraries load on their behalf is held to the same.
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
        const std::vector<std::wstring> Arguments = ProcessArguments();
        // Comes before the launch, so a process that served as debugger ends here and never starts
        // a debugger of its own.
        if(ParentProcessDebug::ServeAsDebugger(Arguments, ConfigureDebugger))
            return 0;
        ParentProcessDebug::LaunchDebugger(Arguments);
        // Only processed, line and echo input off; put back on every way out from here.
        const ConsoleInputMode InputMode(GetStdHandle(STD_INPUT_HANDLE), ENABLE_WINDOW_INPUT);
        return RunOrdinary(Arguments);
    }
    // Main is noexcept: an exception that got past this point would terminate the process instead
    // of giving an exit status. InputMode is already destroyed when the handler runs.
    COM_CATCH_RETURN()
}
