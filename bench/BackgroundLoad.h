#pragma once

// Real work on other threads while a measurement runs, as another busy program on the machine
// would give: each thread converts a small BGRA picture of its own into NV12 again and again.
// The picture and its result fit the core's own cache, so the load is on the cores and not on
// the memory bus that the frame path shares.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class BackgroundLoad
{
public:
    // Starts Threads threads, busy until the object is destroyed. Throws when a thread cannot
    // be started (the ones already running are stopped first).
    explicit BackgroundLoad(uint32_t Threads);
    ~BackgroundLoad();
    BackgroundLoad(const BackgroundLoad&) = delete;
    BackgroundLoad& operator=(const BackgroundLoad&) = delete;

    // Pictures converted by all threads so far (counted in batches).
    uint64_t Pictures() const { return m_Pictures.load(std::memory_order_relaxed); }

    // Half the processors of the machine, at least one.
    static uint32_t DefaultThreads();

private:
    void Run();
    void Stop() noexcept;

    std::atomic<bool> m_Stop { false };
    std::atomic<uint64_t> m_Pictures { 0 };
    std::vector<std::thread> m_Threads;
};
