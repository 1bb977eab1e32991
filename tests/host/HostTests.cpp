// The host program's pieces in-process: the console control handler, options and word scan, the
// adapter line, the media event handler and a whole session against the stand-in camera.

#include "AdapterList.h"
#include "Application.h"
#include "Common/AsyncCallback.h"
#include "ConsoleControl.h"
#include "DebugOutput.h"
#include "PlatformFixture.h"
#include "PlatformProbes.h"
#include "Program.h"
#include "Session.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <mfapi.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace
{
    std::vector<std::wstring> Tagged(const DebugOutputCapture& Capture, const std::wstring& Tag)
    {
        std::vector<std::wstring> Result;
        for(const std::wstring& Line : Capture.Lines())
            if(TraceTag(Line) == Tag)
                Result.push_back(TraceMessage(Line));
        return Result;
    }
}

namespace
{
    // A session played by a thread: once StopEvent is signalled it takes TeardownMilliseconds
    // (INFINITE: it hangs) before it sets SessionEnded, as the session does after Shutdown.
    class ScriptedSession
    {
    public:
        ScriptedSession(Application& Instance, DWORD TeardownMilliseconds)
            : m_Quit(UniqueEvent::Create(UniqueEvent::Kind::ManualReset)), m_Thread([&Instance, TeardownMilliseconds, this] {
                  const HANDLE Handles[] { m_Quit.get(), Instance.StopEvent.get() };
                  if(WaitForMultipleObjects(2, Handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
                      return;
                  if(WaitForSingleObject(m_Quit.get(), TeardownMilliseconds) == WAIT_TIMEOUT)
                      Instance.SessionEnded.SetEvent();
              })
        {
        }
        ~ScriptedSession()
        {
            m_Quit.SetEvent();
            m_Thread.join();
        }

    private:
        UniqueEvent m_Quit;
        std::thread m_Thread;
    };
}

// Every event stops the session with a trace line, a "Stopping" line and StopEvent. The events
// after which the system ends the process (closing the window; logoff and shutdown, which reach
// services only) hold the handler until the session has torn the camera down, and no longer
// than the bound: a session that takes 1 s is waited for, one that hangs is left after 4 s, in
// time for the system's 5 s. The others return at once: the session stops on its own thread.
TEST(ConsoleControl, EveryEventTracesPrintsSignalsAndWaitsForTheTeardownWhereTheProcessEnds)
{
    struct Case
    {
        DWORD Type;
        const char* Name;
        bool Waits;
    };
    // Under Wine only Ctrl+C also reaches a process from outside (the process tests); on
    // Windows it is a key press in the program's input mode, read by the console key reader.
    const Case Cases[] = { { CTRL_C_EVENT, "CTRL_C_EVENT", false },         { CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", false },
                           { CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", true },    { CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", true },
                           { CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", true }, { 3, "0x3", false } };
    ASSERT_EQ(Application::TeardownWaitMilliseconds, 4000u);
    for(const Case& Item : Cases)
        for(const DWORD Teardown : { DWORD { 1000 }, DWORD { INFINITE } })
        {
            Application Instance;
            Application::RegisterHandler(&Instance);
            const ScriptedSession Session(Instance, Teardown);
            DebugOutputCapture Trace;
            StdoutCapture Output;
            const ULONGLONG Start = GetTickCount64();
            EXPECT_TRUE(Application::InternalHandlerRoutine(Item.Type));
            const ULONGLONG Took = GetTickCount64() - Start;
            EXPECT_TRUE(Instance.StopEvent.IsSignalled()) << Item.Name;
            EXPECT_EQ(Output.Text(), std::string("Stopping: ") + Item.Name + "\r\n");
            const std::wstring Name(Item.Name, Item.Name + strlen(Item.Name));
            std::vector<std::wstring> Expected { L"Type " + Name + L"\n" };
            if(!Item.Waits)
            {
                EXPECT_LT(Took, 900u) << Item.Name;
            }
            else if(Teardown == INFINITE)
            {
                EXPECT_GE(Took, 3900u) << Item.Name;
                EXPECT_LT(Took, 4800u) << Item.Name;
                EXPECT_FALSE(Instance.SessionEnded.IsSignalled()) << Item.Name;
                Expected.push_back(L"Teardown not done in time\n");
            }
            else
            {
                EXPECT_GE(Took, 900u) << Item.Name;
                EXPECT_LT(Took, 3500u) << Item.Name;
                EXPECT_TRUE(Instance.SessionEnded.IsSignalled()) << Item.Name;
                Expected.push_back(L"Teardown done\n");
            }
            EXPECT_EQ(Tagged(Trace, L"Application::InternalHandlerRoutine"), Expected) << Item.Name;
        }
}

namespace
{
    // A console input played from batches of records: the wait handle is signalled while a batch
    // is pending; each read takes one batch; a read past the script fails.
    struct ScriptedConsole
    {
        std::vector<std::vector<INPUT_RECORD>> Batches;
        size_t Reads = 0;
        UniqueEvent Pending = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    };
    ScriptedConsole* g_Console = nullptr;

    BOOL WINAPI ReadScripted(HANDLE, INPUT_RECORD* Records, DWORD Length, DWORD* Read)
    {
        ScriptedConsole& Console = *g_Console;
        const size_t Index = Console.Reads++;
        if(Index >= Console.Batches.size())
        {
            Console.Pending.ResetEvent();
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        const std::vector<INPUT_RECORD>& Batch = Console.Batches[Index];
        EXPECT_LE(Batch.size(), Length);
        std::copy(Batch.begin(), Batch.end(), Records);
        *Read = static_cast<DWORD>(Batch.size());
        return TRUE;
    }

    INPUT_RECORD Key(wchar_t Character, WORD VirtualKey, DWORD ControlState = 0, bool Down = true)
    {
        INPUT_RECORD Record {};
        Record.EventType = KEY_EVENT;
        Record.Event.KeyEvent.bKeyDown = Down;
        Record.Event.KeyEvent.wRepeatCount = 1;
        Record.Event.KeyEvent.wVirtualKeyCode = VirtualKey;
        Record.Event.KeyEvent.uChar.UnicodeChar = Character;
        Record.Event.KeyEvent.dwControlKeyState = ControlState;
        return Record;
    }
    INPUT_RECORD Resized()
    {
        INPUT_RECORD Record {};
        Record.EventType = WINDOW_BUFFER_SIZE_EVENT;
        Record.Event.WindowBufferSizeEvent.dwSize = { 120, 30 };
        return Record;
    }
    // The record of a focus or mouse event carries a 'q' where a key's character would be.
    INPUT_RECORD Focus()
    {
        INPUT_RECORD Record = Key(L'q', 'Q');
        Record.EventType = FOCUS_EVENT;
        return Record;
    }
}

// Without processed input Ctrl+C is a key press, and many keyboards have no Break key: the key
// reader stops the session on a key-down of Ctrl+C or of q (either case) and on nothing else.
TEST(ConsoleKeys, StopKeys)
{
    struct Case
    {
        const char* Name;
        INPUT_RECORD Record;
        const char* Stop; // empty: no stop
    };
    const Case Cases[] {
        { "Ctrl+C as the console reports it", Key(3, 'C', LEFT_CTRL_PRESSED), "key Ctrl+C" },
        { "Ctrl+C with the right Ctrl", Key(3, 'C', RIGHT_CTRL_PRESSED), "key Ctrl+C" },
        { "Ctrl+C on a layout that gives no character", Key(0, 'C', LEFT_CTRL_PRESSED | SHIFT_PRESSED), "key Ctrl+C" },
        { "q", Key(L'q', 'Q'), "key q" },
        { "Q with Shift or Caps Lock", Key(L'Q', 'Q', SHIFT_PRESSED | CAPSLOCK_ON), "key q" },
        { "q released", Key(L'q', 'Q', 0, false), "" },
        { "Ctrl+C released", Key(3, 'C', LEFT_CTRL_PRESSED, false), "" },
        { "c alone", Key(L'c', 'C'), "" },
        { "Ctrl+Q", Key(0x11, 'Q', LEFT_CTRL_PRESSED), "" },
        { "Alt+q", Key(L'q', 'Q', LEFT_ALT_PRESSED), "" },
        { "AltGr+C (Ctrl and Alt)", Key(0, 'C', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), "" },
        { "a window event", Resized(), "" },
        { "a focus event", Focus(), "" },
    };
    for(const Case& Item : Cases)
        EXPECT_EQ(Application::ConsoleKeys::StopKeyName(Item.Record), Item.Stop) << Item.Name;
}

// The reader on its thread: records that ask for no stop are read and dropped, the first stop
// key writes the same "Stopping" line as the control events and signals StopEvent once, and the
// reading ends there; a failed read ends it quietly; the owner's end joins an idle reader.
TEST(ConsoleKeys, ReaderStopsTheSessionOnceThenEnds)
{
    struct Case
    {
        const char* Name;
        std::vector<std::vector<INPUT_RECORD>> Batches;
        const char* Output;
        size_t Reads;
    };
    const Case Cases[] {
        { "q after other input", { { Resized(), Key(L'x', 'X') }, { Key(L'x', 'X', 0, false), Key(L'q', 'Q'), Key(3, 'C', LEFT_CTRL_PRESSED) }, { Key(L'q', 'Q') } },
          "Stopping: key q\r\n", 2 },
        { "Ctrl+C first", { { Key(3, 'C', LEFT_CTRL_PRESSED) }, { Key(L'q', 'Q') } }, "Stopping: key Ctrl+C\r\n", 1 },
        { "no stop key, then a failed read", { { Key(L'a', 'A') }, { Focus() } }, "", 3 },
    };
    for(const Case& Item : Cases)
    {
        ScriptedConsole Console;
        Console.Batches = Item.Batches;
        g_Console = &Console;
        Application Instance;
        StdoutCapture Output;
        {
            Application::ConsoleKeys Keys(&Instance, Console.Pending.get(), &ReadScripted);
            Console.Pending.SetEvent();
            const ULONGLONG Deadline = GetTickCount64() + 10000;
            while(Console.Reads < Item.Reads && GetTickCount64() < Deadline)
                Sleep(5);
            // Time for a reader that went on to read more.
            Sleep(100);
        }
        EXPECT_EQ(Console.Reads, Item.Reads) << Item.Name;
        EXPECT_EQ(Output.Text(), Item.Output) << Item.Name;
        EXPECT_EQ(Instance.StopEvent.IsSignalled(), *Item.Output != '\0') << Item.Name;
        g_Console = nullptr;
    }
    // Nothing typed: the reader waits, and its owner's end does not.
    ScriptedConsole Idle;
    g_Console = &Idle;
    Application Instance;
    const ULONGLONG Start = GetTickCount64();
    {
        Application::ConsoleKeys Keys(&Instance, Idle.Pending.get(), &ReadScripted);
        Sleep(50);
    }
    EXPECT_LT(GetTickCount64() - Start, 2000u);
    EXPECT_EQ(Idle.Reads, 0u);
    g_Console = nullptr;
}

TEST(ConsoleControl, EventAfterTheApplicationIsGoneOnlyAnswers)
{
    {
        Application Instance;
        Application::RegisterHandler(&Instance);
    }
    DebugOutputCapture Trace;
    StdoutCapture Output;
    EXPECT_TRUE(Application::InternalHandlerRoutine(CTRL_CLOSE_EVENT));
    EXPECT_EQ(Output.Text(), "");
    EXPECT_TRUE(Tagged(Trace, L"Application::InternalHandlerRoutine").empty());
}

namespace
{
    // A stand-in for SetThreadExecutionState that records each call and answers with the state it
    // replaces, like the platform; a failing one answers 0.
    struct ExecutionStateRecord
    {
        std::vector<EXECUTION_STATE> Calls;
        EXECUTION_STATE InForce = ES_CONTINUOUS;
        bool Fails = false;
    };
    ExecutionStateRecord g_ExecutionState;

    EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE State)
    {
        g_ExecutionState.Calls.push_back(State);
        if(g_ExecutionState.Fails)
            return 0;
        const EXECUTION_STATE Previous = g_ExecutionState.InForce;
        g_ExecutionState.InForce = State;
        return Previous;
    }
}

// The request asks for the system and the display, continuously; its release puts back exactly
// what it replaced, once (a failed request, answered with 0, puts back 0).
TEST(ConsoleControl, KeepAwakeAsksForSystemAndDisplayAndPutsBackWhatItReplaced)
{
    struct Case
    {
        EXECUTION_STATE Before;
        bool Fails;
        EXECUTION_STATE PutBack;
    };
    const Case Cases[] = {
        { ES_CONTINUOUS, false, ES_CONTINUOUS },
        { ES_CONTINUOUS | ES_AWAYMODE_REQUIRED, false, ES_CONTINUOUS | ES_AWAYMODE_REQUIRED },
        { ES_CONTINUOUS, true, 0 },
    };
    for(const Case& Item : Cases)
    {
        g_ExecutionState = { {}, Item.Before, Item.Fails };
        {
            Application::KeepAwake Request(&RecordExecutionState);
            EXPECT_TRUE(Request.Held());
            EXPECT_EQ(Request.PreviousState(), Item.PutBack);
            Request.Release();
            EXPECT_FALSE(Request.Held());
            Request.Release();
        }
        const std::vector<EXECUTION_STATE> Expected = { static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED), Item.PutBack };
        EXPECT_EQ(g_ExecutionState.Calls, Expected) << std::hex << Item.Before;
    }
    // Released when it goes, without a call of Release.
    g_ExecutionState = {};
    {
        Application::KeepAwake Request(&RecordExecutionState);
    }
    EXPECT_EQ(g_ExecutionState.Calls.size(), 2u);
    EXPECT_EQ(g_ExecutionState.InForce, static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

// The same against the platform: while held, the state in force (read back by setting it again)
// is what the request asked for; afterwards it is the one before.
TEST(ConsoleControl, KeepAwakeGivesBackTheStateInForceBefore)
{
    const EXECUTION_STATE Original = SetThreadExecutionState(ES_CONTINUOUS);
    {
        Application::KeepAwake Request;
        EXPECT_TRUE(Request.Held());
        EXPECT_EQ(Request.PreviousState(), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
        constexpr EXECUTION_STATE Requested = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
        EXPECT_EQ(SetThreadExecutionState(Requested), Requested);
        Request.Release();
        EXPECT_FALSE(Request.Held());
    }
    // What is in force now is what was before the request.
    EXPECT_EQ(SetThreadExecutionState(Original), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

TEST(CommandLine, OptionsDrawWarningsForWhatNobodyRecognises)
{
    struct Case
    {
        std::vector<std::wstring> Arguments;
        const char* Output;
        bool DebugLayers;
    };
    const Case Cases[] = {
        { { L"Velmora.exe" }, "", false },
        { { L"Velmora.exe", L"-dl" }, "", true },
        { { L"Velmora.exe", L"-DEBUGLAYERS:x", L"-Debug:Full", L"-disabledebugoutput" }, "", true },
        { { L"Velmora.exe", L"foo", L"-x:1" },
          "Warning, command line argument not recognized: foo\r\nWarning, command line option argument not recognized: x\r\n", false },
        // "--" is an option named "-" here, and what follows it is read as usual.
        { { L"Velmora.exe", L"--", L"-Syntax", L"-dl" },
          "Warning, command line option argument not recognized: -\r\nWarning, command line option argument not recognized: Syntax\r\n", true },
        { { L"Velmora.exe", L"-", L"/dl" },
          "Warning, command line option argument not recognized: \r\nWarning, command line argument not recognized: /dl\r\n", false },
    };
    for(const Case& Item : Cases)
    {
        Application Instance;
        StdoutCapture Output;
        Instance.ReadOptions(Item.Arguments);
        EXPECT_EQ(Output.Text(), Item.Output);
        EXPECT_EQ(Instance.DebugLayers, Item.DebugLayers);
    }
}

// The last "-Name" wins; the name it leaves is checked once all options are read.
TEST(CommandLine, NameOptionSetsTheCameraNameOrRefusesItWithAnErrorLine)
{
    struct Case
    {
        std::vector<std::wstring> Arguments;
        std::wstring Name; // the name afterwards, when it is taken
        HRESULT Result;
        const char* Output;
    };
    const std::wstring Longest(Application::MaximumCameraNameLength, L'N');
    const Case Cases[] = {
        { { L"Velmora.exe" }, L"Virtual Camera", S_OK, "" },
        { { L"Velmora.exe", L"-Name:Studio: Left Desk" }, L"Studio: Left Desk", S_OK, "" },
        { { L"Velmora.exe", L"-NAME:First", L"-name:Second" }, L"Second", S_OK, "" },
        { { L"Velmora.exe", L"-Name:", L"-Name:Good" }, L"Good", S_OK, "" },
        { { L"Velmora.exe", L"-Name:" + Longest }, Longest, S_OK, "" },
        { { L"Velmora.exe", L"-Name:" }, L"", E_INVALIDARG, "Error, the camera name is empty: 0x80070057\r\n" },
        { { L"Velmora.exe", L"-Name" }, L"", E_INVALIDARG, "Error, the camera name is empty: 0x80070057\r\n" },
        { { L"Velmora.exe", L"-Name:Good", L"-x", L"-Name:" }, L"", E_INVALIDARG,
          "Warning, command line option argument not recognized: x\r\nError, the camera name is empty: 0x80070057\r\n" },
        { { L"Velmora.exe", L"-Name:" + Longest + L"N" }, L"", E_INVALIDARG,
          "Error, the camera name is longer than 128 characters: 0x80070057\r\n" },
    };
    for(const Case& Item : Cases)
    {
        Application Instance;
        StdoutCapture Output;
        HRESULT Result = S_OK;
        try
        {
            Instance.ReadOptions(Item.Arguments);
        }
        catch(const HresultError& Error)
        {
            Result = Error.code();
        }
        EXPECT_EQ(Result, Item.Result) << Item.Arguments.back().c_str();
        EXPECT_EQ(Output.Text(), Item.Output);
        if(Result == S_OK)
        {
            EXPECT_EQ(Instance.CameraName, Item.Name);
        }
    }
}

TEST(CommandLine, WordScanFirstWinsAndStopsAtTheMarker)
{
    using Program::Action;
    struct Case
    {
        std::vector<std::wstring> Arguments;
        Action Expected;
    };
    const Case Cases[] = {
        { { L"Velmora.exe" }, Action::Session },
        { { L"Velmora.exe", L"-Syntax:anything" }, Action::Syntax },
        { { L"Velmora.exe", L"-SYNTAX" }, Action::Syntax },
        { { L"Velmora.exe", L"-?" }, Action::Syntax },
        { { L"Velmora.exe", L"-ea", L"-Syntax" }, Action::EnumerateAdapters },
        { { L"Velmora.exe", L"-Syntax", L"-EnumerateAdapters" }, Action::Syntax },
        { { L"Velmora.exe", L"--", L"-Syntax" }, Action::Session },
        { { L"Velmora.exe", L"---", L"-ea" }, Action::EnumerateAdapters },
        { { L"Velmora.exe", L"/?", L"Syntax" }, Action::Session },
        // The program path is scanned too.
        { { L"-ea" }, Action::EnumerateAdapters },
    };
    for(const Case& Item : Cases)
        EXPECT_EQ(Program::ScanWords(Item.Arguments), Item.Expected) << Item.Arguments.back().c_str();
}

TEST(AdapterList, LineShowsDescriptionVendorIdentifierAndFlags)
{
    struct Case
    {
        AdapterLineData Data;
        const wchar_t* Expected;
    };
    const Case Cases[] = {
        { { L"Example Display Adapter", 0x1234, { 0xF2C4, 0 }, 0, true }, L"Adapter 1: Example Display Adapter, Vendor 0x1234, Adapter 0.0000F2C4" },
        { { L"Soft", 0x1414, { 0x10, -2 }, 0x2, true }, L"Adapter 1: Soft, Vendor 0x1414, Adapter -2.00000010, Flags DXGI_ADAPTER_FLAG3_SOFTWARE" },
        { { L"X", 0, { 0, 0 }, 0x41, true }, L"Adapter 1: X, Vendor 0x0000, Adapter 0.00000000, Flags DXGI_ADAPTER_FLAG3_REMOTE | 0x40" },
        { { L"Old", 0x10DE, { 1, 1 }, 0x3, false }, L"Adapter 1: Old, Vendor 0x10DE, Adapter 1.00000001, Flags DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE" },
        { { L"Gerät \u30ab", 1, { 0, 0 }, 0, false }, L"Adapter 1: Gerät \u30ab, Vendor 0x0001, Adapter 0.00000000" },
    };
    for(const Case& Item : Cases)
        EXPECT_EQ(AdapterLineText(1, Item.Data), Item.Expected);
}

TEST(AdapterList, ListsWhatDxgiReports)
{
    StdoutCapture Output;
    ListAdapters();
    const std::string Text = Output.Text();
    EXPECT_EQ(Text.rfind("Adapter 0: ", 0), 0u) << Text;
}

namespace
{
    // The session's event handler on platform events, with the platform started for it.
    class SessionEvents : public PlatformFixture
    {
    };
}

TEST_F(SessionEvents, HandlerTracesEachEventAndSurvivesBadOnes)
{
    const void* Address = reinterpret_cast<const void*>(0x1234ABCDull);
    const ComPtr<MF::AsyncCallback> Callback = Application::Context::CreateEventCallback(Address);
    const auto Invoke = [&](IUnknown* Object) {
        ComPtr<IMFAsyncResult> Result;
        EXPECT_TRUE(SUCCEEDED(MFCreateAsyncResult(Object, Callback.get(), nullptr, Result.put())));
        return Callback->Invoke(Result.get());
    };
    const auto Event = [](MediaEventType Type, const GUID& Extended, HRESULT Status) {
        ComPtr<IMFMediaEvent> Created;
        EXPECT_TRUE(SUCCEEDED(MFCreateMediaEvent(Type, Extended, Status, nullptr, Created.put())));
        return Created;
    };
    const GUID Start = GUID_FROM_TEXT("B1EEB989-B456-4F4A-AE40-079C28E24AF8");
    const GUID Unknown = GUID_FROM_TEXT("01234567-89AB-CDEF-0123-456789ABCDEF");
    ComPtr<IMFAttributes> NotAnEvent;
    ASSERT_TRUE(SUCCEEDED(MFCreateAttributes(NotAnEvent.put(), 1)));

    DebugOutputCapture Trace;
    EXPECT_EQ(Invoke(Event(MEExtendedType, Start, S_OK).get()), S_OK);
    EXPECT_EQ(Invoke(Event(MEExtendedType, Unknown, S_OK).get()), S_OK);
    // A failure while handling one event is logged and swallowed; the next is still handled.
    EXPECT_EQ(Invoke(NotAnEvent.get()), S_OK);
    EXPECT_EQ(Invoke(nullptr), S_OK);
    EXPECT_EQ(Invoke(Event(MEError, GUID_NULL, E_FAIL).get()), S_OK);
    const std::vector<std::wstring> Expected = {
        L"this 0x000000001234ABCD, MF_FRAMESERVER_VCAMEVENT_EXTENDED_SOURCE_START, MediaEvent Type MEExtendedType, ExtendedType "
        L"{B1EEB989-B456-4F4A-AE40-079C28E24AF8}, Value Type VT_EMPTY\n",
        L"this 0x000000001234ABCD, , MediaEvent Type MEExtendedType, ExtendedType {01234567-89AB-CDEF-0123-456789ABCDEF}, Value Type VT_EMPTY\n",
        L"this 0x000000001234ABCD, MediaEvent Type MEError, Status 0x80004005, Value Type VT_EMPTY\n",
    };
    std::vector<std::wstring> Events;
    for(const std::wstring& Message : Tagged(Trace, L"Application::Context::Run::<lambda_1>::operator ()"))
        if(Message.rfind(L"this ", 0) == 0)
            Events.push_back(Message);
    EXPECT_EQ(Events, Expected);
}

namespace
{
    // The session starts Media Foundation itself; the test gives it COM, as the program's entry
    // does.
    class Session : public PlatformFixture
    {
    protected:
        Session() : PlatformFixture(Start::ComOnly) {}
    };

    // One session in this process against the stand-in camera, with StopEvent signalled before
    // Start; Fail is the stand-in's failure setting. Gives the stand-in's report.
    std::string RunStoppedSession(const wchar_t* Fail, DebugOutputCapture& Trace, HRESULT& Result, const wchar_t* CameraName = nullptr)
    {
        wchar_t Directory[MAX_PATH];
        EXPECT_GT(GetTempPathW(MAX_PATH, Directory), 0u);
        const std::wstring ReportPath = std::wstring(Directory) + L"VelmoraHostTestsReport.txt";
        DeleteFileW(ReportPath.c_str());
        SetEnvironmentVariableW(L"VELMORA_STANDIN_REPORT", ReportPath.c_str());
        SetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", Fail);

        Application Instance;
        if(CameraName)
            Instance.CameraName = CameraName;
        Instance.StopEvent.SetEvent();
        Result = S_OK;
        {
            StdoutCapture Output;
            Application::Context Context(&Instance);
            EXPECT_TRUE(Context.KeepAwakeRequest().Held());
            EXPECT_FALSE(Instance.SessionEnded.IsSignalled());
            SynchronousAction Action = Context.Run(Instance.StopEvent);
            EXPECT_TRUE(Action.Completed() || Action.Failed());
            // Whatever way it ended, a closing console's handler hears of it.
            EXPECT_TRUE(Instance.SessionEnded.IsSignalled());
            try
            {
                Action.get();
            }
            catch(const HresultError& Error)
            {
                Result = Error.code();
            }
        }
        SetEnvironmentVariableW(L"VELMORA_STANDIN_REPORT", nullptr);
        SetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", nullptr);

        std::string Report;
        {
            UniqueFileHandle File(CreateFileW(ReportPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            EXPECT_TRUE(static_cast<bool>(File));
            char Buffer[65536];
            DWORD Read = 0;
            if(File)
                ReadFile(File.get(), Buffer, sizeof(Buffer), &Read, nullptr);
            Report.assign(Buffer, Read);
        }
        DeleteFileW(ReportPath.c_str());
        return Report;
    }
}

// The wait returns at once and the camera is stopped, removed and shut down. Media Foundation,
// not started in this process before, was started for the camera (the stand-in checks it at
// creation).
TEST_F(Session, StopRequestedBeforeStartEndsTheSessionAtOnce)
{
    ASSERT_FALSE(PlatformProbes::MediaFoundationStarted());
    DebugOutputCapture Trace;
    HRESULT Result = E_FAIL;
    const std::string Report = RunStoppedSession(nullptr, Trace, Result);
    EXPECT_EQ(Result, S_OK);
    EXPECT_NE(Report.find("calls=Start,Stop,Remove,Shutdown\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find("shutdown=0x00000000\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find("failures=0\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find("platform_started=1\n"), std::string::npos) << Report;

    // The camera's events reached the handler before Shutdown returned, named by the table.
    std::wstring Events;
    for(const std::wstring& Message : Tagged(Trace, L"Application::Context::Run::<lambda_1>::operator ()"))
        Events += Message;
    for(const wchar_t* Name : { L", MF_FRAMESERVER_VCAMEVENT_EXTENDED_SOURCE_INITIALIZE, MediaEvent Type MEExtendedType",
                                L", MF_FRAMESERVER_VCAMEVENT_EXTENDED_SOURCE_UNINITIALIZE, MediaEvent Type MEExtendedType",
                                L", MF_FRAMESERVER_VCAMEVENT_EXTENDED_PIPELINE_SHUTDOWN, MediaEvent Type MEExtendedType" })
        EXPECT_NE(Events.find(Name), std::wstring::npos) << Name;
}

// Whatever way the session ends, the camera is released, and the sensor-group library stays
// loaded: its threads may run on after the release.
TEST_F(Session, EveryEndReleasesTheCameraAndKeepsTheLibrary)
{
    struct Case
    {
        const wchar_t* Fail;
        HRESULT Result;
        const char* Calls;
    };
    const Case Cases[] {
        { nullptr, S_OK, "calls=Start,Stop,Remove,Shutdown\n" },
        { L"stop", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), "calls=Start,Stop\n" },
        { L"start", HRESULT_FROM_WIN32(ERROR_NOT_READY), "calls=Start\n" },
    };
    for(const Case& Item : Cases)
    {
        DebugOutputCapture Trace;
        HRESULT Result = E_FAIL;
        const std::string Report = RunStoppedSession(Item.Fail, Trace, Result);
        EXPECT_EQ(Result, Item.Result) << Report;
        EXPECT_NE(Report.find(Item.Calls), std::string::npos) << Report;
        EXPECT_NE(Report.find("released=1\n"), std::string::npos) << Report;
        EXPECT_NE(Report.find("failures=0\n"), std::string::npos) << Report;
        EXPECT_NE(Report.find("platform_started=1\n"), std::string::npos) << Report;
        EXPECT_NE(GetModuleHandleW(L"mfsensorgroup.dll"), nullptr);
    }
}

// The platform gets the name the user chose, as it is (here beyond ASCII); the stand-in lists it
// as applications would, with the pipeline's suffix, in UTF-8.
TEST_F(Session, CameraIsCreatedUnderTheChosenName)
{
    DebugOutputCapture Trace;
    HRESULT Result = E_FAIL;
    const std::string Report = RunStoppedSession(nullptr, Trace, Result, L"Kamera \u00fc \u30ab");
    EXPECT_EQ(Result, S_OK);
    EXPECT_NE(Report.find("friendly_name=Kamera \xC3\xBC \xE3\x82\xAB (Windows Virtual Camera)\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find("calls=Start,Stop,Remove,Shutdown\n"), std::string::npos) << Report;
}

TEST_F(Session, OperationKeepsItsResultOrItsFailure)
{
    EXPECT_EQ(SynchronousOperationT<int>::Run([] { return 7; }).get(), 7);
    SynchronousAction Failed = SynchronousAction::Run([] { FAIL_HR(E_ACCESSDENIED); });
    EXPECT_TRUE(Failed.Failed());
    try
    {
        Failed.get();
        ADD_FAILURE() << "no failure rethrown";
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), E_ACCESSDENIED);
    }
}

// The program's manifest (resource 1) declares Windows 10 and 11 as supported: without it, the
// system answers version checks (the DPI awareness request's) as Windows 8. It also keeps the
// program at the caller's rights.
TEST(Manifest, DeclaresTheSupportedSystems)
{
    std::wstring Path = L"" VELMORA_EXECUTABLE;
    std::replace(Path.begin(), Path.end(), L'/', L'\\');
    const UniqueModule Image(LoadLibraryExW(Path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(static_cast<bool>(Image)) << GetLastError();
    const HRSRC Resource = FindResourceW(Image.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(Resource, nullptr);
    const HGLOBAL Loaded = LoadResource(Image.get(), Resource);
    ASSERT_NE(Loaded, nullptr);
    const std::string Text(static_cast<const char*>(LockResource(Loaded)), SizeofResource(Image.get(), Resource));
    EXPECT_NE(Text.find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"), std::string::npos) << Text;
    EXPECT_NE(Text.find(R"(<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">)"), std::string::npos) << Text;
    EXPECT_NE(Text.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos) << Text;
}
