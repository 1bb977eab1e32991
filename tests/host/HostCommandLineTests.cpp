// Velmora.exe run as a process with command lines of random options: each run ends within a
// bounded wait with status 0 or an HRESULT, never a crash status. Runs that would reach the
// camera session either list or print the syntax and end, or meet a stand-in camera whose
// creation is made to fail.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
    std::wstring ExecutablePath()
    {
        std::wstring Path = L"" VELMORA_EXECUTABLE;
        std::replace(Path.begin(), Path.end(), L'/', L'\\');
        return Path;
    }

    // Exit status of one run, or STILL_ACTIVE when it had to be ended after TimeoutMilliseconds.
    DWORD RunHost(const std::wstring& Arguments, bool FailCreation, DWORD TimeoutMilliseconds)
    {
        std::wstring CommandLine = L"\"" + ExecutablePath() + L"\" " + Arguments;
        // The child's own environment: this one's, with the stand-in told to fail or not.
        SetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", FailCreation ? L"create" : nullptr);
        SECURITY_ATTRIBUTES Inherit { sizeof(Inherit), nullptr, TRUE };
        HANDLE Null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW Startup {};
        Startup.cb = sizeof(Startup);
        Startup.dwFlags = STARTF_USESTDHANDLES;
        Startup.hStdInput = Null;
        Startup.hStdOutput = Null;
        Startup.hStdError = Null;
        PROCESS_INFORMATION Process {};
        const BOOL Created = CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Process);
        SetEnvironmentVariableW(L"VELMORA_STANDIN_FAIL", nullptr);
        CloseHandle(Null);
        if(!Created)
            return 0xFFFFFFFF;
        DWORD Status = STILL_ACTIVE;
        if(WaitForSingleObject(Process.hProcess, TimeoutMilliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(Process.hProcess, &Status);
        else
            TerminateProcess(Process.hProcess, STILL_ACTIVE);
        CloseHandle(Process.hThread);
        CloseHandle(Process.hProcess);
        return Status;
    }

    // A crash ends a process with an NTSTATUS of severity error or a breakpoint status; the
    // program's own failures are HRESULTs (facility bits, no 0xC severity) or 0.
    bool IsCrashStatus(DWORD Status)
    {
        return (Status & 0xF0000000) == 0xC0000000 || Status == 0x80000003 || Status == 0x80000004 || Status == 3;
    }

    TEST(HostCommandLine, RandomOptionsEndWithoutCrashOrHang)
    {
        // Options that end the run before the session, and everything else a user might type.
        const std::vector<std::wstring> Enders = { L"-Syntax", L"-?", L"-ea", L"-EnumerateAdapters", L"-SYNTAX", L"-eA" };
        // No "-Debug" option here: under Wine 8 a debugged host that throws and catches its own
        // C++ exceptions crashes (0xC0000005) even when the debugger only continues each event,
        // and "Full" dumps of every throw outlast the bounded wait. The self-debugging process
        // tests cover the option on their own debuggee and on the program.
        const std::vector<std::wstring> Others = {
            L"-DisableDebugOutput", L"-DebugLayers", L"-dl", L"--", L"-", L"-:", L"-:x", L"::", L"/Syntax", L"-Unknown",
            L"-ParentProcessDebug", L"-ParentProcessDebug 0 0 0", L"-ParentProcessDebug 4000000000 0 0", L"-ParentProcessDebug x y z",
            L"\"\"", L"plain", L"-\x00E9t\x00E9", L"-\xD83D\xDCF7", std::wstring(3000, L'x'),
            L"-" + std::wstring(600, L'D') + L":" + std::wstring(600, L'v'), L"\"unterminated",
            // The feed's options, right and wrong; standard input is NUL, so a pipe feed ends at once.
            L"-Feed:", L"-Feed:-", L"-Feed:nothing.png", L"-Feed:.", L"-FeedFormat:NV12", L"-FeedSize:0x0", L"-FeedSize:640x480", L"-FeedRate:abc",
            L"-FeedRate:30", L"-FeedInterval:1",
        };
        std::mt19937 Random(0xC0FFEE);
        constexpr int Runs = 36;
        int Ended = 0, Failed = 0;
        for(int Run = 0; Run < Runs; ++Run)
        {
            std::wstring Arguments;
            const int Count = static_cast<int>(Random() % 5);
            for(int Index = 0; Index < Count; ++Index)
                Arguments += Others[Random() % Others.size()] + L" ";
            // Half the runs end by an option, the other half at the stand-in's failed creation.
            const bool FailCreation = Run % 2 == 1;
            if(!FailCreation)
                Arguments.insert(0, Enders[Random() % Enders.size()] + L" ");  // before any "--"
            const DWORD Status = RunHost(Arguments, FailCreation, 30000);
            std::string Shown(Arguments.begin(), Arguments.begin() + std::min<size_t>(Arguments.size(), 120));
            EXPECT_NE(Status, 0xFFFFFFFFu) << "could not start: " << Shown;
            EXPECT_NE(Status, static_cast<DWORD>(STILL_ACTIVE)) << "did not end within 30 s: " << Shown;
            EXPECT_FALSE(IsCrashStatus(Status)) << "status 0x" << std::hex << Status << ": " << Shown;
            ++(Status == 0 ? Ended : Failed);
        }
        printf("[ host ] %d command lines: %d ended with 0, %d with an HRESULT\n", Runs, Ended, Failed);
    }
}
