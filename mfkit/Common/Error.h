#pragma once

// The failure path: failures travel as HresultError and turn back into an HRESULT at every COM
// method, export and entry point (COM_CATCH_RETURN).

#include "Common/Trace.h"

#include <iterator>
#include <string>

// Codes that some SDK headers lack.
#ifndef ERROR_UNHANDLED_EXCEPTION
#define ERROR_UNHANDLED_EXCEPTION 574L
#endif
#ifndef E_NOT_VALID_STATE
#define E_NOT_VALID_STATE static_cast<HRESULT>(0x8007139FL)
#endif
#ifndef E_BOUNDS
#define E_BOUNDS static_cast<HRESULT>(0x8000000BL)
#endif

// The exception of the system's own checks and of Fail/Check. File and Line are set by Fail and
// Check (where the failure was raised) and are empty for the traced and asserted forms.
class HresultError
{
public:
    explicit HresultError(HRESULT Code, std::wstring Message = {}, const char* File = nullptr, int Line = 0) noexcept;

    HRESULT code() const noexcept { return m_Code; }
    const std::wstring& message() const noexcept { return m_Message; }
    const char* File() const noexcept { return m_File; }
    int Line() const noexcept { return m_Line; }

private:
    HRESULT m_Code;
    std::wstring m_Message;
    const char* m_File;
    int m_Line;
};

[[noreturn]] void FailTraced(const TraceSite& Site, HRESULT Result, const char* Expression);
void CheckTraced(const TraceSite& Site, HRESULT Result, const char* Expression);
void RequireTraced(const TraceSite& Site, bool Condition, HRESULT Result, const char* Condition_);

[[noreturn]] void Fail(HRESULT Result, const char* File, int Line);
void Check(HRESULT Result, const char* File, int Line);
void Assert(bool Condition, const char* ConditionText, const char* File, int Line);
void Verify(bool Condition, const char* ConditionText, const char* File, int Line);

// Called inside a catch-all: reports the caught failure and returns its HRESULT. An exception
// that carries no failure HRESULT ends the process.
HRESULT HresultFromCaught(const char* File, int Line) noexcept;

// The HRESULT of the exception being handled, by the same table as HresultFromCaught, without
// reporting it; an exception that cannot be classified at all gives Unclassified instead of
// ending the process. Called inside a catch block.
HRESULT ClassifyCaught(HRESULT Unclassified) noexcept;

// Reports a failure that is handled where it was caught (logged, then swallowed).
void LogCaught(const char* File, int Line) noexcept;

[[noreturn]] void FailFast(HRESULT Result) noexcept;

// HRESULT_FROM_WIN32 of the calling thread's last error; E_FAIL when no error was recorded.
HRESULT HresultFromLastError() noexcept;

// The error-handling library's failure log: one line to the debugger output while a debugger
// is attached. Its format is its own; nothing relies on it.
void LogFailure(HRESULT Result, const char* File, int Line, const char* Kind) noexcept;

// For tests: a function that sees every failure report of this module, debugger or not (File
// may be null, Kind is "Failure", "Caught", "Caught and handled" or "FailFast"). It may run on
// any thread, concurrently. Returns the hook it replaces; null removes it.
using FailureReportHook = void (*)(HRESULT Result, const char* File, int Line, const char* Kind) noexcept;
FailureReportHook SetFailureReportHook(FailureReportHook Hook) noexcept;

#define FAIL_HR(Result) ::Fail((Result), __FILE__, __LINE__)
#define CHECK_HR(Result) ::Check((Result), __FILE__, __LINE__)
#define CHECK_LAST_ERROR(Condition) do { if(!(Condition)) ::Fail(::HresultFromLastError(), __FILE__, __LINE__); } while(false)
#define ASSERT_THAT(Condition) ::Assert(static_cast<bool>(Condition), #Condition, __FILE__, __LINE__)
#define VERIFY_THAT(Condition) ::Verify(static_cast<bool>(Condition), #Condition, __FILE__, __LINE__)
#define CHECK_TRACED(Expression) ::CheckTraced(Site, (Expression), #Expression)
#define REQUIRE_TRACED(Condition, Result) ::RequireTraced(Site, static_cast<bool>(Condition), (Result), #Condition)

// The catch-all of the COM boundary: its only statement returns the caught failure's HRESULT.
#define COM_CATCH_RETURN() catch(...) { return ::HresultFromCaught(__FILE__, __LINE__); }

// One step of a teardown whose every step runs: Step's failure is reported (HresultFromCaught)
// and kept in First unless an earlier one is there.
template <typename Step>
void RunKeepingFirstFailure(HRESULT& First, Step&& Action) noexcept
{
    try
    {
        Action();
    }
    catch(...)
    {
        const HRESULT Result = ::HresultFromCaught(__FILE__, __LINE__);
        if(SUCCEEDED(First))
            First = Result;
    }
}

// Internal check codes: severity error, facility 0xFF.
constexpr HRESULT InternalCheckHresult(unsigned Code) noexcept
{
    return static_cast<HRESULT>(0x80FF0000u | (Code & 0xFFFFu));
}
