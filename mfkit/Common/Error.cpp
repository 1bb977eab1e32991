/*
 * Raises, reports and classifies failures. The check functions throw HresultError, and at a
 * boundary HresultFromCaught or LogCaught turns the exception in flight back into an HRESULT
 * through ClassifyCaught and reports it through LogFailure. What cannot be classified goes to
 * FailFast, which ends the process. The only shared state is the atomic report hook.
 */
#include "Common/Error.h"

#include <atomic>
#include <new>
#include <stdexcept>

#include "Common/Compiler.h"

// File is kept as a bare pointer, so it must outlive the exception, as a __FILE__ literal does.
HresultError::HresultError(HRESULT Code, std::wstring Message, const char* File, int Line) noexcept :
    m_Code(Code), m_Message(std::move(Message)), m_File(File), m_Line(Line)
{
}

namespace
{
    std::atomic<FailureReportHook> g_FailureReportHook { nullptr };
}

FailureReportHook SetFailureReportHook(FailureReportHook Hook) noexcept
{
    return g_FailureReportHook.exchange(Hook, std::memory_order_acq_rel);
}

void LogFailure(HRESULT Result, const char* File, int Line, const char* Kind) noexcept
{
    // The hook is loaded once, so a concurrent removal cannot turn it null between test and call.
    // A replaced hook may still be running on another thread.
    if(const FailureReportHook Hook = g_FailureReportHook.load(std::memory_order_acquire))
        Hook(Result, File, Line, Kind);
    if(!IsDebuggerPresent())
        return;
    wchar_t Text[512];
    FormatTruncated(Text, std::size(Text), L"%hs(%d): %hs 0x%08X\n", File ? File : "", Line, Kind, static_cast<unsigned>(Result));
    OutputDebugStringW(Text);
}

void FailTraced(const TraceSite& Site, HRESULT Result, const char* Expression)
{
    Trace(Site, L"Exception, 0x%08X, expression %hs\n", static_cast<unsigned>(Result), Expression);
    // LogFailure is not called here, so the hook first hears of a traced failure where it is
    // caught.
    throw HresultError(Result);
}

void CheckTraced(const TraceSite& Site, HRESULT Result, const char* Expression)
{
    if(FAILED(Result))
        FailTraced(Site, Result, Expression);
}

void RequireTraced(const TraceSite& Site, bool Condition, HRESULT Result, const char* ConditionText)
{
    if(!Condition)
        FailTraced(Site, Result, ConditionText);
}

void Fail(HRESULT Result, const char* File, int Line)
{
    LogFailure(Result, File, Line, "Failure");
    throw HresultError(Result, {}, File, Line);
}

void Check(HRESULT Result, const char* File, int Line)
{
    if(FAILED(Result))
        Fail(Result, File, Line);
}

namespace
{
    [[noreturn]] void ThrowAssertion(const wchar_t* Format, const char* ConditionText, const char* File, int Line)
    {
        wchar_t Text[TraceBufferLength];
        FormatTruncated(Text, std::size(Text), Format, ConditionText, File, Line);
        // Assertions stay active in every build and all carry E_UNEXPECTED; only the message tells
        // them apart.
        throw HresultError(E_UNEXPECTED, Text);
    }
}

void Assert(bool Condition, const char* ConditionText, const char* File, int Line)
{
    if(!Condition)
        ThrowAssertion(L"Assert failed, expression %hs, at %hs(%d)", ConditionText, File, Line);
}

void Verify(bool Condition, const char* ConditionText, const char* File, int Line)
{
    if(!Condition)
        ThrowAssertion(L"Verify failed, expression %hs, at %hs(%d)", ConditionText, File, Line);
}

namespace
{
    constexpr HRESULT UnhandledException = HRESULT_FROM_WIN32(ERROR_UNHANDLED_EXCEPTION);
    // Marks "no HRESULT at all" for the callers that end the process then.
    constexpr HRESULT NotClassified = S_OK;
}

HRESULT ClassifyCaught(HRESULT Unclassified) noexcept
{
    try
    {
        // Rethrows the current exception to sort it by type; with none in flight this would end
        // the process.
        throw;
    }
    catch(const HresultError& Error)
    {
        return Error.code();
    }
    catch(const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch(const std::out_of_range&)
    {
        // This and invalid_argument derive from std::exception, so they must come before its
        // handler.
        return E_BOUNDS;
    }
    catch(const std::invalid_argument&)
    {
        return E_INVALIDARG;
    }
    catch(const std::exception&)
    {
        return UnhandledException;
    }
    catch(...)
    {
        return Unclassified;
    }
}

namespace
{
    HRESULT ClassifyOrFailFast() noexcept
    {
        const HRESULT Result = ClassifyCaught(NotClassified);
        // An HresultError that carries S_OK looks the same as an unclassified exception and ends
        // here too.
        if(Result == NotClassified)
            FailFast(UnhandledException);
        return Result;
    }
}

HRESULT HresultFromCaught(const char* File, int Line) noexcept
{
    const HRESULT Result = ClassifyOrFailFast();
    LogFailure(Result, File, Line, "Caught");
    return Result;
}

void LogCaught(const char* File, int Line) noexcept
{
    const HRESULT Result = ClassifyOrFailFast();
    LogFailure(Result, File, Line, "Caught and handled");
}

void FailFast(HRESULT Result) noexcept
{
    LogFailure(Result, nullptr, 0, "FailFast");
    EXCEPTION_RECORD Record {};
    Record.ExceptionCode = static_cast<DWORD>(Result);
    Record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    RaiseFailFastException(&Record, nullptr, 0);
    // Should the platform return, the process still ends here.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(Result));
    VELMORA_UNREACHABLE();
}

HRESULT HresultFromLastError() noexcept
{
    const DWORD Error = GetLastError();
    // Error 5 becomes 0x80070005. A recorded success would convert to S_OK and hide the failure,
    // hence E_FAIL.
    return Error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(Error);
}
