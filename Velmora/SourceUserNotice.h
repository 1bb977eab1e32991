#pragma once

// Tells the camera's media source whose producers may feed it: the user this host runs as, whose
// SID goes to the source through IMFVirtualCamera::SendCameraProperty (the platform passes it on
// to the source's IKsControl::KsProperty). Until told, the source lets nobody open its feed.
//
// The platform makes the source only when an application opens the camera, and makes a new one
// each time the camera is opened anew, so the host tells it again and again: about once a second
// while no source takes the user, and once it did, a check each second that the source still
// knows the user (a new source instance answers UserKnown 0 or another generation of the feed),
// telling the new one. Never waits on anything but the call.

#include "Common/ComPtr.h"
#include "Common/Compat.h"

#include <windows.h>

#include <cstdint>
#include <vector>

class SourceUserNotice
{
public:
    // How long the source may stay silent before the host says what that means, once.
    static constexpr ULONGLONG NoAnswerLimitMilliseconds = 10'000;
    static constexpr DWORD RetryMilliseconds = 1'000;

    // Reads the user's SID from the process token; a failure is thrown.
    explicit SourceUserNotice(ComPtr<IMFVirtualCamera> Camera);

    // Does what is due at Now (GetTickCount64's clock) and tells how many milliseconds may pass
    // before the next call.
    DWORD Step(ULONGLONG Now) noexcept;

    // Whether the source currently admits this user's producers, as far as the host knows.
    bool Told() const noexcept { return m_State == State::Told; }

private:
    enum class State
    {
        Telling,  // no source took the user yet (or a new one came)
        Told,     // the source took it: checked each second
        Refused,  // the source admits another user: watched for a new source
    };

    HRESULT Tell() noexcept;
    HRESULT Ask(uint32_t& UserKnown, uint32_t& Generation) noexcept;

    ComPtr<IMFVirtualCamera> m_Camera;
    std::vector<BYTE> m_Sid;
    State m_State = State::Telling;
    ULONGLONG m_Start = 0;
    ULONGLONG m_Next = 0;
    uint32_t m_Generation = 0;   // of the feed of the source last told, 0 before its feed exists
    bool m_EverAnswered = false;
    bool m_SaidSilent = false;
    bool m_SaidRefused = false;
};
