#pragma once

// A time-out of the open functions counted on the tick count from the object's making: what is
// left of it, in milliseconds, for each wait and try along the way.

#include "VelmoraFeed.h"

#include <windows.h>

#include <cstdint>

static_assert(VELMORA_FEED_INFINITE == INFINITE);

class TimeOut
{
public:
    explicit TimeOut(uint32_t Milliseconds) noexcept : m_Milliseconds(Milliseconds), m_Start(GetTickCount64()) {}

    // INFINITE for a time-out that never ends, 0 once it has run out.
    DWORD Remaining() const noexcept
    {
        if(m_Milliseconds == VELMORA_FEED_INFINITE)
            return INFINITE;
        const ULONGLONG Spent = GetTickCount64() - m_Start;
        return Spent >= m_Milliseconds ? 0 : static_cast<DWORD>(m_Milliseconds - Spent);
    }

private:
    uint32_t m_Milliseconds;
    ULONGLONG m_Start;
};
