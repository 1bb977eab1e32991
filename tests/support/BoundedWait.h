#pragma once

// The tests' one bounded wait: for an outcome that platform threads bring about (a sample back
// in its pool, an object destroyed, a trace line written). Polls every few milliseconds until
// Condition holds or Timeout passes, and gives Condition's last value. Never a timing figure.

#include <chrono>
#include <thread>

template <typename Predicate>
bool WaitUntil(Predicate&& Condition, std::chrono::milliseconds Timeout = std::chrono::seconds(10))
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while(!Condition())
    {
        if(std::chrono::steady_clock::now() >= Deadline)
            return Condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
