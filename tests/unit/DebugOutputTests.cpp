// The test kit's capture of the process's debug output: a capture that goes while other threads
// print (a work queue's late trace line) is never read or written by a handler call afterwards.

#include "DebugOutput.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Threads that print debug strings without a pause until they are stopped. Each counts the
    // strings it has printed: once every count has moved on, every handler call that had begun
    // before has returned.
    class Printers
    {
    public:
        explicit Printers(size_t Count) : m_Printed(Count)
        {
            for(size_t Index = 0; Index < Count; ++Index)
                m_Threads.emplace_back([this, Index] { Print(Index); });
        }
        ~Printers()
        {
            m_Stop = true;
            for(auto& Thread : m_Threads)
                Thread.join();
        }
        Printers(const Printers&) = delete;
        Printers& operator=(const Printers&) = delete;

        std::vector<uint64_t> Counts() const
        {
            std::vector<uint64_t> Result;
            for(const auto& Count : m_Printed)
                Result.push_back(Count.load());
            return Result;
        }
        // Returns once every printer has printed Strings more strings since Before was taken.
        void WaitPast(const std::vector<uint64_t>& Before, uint64_t Strings) const
        {
            for(size_t Index = 0; Index < Before.size(); ++Index)
                while(m_Printed[Index].load() < Before[Index] + Strings)
                    SwitchToThread();
        }

    private:
        void Print(size_t Index)
        {
            // Long narrow strings: the handler converts each one, so calls that have read the
            // capture and not yet added to it are often in progress.
            const std::string Text = "late trace line " + std::to_string(Index) + " " + std::string(4000, 'x');
            const std::wstring Wide(Text.begin(), Text.end());
            for(uint64_t Round = 0; !m_Stop; ++Round)
            {
                if(Round % 2)
                    OutputDebugStringA(Text.c_str());
                else
                    OutputDebugStringW(Wide.c_str());
                ++m_Printed[Index];
            }
        }

        std::atomic<bool> m_Stop { false };
        std::vector<std::atomic<uint64_t>> m_Printed;
        std::vector<std::thread> m_Threads;
    };

    TEST(DebugOutputCaptureTest, NoHandlerCallTouchesACaptureThatIsGone)
    {
        constexpr unsigned Rounds = 200;
        constexpr unsigned char Filler = 0xA5;
        // A handler call still in a capture that went may also hang on its filled lock.
        const Watchdog Bound("printing while captures come and go", std::chrono::seconds(240));
        const Printers Threads(2);
        // The capture lives in storage of the test's own, filled after its destructor returns: a
        // handler call still using it would lock a filled mutex or grow a filled vector (and
        // crash), or leave bytes other than the filler.
        alignas(DebugOutputCapture) unsigned char Storage[sizeof(DebugOutputCapture)];
        for(unsigned Round = 0; Round < Rounds; ++Round)
        {
            auto* Capture = new(Storage) DebugOutputCapture;
            // Every printer prints a whole string into the capture (the first one counted may
            // have begun before it).
            Threads.WaitPast(Threads.Counts(), 2);
            const size_t Captured = Capture->Lines().size();
            Capture->~DebugOutputCapture();
            std::memset(Storage, Filler, sizeof Storage);
            // The calls in progress as the capture went have returned.
            Threads.WaitPast(Threads.Counts(), 1);
            ASSERT_GE(Captured, 2u) << "the printers' lines did not reach the capture (round " << Round << ")";
            ASSERT_TRUE(std::all_of(std::begin(Storage), std::end(Storage), [](unsigned char Byte) { return Byte == Filler; }))
                << "a handler call wrote into the capture after it was destroyed (round " << Round << ")";
        }
    }
}
