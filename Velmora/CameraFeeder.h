#pragma once

// The host's producer for "-Feed": writes the input's frames into the camera's feed through
// VelmoraFeed.dll, as any program of the user's would. It opens the feed by the camera's name,
// trying again while no application has opened the camera (the media source makes the feed when
// it first starts) or while another program feeds it (said once, with the library's HRESULT);
// asks the input for its frames when they are due whether or not the feed is open (frames due
// while no application can take them are dropped, as a camera drops what nobody watches, and
// the newest is written as soon as the feed opens); closes the feed when the camera's media
// source stopped drawing after it streamed (the platform shuts it down once no application uses
// the camera; the host's handles would keep its 25 MB section alive) and opens it again once an
// application opens the camera anew; opens it again at once when another source took the feed
// up (a new feed generation) or a write failed; and writes a status line once a second
// (FeedStatusLine).
//
// Nothing here waits: Step does what is due and tells the caller how long it may wait, and on
// which event, before the next call, so the session's stop is seen at once.

#include "FeedInput.h"
#include "FeedLibrary.h"
#include "FeedStatusLine.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class CameraFeeder
{
public:
    static constexpr DWORD StatusMilliseconds = 1'000;
    // How often the feed is tried while it cannot be opened.
    static constexpr DWORD OpenRetryMilliseconds = 250;

    CameraFeeder(const FeedLibrary& Library, std::wstring CameraName, FeedInput& Input) noexcept;
    ~CameraFeeder();
    CameraFeeder(const CameraFeeder&) = delete;
    CameraFeeder& operator=(const CameraFeeder&) = delete;

    // Does what is due now and returns the milliseconds the caller may wait before the next call
    // at most; WakeEvent, when not null, ends that wait early, and the next call says Woken.
    DWORD Step(bool Woken) noexcept;
    HANDLE WakeEvent() const noexcept;

    // What the status line says, as of the last step.
    const FeedStatusFigures& Figures() const noexcept { return m_Figures; }

private:
    void TryOpen(ULONGLONG Now) noexcept;
    void CloseFeed() noexcept;
    // Takes what the input has for Now and writes it when the feed is open.
    void Feed(int64_t Now) noexcept;
    // Writes Frame; a failure closes the feed, to be opened again.
    void Write(const FeedFrame& Frame) noexcept;
    void UpdateFigures() noexcept;

    const FeedLibrary& m_Library;
    const std::wstring m_CameraName;
    FeedInput& m_Input;
    VelmoraFeed* m_Feed = nullptr;
    uint32_t m_Generation = 0;     // the feed's generation when it was opened
    bool m_EverOpened = false;
    bool m_Streamed = false;       // the camera streamed since the feed was opened
    HRESULT m_LastRefusal = S_OK;  // the open's refusal last said, so each is said once in a row
    ULONGLONG m_NextOpen = 0;
    ULONGLONG m_NextStatus = 0;
    int64_t m_InputDue = 0;        // feed time the input is asked next
    bool m_InputEnded = false;
    // The input's newest frame while the feed is closed, copied (the input's pixels are valid only
    // until its next step), written as soon as the feed opens.
    FeedFrame m_Held;
    std::vector<uint8_t> m_HeldPixels;
    bool m_HaveHeld = false;
    uint64_t m_Fed = 0;
    FeedStatusFigures m_Figures;
};
