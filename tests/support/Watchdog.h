#pragma once

// A bound on calls that block without a time-out of their own (a synchronous Source Reader read,
// a session's Close, a source's Shutdown): when the guarded scope outlives its limit, the test
// program reports what it was waiting for and ends, rather than stall the suite.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

class Watchdog
{
public:
    Watchdog(const char* What, std::chrono::milliseconds Limit) : m_What(What)
    {
        m_Thread = std::thread([this, Limit] {
            std::unique_lock Lock(m_Mutex);
            if(!m_Changed.wait_for(Lock, Limit, [this] { return m_Done; }))
            {
                std::fprintf(stderr, "hung: %s did not return within %lld ms\n", m_What, static_cast<long long>(Limit.count()));
                std::fflush(stderr);
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard Lock(m_Mutex);
            m_Done = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const char* const m_What;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Done = false;
    std::thread m_Thread;
};
