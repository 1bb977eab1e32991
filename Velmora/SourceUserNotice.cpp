/*
 * Runs a small state machine, driven by repeated calls to Step, that hands the process user's SID
 * to the camera and keeps checking that it is still held. While telling, Step sends the SID; once
 * it is taken or refused, Step only asks, and goes back to telling when the answer fails or no
 * longer fits. Tell and Ask use the same property, one as a set and the other as a get. No lock
 * guards the state, so calls must not overlap.
 */
#include "SourceUserNotice.h"

#include "Common/Error.h"
#include "Common/Handles.h"
#include "ConsoleWriter.h"
#include "Feed/FeedLayout.h"
#include "Feed/FeedSecurity.h"

namespace
{
    constexpr ULONG PropertyGet = 0x1;  // KSPROPERTY_TYPE_GET
    constexpr ULONG PropertySet = 0x2;  // KSPROPERTY_TYPE_SET
}

SourceUserNotice::SourceUserNotice(ComPtr<IMFVirtualCamera> Camera) : m_Camera(std::move(Camera)), m_Sid(Feed::ProcessUserSid())
{
    m_Start = GetTickCount64();
    // Makes the first Step due at once instead of after a full retry interval.
    m_Next = m_Start;
}

HRESULT SourceUserNotice::Tell() noexcept
{
    ULONG Written = 0;
    return m_Camera->SendCameraProperty(Feed::PropertySet, Feed::UserSid, PropertySet, nullptr, 0, m_Sid.data(), static_cast<ULONG>(m_Sid.size()), &Written);
}

// Writes the outputs only on success, so on failure the caller's zeros stay and are what Step
// traces.
HRESULT SourceUserNotice::Ask(uint32_t& UserKnown, uint32_t& Generation) noexcept
{
    Feed::FeedState State {};
    ULONG Written = 0;
    const HRESULT Result = m_Camera->SendCameraProperty(Feed::PropertySet, Feed::UserSid, PropertyGet, nullptr, 0, &State, sizeof(State), &Written);
    if(FAILED(Result))
        return Result;
    // A short answer would leave the remaining fields zero, and a zero UserKnown would pass for a
    // source that was never told.
    if(Written < sizeof(State))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    UserKnown = State.UserKnown;
    Generation = State.ConsumerGeneration;
    return S_OK;
}

DWORD SourceUserNotice::Step(ULONGLONG Now) noexcept
{
    TRACE_SITE("SourceUserNotice::Step");
    // An early call does no work: with m_Next at 5000 and Now at 4400 it returns 600.
    if(Now < m_Next)
        return static_cast<DWORD>(m_Next - Now);
    m_Next = Now + RetryMilliseconds;
    if(m_State != State::Telling)
    {
        uint32_t UserKnown = 0;
        uint32_t Generation = 0;
        const HRESULT Asked = Ask(UserKnown, Generation);
        // A remembered generation of 0 matches any, and the answer's generation is then adopted.
        // When refused, the known user is another one, so a changed generation alone brings no new
        // attempt.
        if(SUCCEEDED(Asked) && UserKnown != 0 && (Generation == m_Generation || m_Generation == 0 || m_State == State::Refused))
        {
            m_Generation = Generation;
            return RetryMilliseconds;
        }
        // Only a real answer rearms the warning; after a failed query, a repeated refusal stays
        // quiet.
        if(SUCCEEDED(Asked) && UserKnown == 0 && m_State == State::Refused)
            m_SaidRefused = false;
        // The source is gone, or another instance serves the camera now: it is told anew.
        Trace(Site, L"the camera's media source no longer knows the user (0x%08X, UserKnown %u, generation %u after %u): telling it again\n",
              static_cast<unsigned>(Asked), UserKnown, Generation, m_Generation);
        m_State = State::Telling;
        m_Generation = 0;
        if(FAILED(Asked))
            return RetryMilliseconds;
    }
    const HRESULT Told = Tell();
    if(SUCCEEDED(Told))
    {
        uint32_t UserKnown = 0;
        uint32_t Generation = 0;
        // If this query fails, m_Generation is still 0 and the next check adopts the generation it
        // finds.
        if(SUCCEEDED(Ask(UserKnown, Generation)))
            m_Generation = Generation;
        m_State = State::Told;
        m_EverAnswered = true;
        Trace(Site, L"the camera's media source admits this user's producers (feed generation %u)\n", m_Generation);
        return RetryMilliseconds;
    }
    if(Told == E_ACCESSDENIED)
    {
        // Someone else told this source first; a later source instance is told again.
        m_State = State::Refused;
        m_EverAnswered = true;
        if(!m_SaidRefused)
            ConsoleWriter::WriteLineFormat(L"Warning, the camera's media source admits another user's programs to its feed, so this user's cannot feed "
                                           L"the camera until it is opened anew: 0x%08X",
                                           static_cast<unsigned>(Told));
        m_SaidRefused = true;
        return RetryMilliseconds;
    }
    Trace(Site, L"the camera's media source did not take the user: 0x%08X\n", static_cast<unsigned>(Told));
    // A refusal counts as an answer too, so this note appears only if every attempt so far failed
    // otherwise.
    if(!m_EverAnswered && !m_SaidSilent && Now - m_Start >= NoAnswerLimitMilliseconds)
    {
        m_SaidSilent = true;
        ConsoleWriter::WriteLineFormat(L"Note, the camera's media source has not answered for %u s (0x%08X): no application has opened the camera yet. "
                                       L"Frames fed to it are shown once an application opens the camera",
                                       static_cast<unsigned>(NoAnswerLimitMilliseconds / 1000), static_cast<unsigned>(Told));
    }
    return RetryMilliseconds;
}
