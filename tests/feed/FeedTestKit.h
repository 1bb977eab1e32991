#pragma once

// What the feed's tests share: a link of their own for each test (tests run side by side in one
// Wine prefix, whose global namespace they share), the current user's SID, a producer program
// run as a child process under a bound, the section mapped by a test acting as a producer that
// writes raw bytes, and the stamp of the frames whose every 32-bit word is the frame's number.

#include "Common/Handles.h"
#include "Feed/FeedLayout.h"
#include "Feed/FeedSection.h"
#include "Feed/FeedSecurity.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace FeedTestKit
{
    // A symbolic link no other test (nor a run beside this one) uses.
    inline std::wstring UniqueLink()
    {
        static LONG Counter = 0;
        return L"\\\\?\\SWD#VCAMDEVAPI#FeedTest." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(InterlockedIncrement(&Counter))
             + L"#{e5323777-f976-4f5b-9b55-b94699c46e44}\\Global";
    }
    inline std::wstring UniqueName(const wchar_t* What)
    {
        static LONG Counter = 0;
        return std::wstring(What) + L" " + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(InterlockedIncrement(&Counter));
    }

    // A program of the test tree run with Arguments; ended at the latest when the object goes.
    class ChildProcess
    {
    public:
        ChildProcess(const wchar_t* Program, const std::wstring& Arguments)
        {
            std::wstring Path = Program;
            std::replace(Path.begin(), Path.end(), L'/', L'\\');
            std::wstring CommandLine = L"\"" + Path + L"\" " + Arguments;
            STARTUPINFOW Startup {};
            Startup.cb = sizeof(Startup);
            PROCESS_INFORMATION Process {};
            if(CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Process))
            {
                m_Process.reset(Process.hProcess);
                CloseHandle(Process.hThread);
            }
        }
        ~ChildProcess() { Kill(); }
        bool Started() const noexcept { return static_cast<bool>(m_Process); }
        // Its exit status, or STILL_ACTIVE when it is still running after Milliseconds.
        DWORD Wait(DWORD Milliseconds)
        {
            DWORD Status = STILL_ACTIVE;
            if(m_Process && WaitForSingleObject(m_Process.get(), Milliseconds) == WAIT_OBJECT_0)
                GetExitCodeProcess(m_Process.get(), &Status);
            return Status;
        }
        // Ends it wherever it is and waits until it has ended.
        void Kill()
        {
            if(!m_Process)
                return;
            TerminateProcess(m_Process.get(), 0xDEAD);
            WaitForSingleObject(m_Process.get(), 10000);
            m_Process.reset();
        }

    private:
        UniqueHandle m_Process;
    };

    // An event a child process sets when it is ready: its name goes on the child's command line.
    class ReadyEvent
    {
    public:
        ReadyEvent() : m_Name(L"Local\\VelmoraFeedTest.Ready." + UniqueName(L"").substr(1))
        {
            m_Event.reset(CreateEventW(nullptr, TRUE, FALSE, m_Name.c_str()));
        }
        const std::wstring& Name() const noexcept { return m_Name; }
        bool Wait(DWORD Milliseconds) const { return WaitForSingleObject(m_Event.get(), Milliseconds) == WAIT_OBJECT_0; }
        void Reset() const { ResetEvent(m_Event.get()); }

    private:
        std::wstring m_Name;
        UniqueHandle m_Event;
    };

    // The section of Link mapped by a process acting as a producer, to write bytes the library
    // never would. Needs the user granted.
    class RawSection
    {
    public:
        explicit RawSection(const std::wstring& Link)
        {
            wchar_t Name[Feed::NameCapacity];
            Feed::ObjectName(Name, Feed::LinkHash(Link), Feed::SectionSuffix);
            m_Section.reset(OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Name));
            if(m_Section)
                m_View = Feed::MapSection(m_Section.get(), FILE_MAP_READ | FILE_MAP_WRITE);
        }
        bool IsOpen() const noexcept { return static_cast<bool>(m_View); }
        Feed::Header& Head() const noexcept { return *static_cast<Feed::Header*>(m_View.get()); }
        uint8_t* Pixels(uint32_t Slot) const noexcept { return static_cast<uint8_t*>(m_View.get()) + Feed::PixelOffset(Slot); }

    private:
        UniqueHandle m_Section;
        UniqueMappedView m_View;
    };

    // Frames whose every 32-bit word is the low half of their number (the bytes of a frame whose
    // length is no multiple of four end with the first bytes of the word).
    inline void Stamp(uint8_t* Data, size_t Bytes, uint64_t Number)
    {
        const auto Word = static_cast<uint32_t>(Number);
        size_t At = 0;
        for(; At + 4 <= Bytes; At += 4)
            std::memcpy(Data + At, &Word, 4);
        std::memcpy(Data + At, &Word, Bytes - At);
    }
    inline bool IsStamped(const uint8_t* Data, size_t Bytes, uint64_t Number)
    {
        const auto Word = static_cast<uint32_t>(Number);
        size_t At = 0;
        for(; At + 4 <= Bytes; At += 4)
            if(std::memcmp(Data + At, &Word, 4) != 0)
                return false;
        return std::memcmp(Data + At, &Word, Bytes - At) == 0;
    }
}
