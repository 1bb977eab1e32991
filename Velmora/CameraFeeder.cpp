#include "CameraFeeder.h"

#include "Common/Error.h"
#include "ConsoleWriter.h"

#include <mfapi.h>
#include <mfidl.h>

#include <algorithm>
#include <utility>

namespace
{
    // Feed time (100 ns) to whole milliseconds, rounded up so a wait never ends early.
    DWORD MillisecondsUntil(int64_t Due, int64_t Now) noexcept
    {
        if(Due <= Now)
            return 0;
        const int64_t Milliseconds = (Due - Now + 9'999) / 10'000;
        return static_cast<DWORD>(std::min<int64_t>(Milliseconds, 60'000));
    }
}

CameraFeeder::CameraFeeder(const FeedLibrary& Library, std::wstring CameraName, FeedInput& Input) noexcept
    : m_Library(Library), m_CameraName(std::move(CameraName)), m_Input(Input)
{
    const ULONGLONG Now = GetTickCount64();
    m_NextOpen = Now;
    m_NextStatus = Now + StatusMilliseconds;
}

CameraFeeder::~CameraFeeder()
{
    CloseFeed();
}

void CameraFeeder::CloseFeed() noexcept
{
    if(m_Feed)
        m_Library.Close(m_Feed);
    m_Feed = nullptr;
}

HANDLE CameraFeeder::WakeEvent() const noexcept
{
    return m_InputEnded ? nullptr : m_Input.WakeEvent();
}

void CameraFeeder::TryOpen(ULONGLONG Now) noexcept
{
    TRACE_SITE("CameraFeeder::TryOpen");
    VelmoraFeed* Opened = nullptr;
    const HRESULT Result = m_Library.Open(m_CameraName.c_str(), 0, &Opened);
    if(SUCCEEDED(Result) && Opened)
    {
        m_Feed = Opened;
        VelmoraFeedStatus Status {};
        m_Generation = SUCCEEDED(m_Library.GetStatus(m_Feed, &Status)) ? Status.ConsumerGeneration : 0;
        ConsoleWriter::WriteLineFormat(m_EverOpened ? L"Feed: the camera's feed is open again; feeding it" : L"Feed: the camera's feed is open; feeding it");
        m_EverOpened = true;
        m_Streamed = false;
        m_LastRefusal = S_OK;
        // The input's newest frame at once: a still picture is handed only once a second.
        if(std::exchange(m_HaveHeld, false) && !m_InputEnded)
            Write(m_Held);
        return;
    }
    m_NextOpen = Now + OpenRetryMilliseconds;
    // No application has opened the camera yet, or its source does not admit the user yet (the
    // session tells it): the status line says the camera waits. Anything else is said once.
    if(Result == VELMORA_FEED_E_NOT_OPENED || Result == VELMORA_FEED_E_ACCESS_DENIED || Result == m_LastRefusal)
        return;
    m_LastRefusal = Result;
    Trace(Site, L"the feed of \"%ls\" could not be opened: 0x%08X\n", m_CameraName.c_str(), static_cast<unsigned>(Result));
    if(Result == VELMORA_FEED_E_BUSY)
        ConsoleWriter::WriteLineFormat(L"Warning, another program feeds the camera \"%ls\", and a camera takes frames from one program at a time: Velmora.exe "
                                       L"feeds it once that program stops: 0x%08X",
                                       m_CameraName.c_str(), static_cast<unsigned>(Result));
    else if(Result == VELMORA_FEED_E_VERSION)
        ConsoleWriter::WriteLineFormat(L"Error, the camera's feed has another layout version than %ls: install Velmora again: 0x%08X",
                                       FeedLibrary::LibraryPath().c_str(), static_cast<unsigned>(Result));
    else
        ConsoleWriter::WriteLineFormat(L"Warning, the feed of the camera \"%ls\" could not be opened, Velmora.exe tries again: 0x%08X", m_CameraName.c_str(),
                                       static_cast<unsigned>(Result));
}

void CameraFeeder::Write(const FeedFrame& Frame) noexcept
{
    const VelmoraFeedFrame Written { static_cast<uint32_t>(Frame.Format), Frame.Width, Frame.Height, Frame.Stride, Frame.Pixels.data(), 0 };
    const HRESULT Result = m_Library.WriteFrame(m_Feed, &Written);
    if(FAILED(Result))
    {
        // The feed is opened anew; the input goes on meanwhile.
        ConsoleWriter::WriteLineFormat(L"Warning, a frame could not be written into the camera's feed, which is opened again: 0x%08X",
                                       static_cast<unsigned>(Result));
        CloseFeed();
        m_NextOpen = GetTickCount64() + OpenRetryMilliseconds;
        return;
    }
    ++m_Fed;
}

void CameraFeeder::Feed(int64_t Now) noexcept
{
    TRACE_SITE("CameraFeeder::Feed");
    // A pipe's frames come one after the other; a bound keeps one step short however far behind.
    for(int Frames = 0; !m_InputEnded && Frames < 4; ++Frames)
    {
        FeedStep Next {};
        try
        {
            Next = m_Input.Next(Now);
        }
        catch(...)
        {
            // An input fails only for memory; nothing is written, the next frame asked for later.
            const HRESULT Failure = HresultFromCaught(__FILE__, __LINE__);
            Trace(Site, L"the input failed 0x%08X\n", static_cast<unsigned>(Failure));
            m_InputDue = Now + 10'000'000;
            return;
        }
        switch(Next.Kind)
        {
        case FeedStepKind::Ended:
            m_InputEnded = true;
            ConsoleWriter::WriteLine(L"Feed: the input has no more frames; the camera shows \"No signal\" until Velmora.exe is stopped");
            return;
        case FeedStepKind::Wait:
            m_InputDue = Next.Time;
            return;
        case FeedStepKind::Frame:
            if(m_Feed)
            {
                Write(Next.Frame);
                break;
            }
            try
            {
                m_HeldPixels.assign(Next.Frame.Pixels.begin(), Next.Frame.Pixels.end());
                m_Held = Next.Frame;
                m_Held.Pixels = std::span<const uint8_t>(m_HeldPixels);
                m_HaveHeld = true;
            }
            catch(...)
            {
                m_HaveHeld = false;
            }
            break;
        }
    }
}

void CameraFeeder::UpdateFigures() noexcept
{
    m_Figures.FramesFed = m_Fed;
    m_Figures.InputEnded = m_InputEnded;
    if(!m_Feed)
    {
        m_Figures.Streaming = 0;
        return;
    }
    VelmoraFeedStatus Status {};
    if(SUCCEEDED(m_Library.GetStatus(m_Feed, &Status)))
    {
        m_Figures.FramesRepeated = Status.FramesRepeated;
        m_Figures.FramesDropped = Status.FramesDropped;
    }
    VelmoraFeedCameraFormat Format {};
    if(SUCCEEDED(m_Library.GetCameraFormat(m_Feed, &Format)))
    {
        m_Figures.Streaming = Format.Streaming;
        m_Figures.Format = static_cast<Feed::PixelFormat>(Format.Format);
        m_Figures.Width = Format.Width;
        m_Figures.Height = Format.Height;
        m_Figures.RateNumerator = Format.RateNumerator;
        m_Figures.RateDenominator = Format.RateDenominator;
    }
}

DWORD CameraFeeder::Step(bool Woken) noexcept
{
    TRACE_SITE("CameraFeeder::Step");
    ULONGLONG Now = GetTickCount64();
    if(m_Feed)
    {
        // Another media source took the feed up (the camera was opened anew): the feed is opened
        // again, a new producer epoch for the new source.
        VelmoraFeedStatus Status {};
        if(SUCCEEDED(m_Library.GetStatus(m_Feed, &Status)) && Status.ConsumerGeneration != m_Generation)
        {
            Trace(Site, L"feed generation %u after %u: opening the feed again\n", Status.ConsumerGeneration, m_Generation);
            CloseFeed();
            m_NextOpen = Now;
        }
    }
    if(!m_Feed && Now >= m_NextOpen)
        TryOpen(Now);
    if(!m_InputEnded)
    {
        const int64_t FeedNow = static_cast<int64_t>(MFGetSystemTime());
        if(FeedNow >= m_InputDue || Woken)
            Feed(FeedNow);
    }
    Now = GetTickCount64();
    if(Now >= m_NextStatus)
    {
        UpdateFigures();
        ConsoleWriter::WriteLine(FeedStatusLine(m_Figures));
        if(m_Feed && m_Figures.Streaming)
            m_Streamed = true;
        else if(m_Feed && m_Streamed)
        {
            // The source stopped drawing: most likely gone with the last application.
            ConsoleWriter::WriteLine(L"Feed: the camera's media source stopped drawing; its feed is closed until an application opens the camera again");
            CloseFeed();
            m_NextOpen = Now + OpenRetryMilliseconds;
        }
        // On the second's grid, without a burst after a long step.
        m_NextStatus = std::max(m_NextStatus + StatusMilliseconds, Now + 1);
    }
    DWORD Wait = static_cast<DWORD>(m_NextStatus - Now);
    if(!m_Feed)
        Wait = std::min<DWORD>(Wait, m_NextOpen > Now ? static_cast<DWORD>(m_NextOpen - Now) : 0);
    if(!m_InputEnded)
        Wait = std::min(Wait, MillisecondsUntil(m_InputDue, static_cast<int64_t>(MFGetSystemTime())));
    return Wait;
}
