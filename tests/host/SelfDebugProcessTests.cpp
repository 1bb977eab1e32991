// The self-debugging facility as it runs: the test debuggee started with "-Debug" launches its
// own debugging process; both write to a pipe that the test reads.

#include "Common/Handles.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
    constexpr DWORD RunMilliseconds = 60000;

    std::wstring DebuggeePath()
    {
        std::wstring Path = L"" SELF_DEBUG_DEBUGGEE;
        std::replace(Path.begin(), Path.end(), L'/', L'\\');
        return Path;
    }

    struct RunOutput
    {
        DWORD ProcessIdentifier = 0;
        DWORD ExitCode = STILL_ACTIVE;
        std::vector<std::string> Lines;

        size_t Count(const std::string& Line) const { return static_cast<size_t>(std::count(Lines.begin(), Lines.end(), Line)); }
        size_t CountStartingWith(const std::string& Prefix) const
        {
            return static_cast<size_t>(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& Line) { return Line.rfind(Prefix, 0) == 0; }));
        }
        std::string All() const
        {
            std::string Text;
            for(const std::string& Line : Lines)
                Text += Line.substr(0, 200) + "\n";
            return Text;
        }
    };

    // Starts the debuggee suspended (so BeforeResume can prepare for its process identifier),
    // reads everything the debuggee and its debugging process write until both have closed the
    // pipe, within a bounded time.
    RunOutput RunDebuggee(const std::wstring& Arguments, const std::function<void(DWORD)>& BeforeResume = {})
    {
        RunOutput Result;
        SECURITY_ATTRIBUTES Inherit { sizeof(Inherit), nullptr, TRUE };
        HANDLE ReadEnd = nullptr;
        HANDLE WriteEnd = nullptr;
        EXPECT_TRUE(CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 0));
        const UniqueHandle Reader(ReadEnd);
        UniqueHandle Writer(WriteEnd);
        SetHandleInformation(Reader.get(), HANDLE_FLAG_INHERIT, 0);
        const UniqueFileHandle Input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit, OPEN_EXISTING, 0, nullptr));

        STARTUPINFOW Startup {};
        Startup.cb = sizeof(Startup);
        Startup.dwFlags = STARTF_USESTDHANDLES;
        Startup.hStdInput = Input.get();
        Startup.hStdOutput = Writer.get();
        Startup.hStdError = Writer.get();
        const std::wstring Path = DebuggeePath();
        std::wstring CommandLine = L"\"" + Path + L"\" " + Arguments;
        PROCESS_INFORMATION Information {};
        if(!CreateProcessW(Path.c_str(), CommandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &Startup, &Information))
        {
            ADD_FAILURE() << "CreateProcessW failed, error " << GetLastError();
            return Result;
        }
        const UniqueHandle Process(Information.hProcess);
        const UniqueHandle Thread(Information.hThread);
        Result.ProcessIdentifier = Information.dwProcessId;
        if(BeforeResume)
            BeforeResume(Information.dwProcessId);
        ResumeThread(Thread.get());
        Writer.reset();

        std::string Text;
        const ULONGLONG Deadline = GetTickCount64() + RunMilliseconds;
        bool Ended = false;
        while(!Ended && GetTickCount64() < Deadline)
        {
            DWORD Available = 0;
            if(!PeekNamedPipe(Reader.get(), nullptr, 0, nullptr, &Available, nullptr))
                Ended = true;
            else if(Available == 0)
                Sleep(10);
            else
            {
                std::string Chunk(Available, '\0');
                DWORD Read = 0;
                if(ReadFile(Reader.get(), Chunk.data(), Available, &Read, nullptr))
                    Text.append(Chunk.data(), Read);
            }
        }
        EXPECT_TRUE(Ended) << "the debuggee or its debugging process did not end in time";
        if(WaitForSingleObject(Process.get(), Ended ? 10000 : 0) != WAIT_OBJECT_0)
            TerminateProcess(Process.get(), 1);
        GetExitCodeProcess(Process.get(), &Result.ExitCode);

        for(size_t Start = 0; Start < Text.size();)
        {
            const size_t End = Text.find("\r\n", Start);
            Result.Lines.push_back(Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
            Start = End == std::string::npos ? Text.size() : End + 2;
        }
        return Result;
    }

    std::string Narrow(const std::wstring& Text) { return std::string(Text.begin(), Text.end()); }

    // A minidump file: the "MDMP" signature, and a stream directory that holds an exception
    // stream with data.
    bool IsDumpWithException(const std::wstring& Path)
    {
        const UniqueFileHandle File(CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if(!File)
            return false;
        const auto ReadAt = [&](uint32_t Offset, void* Buffer, DWORD Size) {
            LARGE_INTEGER Position {};
            Position.QuadPart = Offset;
            DWORD Read = 0;
            return SetFilePointerEx(File.get(), Position, nullptr, FILE_BEGIN) && ReadFile(File.get(), Buffer, Size, &Read, nullptr) && Read == Size;
        };
        MINIDUMP_HEADER Header {};
        if(!ReadAt(0, &Header, sizeof(Header)) || Header.Signature != 0x504D444D /* "MDMP" */ || Header.NumberOfStreams > 1000)
            return false;
        for(ULONG32 Index = 0; Index < Header.NumberOfStreams; ++Index)
        {
            MINIDUMP_DIRECTORY Entry {};
            if(!ReadAt(Header.StreamDirectoryRva + Index * sizeof(Entry), &Entry, sizeof(Entry)))
                return false;
            if(Entry.StreamType == ExceptionStream && Entry.Location.DataSize >= sizeof(MINIDUMP_EXCEPTION_STREAM))
                return true;
        }
        return false;
    }

    // The user's local application data of the processes a test starts, a folder of the test's
    // own for the life of the object: the debugging process writes its dumps below it.
    class LocalAppData
    {
    public:
        LocalAppData()
        {
            wchar_t Saved[MAX_PATH] {};
            if(GetEnvironmentVariableW(L"LOCALAPPDATA", Saved, MAX_PATH))
                m_Saved = Saved;
            wchar_t Temp[MAX_PATH] {};
            GetTempPathW(MAX_PATH, Temp);
            Folder = std::wstring(Temp) + L"VelmoraAppData-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
            CreateDirectoryW(Folder.c_str(), nullptr);
            SetEnvironmentVariableW(L"LOCALAPPDATA", Folder.c_str());
        }
        ~LocalAppData()
        {
            SetEnvironmentVariableW(L"LOCALAPPDATA", m_Saved ? m_Saved->c_str() : nullptr);
            // What a test left: its dumps, its folders, a file standing in a folder's place.
            for(const wchar_t* Below : { L"\\Velmora\\Dumps", L"\\Velmora" })
            {
                const std::wstring Path = Folder + Below;
                WIN32_FIND_DATAW Data {};
                const HANDLE Find = FindFirstFileW((Path + L"\\*.dmp").c_str(), &Data);
                if(Find != INVALID_HANDLE_VALUE)
                {
                    do
                        DeleteFileW((Path + L"\\" + Data.cFileName).c_str());
                    while(FindNextFileW(Find, &Data));
                    FindClose(Find);
                }
                RemoveDirectoryW(Path.c_str());
                DeleteFileW(Path.c_str());
            }
            RemoveDirectoryW(Folder.c_str());
        }
        LocalAppData(const LocalAppData&) = delete;
        LocalAppData& operator=(const LocalAppData&) = delete;
        std::wstring DumpFolder() const { return Folder + L"\\Velmora\\Dumps"; }

        std::wstring Folder;

    private:
        std::optional<std::wstring> m_Saved;
    };

    class SelfDebugProcessTest : public ::testing::Test
    {
    protected:
        // The minidumps that a run wrote, by name, sorted; the files are removed here and again
        // when the test ends.
        std::vector<std::string> TakeDumps(DWORD ProcessIdentifier)
        {
            std::vector<std::string> Names;
            const std::wstring Pattern = m_AppData.DumpFolder() + L"\\SelfDebugDebuggee.exe-" + std::to_wstring(ProcessIdentifier) + L"-*.dmp";
            WIN32_FIND_DATAW Data {};
            const HANDLE Find = FindFirstFileW(Pattern.c_str(), &Data);
            if(Find != INVALID_HANDLE_VALUE)
            {
                do
                {
                    if(!(Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    {
                        Names.push_back(Narrow(Data.cFileName));
                        const std::wstring Path = m_AppData.DumpFolder() + L"\\" + Data.cFileName;
                        EXPECT_TRUE(IsDumpWithException(Path)) << Narrow(Data.cFileName);
                        DeleteFileW(Path.c_str());
                    }
                } while(FindNextFileW(Find, &Data));
                FindClose(Find);
            }
            std::sort(Names.begin(), Names.end());
            return Names;
        }
        std::string DumpName(DWORD ProcessIdentifier, int Counter, const char* Text)
        {
            return "SelfDebugDebuggee.exe-" + std::to_string(ProcessIdentifier) + "-DebugException-" + std::to_string(Counter) + "-" + Text + ".dmp";
        }
        RunOutput Debug(const std::wstring& Arguments, const std::function<void(DWORD)>& BeforeResume = {})
        {
            RunOutput Result = RunDebuggee(Arguments, BeforeResume);
            m_Processes.push_back(Result.ProcessIdentifier);
            return Result;
        }
        void TearDown() override
        {
            for(DWORD Identifier : m_Processes)
                TakeDumps(Identifier);
        }

        LocalAppData m_AppData;

    private:
        std::vector<DWORD> m_Processes;
    };
}

// Debug strings reach the console without their trailing blanks, dots and line ends; strings
// of nothing else (or nothing at all) are dropped and the watch goes on; a long one is cut.
TEST_F(SelfDebugProcessTest, ForwardsDebugOutput)
{
    const RunOutput Result = Debug(L"-Debug -- narrow-done narrow-blanks narrow-empty wide-done narrow-long breakpoint narrow-done");
    std::string Long;
    for(int Index = 0; Index < 8191; ++Index)
        Long += static_cast<char>('0' + Index % 10);
    const std::vector<std::string> Expected {
        "Debugged",
        "Done", "After narrow-done",
        "After narrow-blanks",
        "After narrow-empty",
        "Wide done", "After wide-done",
        Long, "After narrow-long",
        "After breakpoint",
        "Done", "After narrow-done",
    };
    std::vector<std::string> Seen;
    std::copy_if(Result.Lines.begin(), Result.Lines.end(), std::back_inserter(Seen),
        [](const std::string& Line) { return Line.rfind("Debugger command line", 0) != 0 && !Line.empty(); });
    EXPECT_EQ(Seen, Expected) << Result.All();
    EXPECT_EQ(Result.ExitCode, 0u);
    EXPECT_TRUE(TakeDumps(Result.ProcessIdentifier).empty());
}

// The debugging process's command line carries the minidump type of the "-Debug" value, and
// "-DisableDebugOutput" only when it stands before "-Debug".
TEST_F(SelfDebugProcessTest, PassesOptionsToTheDebuggingProcess)
{
    struct Case
    {
        const wchar_t* Options;
        const char* Expected;
    };
    const Case Cases[] {
        { L"-Debug", " -ParentProcessDebug %u 0 " },
        { L"-Debug:Full", " -ParentProcessDebug %u 6182 " },
        { L"-Debug:0x10", " -ParentProcessDebug %u 16 " },
        { L"-Debug:abc", " -ParentProcessDebug %u 0 " },
        { L"-DisableDebugOutput -Debug:Normal", " -DisableDebugOutput -ParentProcessDebug %u 0 " },
        { L"-Debug -DisableDebugOutput", " -ParentProcessDebug %u 0 " },
    };
    for(const Case& Item : Cases)
    {
        const RunOutput Result = Debug(std::wstring(Item.Options) + L" --");
        char Fragment[128];
        snprintf(Fragment, sizeof(Fragment), Item.Expected, static_cast<unsigned>(Result.ProcessIdentifier));
        const std::string Prefix = "Debugger command line: \"" + Narrow(DebuggeePath()) + "\"" + Fragment;
        ASSERT_EQ(Result.CountStartingWith("Debugger command line: "), 1u) << Result.All();
        EXPECT_EQ(Result.CountStartingWith(Prefix), 1u) << Result.All();
        EXPECT_EQ(Result.Count("Debugged"), 1u) << Result.All();
    }
}

// Without "-Debug" nothing is launched; a wrong-case internal option makes no debugger.
TEST_F(SelfDebugProcessTest, LaunchesNothingWithoutDebug)
{
    for(const wchar_t* Options : { L"--", L"-parentprocessdebug 1234 0 0 --", L"-ParentProcessDebug 0 --" })
    {
        const RunOutput Result = Debug(Options);
        // The line sought is the first, or the second after a launch line: the output must reach
        // it, or the case fails here rather than reading past the end.
        ASSERT_FALSE(Result.Lines.empty()) << "no output: " << Result.All();
        const size_t Line = Result.Lines.front().rfind("Debugger command line", 0) == 0 ? 1 : 0;
        ASSERT_GT(Result.Lines.size(), Line) << Result.All();
        EXPECT_EQ(Result.Lines[Line], "Not debugged") << Result.All();
        EXPECT_EQ(Result.Count("Debugged"), 0u) << Result.All();
    }
}

// "-DisableDebugOutput" silences debug strings but not exception reports.
TEST_F(SelfDebugProcessTest, DisabledOutputStillReportsExceptions)
{
    const RunOutput Result = Debug(L"-DisableDebugOutput -Debug -- narrow-done throw-hresult");
    EXPECT_EQ(Result.Count("Done"), 0u) << Result.All();
    EXPECT_EQ(Result.Count("Exception: Module SelfDebugDebuggee.exe, HRESULT, 0x80070005"), 1u) << Result.All();
    EXPECT_EQ(TakeDumps(Result.ProcessIdentifier), std::vector<std::string> { DumpName(Result.ProcessIdentifier, 0, "0x80070005") });
}

// Each reported exception gives one report line and one dump, numbered in order; filtered and
// informational ones give neither; the originate-error notice is a line of its own.
TEST_F(SelfDebugProcessTest, ReportsThrownObjects)
{
    const RunOutput Result = Debug(L"-Debug -- throw-hresult throw-com-error throw-com-error-d3d11 throw-com-exception throw-unknown16 "
                             L"originate thread-name raise-custom throw-hresult-error throw-int");
    const std::vector<std::string> Expected {
        "Debugged",
        "Exception: Module SelfDebugDebuggee.exe, HRESULT, 0x80070005", "After throw-hresult",
        "Exception: Module SelfDebugDebuggee.exe, _com_error, 0x887A0005", "After throw-com-error",
        "After throw-com-error-d3d11",
        "Exception: Module SelfDebugDebuggee.exe, ComException, 0x80004005, Device lost", "After throw-com-exception",
        "Exception: Module SelfDebugDebuggee.exe, 16 bytes: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F, Type .?AVUnknownThing@@", "After throw-unknown16",
        "The camera is in use", "After originate",
        "After thread-name",
        "Exception: ", "After raise-custom",
        "Exception: Module SelfDebugDebuggee.exe, HresultError, 0x80070005", "Caught HresultError", "After throw-hresult-error",
    };
    // Each dump's line follows its report line; the dumps' lines are checked below.
    std::vector<std::string> Reports;
    std::vector<std::string> DumpLines;
    for(const std::string& Line : Result.Lines)
        (Line.rfind("Minidump: ", 0) == 0 ? DumpLines : Reports).push_back(Line);
    ASSERT_GE(Reports.size(), Expected.size() + 1) << Result.All();
    EXPECT_EQ(std::vector<std::string>(Reports.begin() + 1, Reports.begin() + 1 + static_cast<ptrdiff_t>(Expected.size())), Expected) << Result.All();
    for(size_t Index = 0; Index + 1 < Result.Lines.size(); ++Index)
        if(Result.Lines[Index + 1].rfind("Minidump: ", 0) == 0)
        {
            EXPECT_EQ(Result.Lines[Index].rfind("Exception: ", 0), 0u) << Result.All();
        }
    // GCC records no object size: a thrown object of another type shows a window of its bytes.
    EXPECT_EQ(Result.CountStartingWith("Exception: Module SelfDebugDebuggee.exe, 20 bytes: 04 03 02 01 "), 1u) << Result.All();
    EXPECT_EQ(Result.Count("Caught int"), 1u) << Result.All();

    const DWORD Identifier = Result.ProcessIdentifier;
    std::vector<std::string> ExpectedDumps {
        DumpName(Identifier, 0, "0x80070005"), DumpName(Identifier, 1, "0x887A0005"), DumpName(Identifier, 2, "0x80004005"),
        DumpName(Identifier, 3, "0xE06D7363"), DumpName(Identifier, 4, "0xE0000001"), DumpName(Identifier, 5, "0x80070005"),
        DumpName(Identifier, 6, "0x20474343"),
    };
    // Named in the console by their full paths, in the user's local application data.
    std::vector<std::string> ExpectedLines;
    for(const std::string& Dump : ExpectedDumps)
        ExpectedLines.push_back("Minidump: " + Narrow(m_AppData.DumpFolder()) + "\\" + Dump);
    EXPECT_EQ(DumpLines, ExpectedLines) << Result.All();
    std::sort(ExpectedDumps.begin(), ExpectedDumps.end());
    EXPECT_EQ(TakeDumps(Identifier), ExpectedDumps);
}

// An access violation is reported at the first and at the second chance, then the debuggee
// ends and so does its debugging process.
TEST_F(SelfDebugProcessTest, ReportsACrashTwice)
{
    const RunOutput Result = Debug(L"-Debug -- throw-hresult access-violation narrow-done");
    EXPECT_EQ(Result.Count("Exception: "), 2u) << Result.All();
    EXPECT_EQ(Result.CountStartingWith("Minidump: "), 3u) << Result.All();
    EXPECT_EQ(Result.Count("After access-violation"), 0u) << Result.All();
    EXPECT_EQ(Result.ExitCode, 0xC0000005u);
    const DWORD Identifier = Result.ProcessIdentifier;
    EXPECT_EQ(TakeDumps(Identifier), (std::vector<std::string> { DumpName(Identifier, 0, "0x80070005"), DumpName(Identifier, 1, "0xC0000005"),
                                         DumpName(Identifier, 2, "0xC0000005") }));
}

// A dump folder that cannot be made (a file stands where the program's folder of the user's
// local application data would be) costs the dumps, each said in one line, and nothing else: the
// watch goes on, forwarding what the debuggee writes after it.
TEST_F(SelfDebugProcessTest, UnwritableDumpFolderKeepsTheWatch)
{
    {
        const UniqueFileHandle Blocker(CreateFileW((m_AppData.Folder + L"\\Velmora").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(static_cast<bool>(Blocker));
    }
    const RunOutput Result = Debug(L"-Debug -- raise-custom narrow-done raise-custom narrow-done");
    const std::string Start = "Error, the minidump " + Narrow(m_AppData.DumpFolder()) + "\\SelfDebugDebuggee.exe-" + std::to_string(Result.ProcessIdentifier)
        + "-DebugException-";
    EXPECT_EQ(Result.Count("Exception: "), 2u) << Result.All();
    EXPECT_EQ(Result.CountStartingWith(Start + "0-0xE0000001.dmp could not be written: 0x"), 1u) << Result.All();
    EXPECT_EQ(Result.CountStartingWith(Start + "1-0xE0000001.dmp could not be written: 0x"), 1u) << Result.All();
    EXPECT_EQ(Result.Count("Done"), 2u) << Result.All();
    EXPECT_EQ(Result.Count("After narrow-done"), 2u) << Result.All();
    EXPECT_EQ(Result.ExitCode, 0u);
}

// The image files that the platform opens for the debugger are closed: a module that the
// debuggee loaded and freed can be opened exclusively (replaced, deleted) while it is debugged.
TEST_F(SelfDebugProcessTest, ReleasesImageFiles)
{
    const RunOutput Result = Debug(L"-Debug -- image-file");
    EXPECT_EQ(Result.Count("Debugged"), 1u) << Result.All();
    EXPECT_EQ(Result.Count("Image file released"), 1u) << Result.All();
}

#ifdef VELMORA_EXECUTABLE
#include <tlhelp32.h>
#include <winternl.h>

namespace
{
    // The command line of another process, from its process parameters block.
    std::wstring CommandLineOf(HANDLE Process)
    {
        PROCESS_BASIC_INFORMATION Basic {};
        if(NtQueryInformationProcess(Process, ProcessBasicInformation, &Basic, sizeof(Basic), nullptr) < 0)
            return {};
        uint64_t Parameters = 0;
        UNICODE_STRING CommandLine {};
        const auto PebAddress = reinterpret_cast<const uint8_t*>(Basic.PebBaseAddress);
        if(!ReadProcessMemory(Process, PebAddress + offsetof(PEB, ProcessParameters), &Parameters, sizeof(Parameters), nullptr)
            || !ReadProcessMemory(Process, reinterpret_cast<const uint8_t*>(Parameters) + offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine),
                &CommandLine, sizeof(CommandLine), nullptr))
            return {};
        std::wstring Text(CommandLine.Length / sizeof(wchar_t), L'\0');
        if(!ReadProcessMemory(Process, CommandLine.Buffer, Text.data(), CommandLine.Length, nullptr))
            return {};
        return Text;
    }

    // When the process was created; 0 if that cannot be read.
    ULONGLONG CreationTimeOf(HANDLE Process)
    {
        FILETIME Created {}, Exited {}, Kernel {}, User {};
        if(!GetProcessTimes(Process, &Created, &Exited, &Kernel, &User))
            return 0;
        return (static_cast<ULONGLONG>(Created.dwHighDateTime) << 32) | Created.dwLowDateTime;
    }

    // The processes Parent started. A process whose own parent has gone can name a parent
    // identifier that the system has since given to Parent: only those created after Parent count.
    std::vector<DWORD> ChildrenOf(HANDLE ParentProcess, DWORD Parent)
    {
        const ULONGLONG ParentCreated = CreationTimeOf(ParentProcess);
        std::vector<DWORD> Children;
        const UniqueFileHandle Snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W Entry {};
        Entry.dwSize = sizeof(Entry);
        for(BOOL More = Process32FirstW(Snapshot.get(), &Entry); More; More = Process32NextW(Snapshot.get(), &Entry))
        {
            if(Entry.th32ParentProcessID != Parent)
                continue;
            const UniqueHandle Candidate(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, Entry.th32ProcessID));
            if(!Candidate || CreationTimeOf(Candidate.get()) >= ParentCreated)
                Children.push_back(Entry.th32ProcessID);
        }
        return Children;
    }
}

// The program itself: "-Debug:Full" starts exactly one debugging process, itself, with the
// internal option, which ends when the program ends.
TEST(SelfDebugProgram, DebugStartsOneDebuggingProcess)
{
    std::wstring Path = L"" VELMORA_EXECUTABLE;
    std::replace(Path.begin(), Path.end(), L'/', L'\\');
    const std::wstring Directory = Path.substr(0, Path.find_last_of(L'\\'));
    const LocalAppData AppData;
    SECURITY_ATTRIBUTES Inherit { sizeof(Inherit), nullptr, TRUE };
    HANDLE ReadEnd = nullptr;
    HANDLE WriteEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 0));
    const UniqueHandle Reader(ReadEnd);
    UniqueHandle Writer(WriteEnd);
    SetHandleInformation(Reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW Startup {};
    Startup.cb = sizeof(Startup);
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdOutput = Writer.get();
    Startup.hStdError = Writer.get();
    std::wstring CommandLine = L"\"" + Path + L"\" -Debug:Full";
    PROCESS_INFORMATION Information {};
    ASSERT_TRUE(CreateProcessW(Path.c_str(), CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, Directory.c_str(), &Startup, &Information));
    const UniqueHandle Process(Information.hProcess);
    const UniqueHandle Thread(Information.hThread);
    Writer.reset();

    // The banner ends with "--": by then the debugging process has attached (or the 5 s passed).
    std::string Text;
    const ULONGLONG Deadline = GetTickCount64() + RunMilliseconds;
    while(Text.find("\r\n--\r\n") == std::string::npos && GetTickCount64() < Deadline)
    {
        char Chunk[4096];
        DWORD Available = 0;
        DWORD Read = 0;
        if(!PeekNamedPipe(Reader.get(), nullptr, 0, nullptr, &Available, nullptr))
            break;
        if(Available == 0)
            Sleep(5);
        else if(ReadFile(Reader.get(), Chunk, std::min<DWORD>(Available, sizeof(Chunk)), &Read, nullptr))
            Text.append(Chunk, Read);
    }
    const std::vector<DWORD> Children = ChildrenOf(Process.get(), Information.dwProcessId);
    std::wstring ChildCommandLine;
    UniqueHandle Child;
    if(Children.size() == 1)
    {
        Child.reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, Children[0]));
        if(Child)
            ChildCommandLine = CommandLineOf(Child.get());
    }
    TerminateProcess(Process.get(), 1);
    WaitForSingleObject(Process.get(), 10000);

    ASSERT_EQ(Children.size(), 1u) << Text;
    wchar_t Expected[128];
    swprintf(Expected, 128, L" -ParentProcessDebug %u 6182 ", static_cast<unsigned>(Information.dwProcessId));
    EXPECT_EQ(ChildCommandLine.rfind(L"\"" + Path + L"\"" + Expected, 0), 0u) << Narrow(ChildCommandLine);
    // The debugging process sees its debuggee go and ends too.
    ASSERT_TRUE(Child);
    EXPECT_EQ(WaitForSingleObject(Child.get(), 10000), WAIT_OBJECT_0);

    // Exceptions of the session (if it failed here) may have left dumps: the folder goes with them.
}
#endif
