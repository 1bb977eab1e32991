// Trace lines, the failure path and the conversion of caught exceptions, with exact texts.

#include "DebugOutput.h"
#include "Common/Error.h"
#include "FailureReports.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace
{
    // Gives back the captured line and records a failure unless there is exactly one. The check is
    // an EXPECT because ASSERT macros return without a value and cannot be used in a function that
    // returns a string. With no lines at all, an empty string is returned, so front() is not
    // called on an empty container.
    std::wstring OnlyLine(const DebugOutputCapture& Capture)
    {
        const auto Lines = Capture.Lines();
        EXPECT_EQ(Lines.size(), 1u);
        return Lines.empty() ? std::wstring() : Lines.front();
    }
}

TEST(Trace, LineIsFileNameLineTagAndMessage)
{
    struct Case
    {
        const char* File;
        const wchar_t* Expected;
    };
    // The file name is what follows the last backslash; a path without one is shown whole.
    const Case Cases[] = {
        { "C:\\src\\mfkit\\Common\\VideoSampleAllocator.cpp", L"VideoSampleAllocator.cpp(42): VideoSampleAllocator::SetDirectXManager: SampleCount 7\n" },
        { "relative/path/Source.cpp", L"relative/path/Source.cpp(42): VideoSampleAllocator::SetDirectXManager: SampleCount 7\n" },
        { "C:\\src\\", L"(42): VideoSampleAllocator::SetDirectXManager: SampleCount 7\n" },
    };
    // Each case gets its own capture, so OnlyLine counts the lines of that case alone.
    for(const Case& Item : Cases)
    {
        DebugOutputCapture Capture;
        const TraceSite Site { Item.File, 42, "VideoSampleAllocator::SetDirectXManager" };
        Trace(Site, L"SampleCount %u\n", 7u);
        EXPECT_EQ(OnlyLine(Capture), Item.Expected) << Item.File;
    }
}

TEST(Trace, UsesRuntimeFormatRules)
{
    DebugOutputCapture Capture;
    const TraceSite Site { "X.cpp", 1, "T" };
    // Each argument has the width its conversion reads: %hs takes a narrow string, %ls a wide one
    // and %I64d a 64-bit integer, hence the suffix on -5ll.
    Trace(Site, L"this 0x%p, Name %hs, Wide %ls, Time %I64d, Rate %.3f", reinterpret_cast<void*>(0xABCDEF12ull), "narrow", L"wide", -5ll, 1.5);
    // "%p" is 16 upper-case digits without prefix; a message without "\n" is sent as is.
    EXPECT_EQ(OnlyLine(Capture), L"X.cpp(1): T: this 0x00000000ABCDEF12, Name narrow, Wide wide, Time -5, Rate 1.500");
}

TEST(Trace, OverlongMessageIsCutToTheBuffer)
{
    DebugOutputCapture Capture;
    const TraceSite Site { "X.cpp", 1, "T" };
    const std::wstring Long(20000, L'a');
    Trace(Site, L"%ls", Long.c_str());
    // The limit covers the whole line, prefix included. "X.cpp(1): T: " takes 13 characters, so of
    // the 20000 letters 8178 are left in a line of 8191.
    const std::wstring Line = OnlyLine(Capture);
    EXPECT_EQ(Line.size(), 8191u);
    EXPECT_EQ(Line.substr(0, 12), L"X.cpp(1): T:");
}

TEST(FailurePath, FailTracedTracesExpressionAndThrows)
{
    DebugOutputCapture Capture;
    const TraceSite Site { "C:\\x\\PropVariant.h", 9, "MF::PropVariantT<1>::Clear" };
    try
    {
        FailTraced(Site, E_OUTOFMEMORY, "PropVariantClear(this)");
        // Reached only when the call above comes back; it then leaves the test, so the trace check
        // below is not run on a call that did not throw.
        FAIL() << "FailTraced returned";
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), E_OUTOFMEMORY);
        // The expression goes into the trace line alone; the exception carries only the code.
        // Assert and Verify do the reverse: text in the exception, no trace line.
        EXPECT_TRUE(Error.message().empty());
    }
    EXPECT_EQ(OnlyLine(Capture), L"PropVariant.h(9): MF::PropVariantT<1>::Clear: Exception, 0x8007000E, expression PropVariantClear(this)\n");
}

TEST(FailurePath, PassingChecksNeitherTraceNorThrow)
{
    DebugOutputCapture Capture;
    FailureReportCapture Reports;
    const TraceSite Site { "X.cpp", 1, "T" };
    // Success means a clear sign bit, not equality with S_OK: S_FALSE is 1 and 0x7FFFFFFF is the
    // largest positive value, and both must pass.
    EXPECT_NO_THROW(CheckTraced(Site, S_FALSE, "S_FALSE"));
    EXPECT_NO_THROW(CheckTraced(Site, 0x7FFFFFFF, "positive"));
    EXPECT_NO_THROW(RequireTraced(Site, true, E_FAIL, "true"));
    EXPECT_NO_THROW(Check(S_FALSE, "X.cpp", 1));
    EXPECT_NO_THROW(Assert(true, "true", "X.cpp", 1));
    EXPECT_TRUE(Capture.Lines().empty());
    EXPECT_TRUE(Reports.Reports().empty());
}

TEST(FailurePath, RequireTracedUsesTheGivenHresult)
{
    DebugOutputCapture Capture;
    const TraceSite Site { "X.cpp", 3, "VideoSampleAllocator::InitializeSampleAllocatorEx" };
    const unsigned SampleCount = 0;
    try
    {
        // The macro turns its condition into text, so the name of the local variable is part of
        // the expected message: renaming SampleCount changes the line compared below.
        REQUIRE_TRACED(SampleCount > 0, E_FAIL);
        FAIL();
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), E_FAIL);
    }
    // Only the message part is compared, so the prefix with its line number plays no role here.
    EXPECT_EQ(TraceMessage(OnlyLine(Capture)), L"Exception, 0x80004005, expression SampleCount > 0\n");
}

TEST(FailurePath, AssertAndVerifyCarryUnexpectedWithMessage)
{
    // Both captures span the Assert and the Verify, so the two checks at the end speak for both.
    DebugOutputCapture Capture;
    FailureReportCapture Reports;
    try
    {
        Assert(false, "IsEmpty()", "C:\\src\\PropVariant.h", 77);
        FAIL();
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), E_UNEXPECTED);
        // The path is kept whole in assertion messages.
        EXPECT_EQ(Error.message(), L"Assert failed, expression IsEmpty(), at C:\\src\\PropVariant.h(77)");
    }
    try
    {
        // The expression holds commas and parentheses of its own, which must arrive in the message
        // unchanged.
        Verify(false, "StringFromGUID2(Value, Text, static_cast<INT>(std::size(Text)))", "G.cpp", 5);
        FAIL();
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), E_UNEXPECTED);
        EXPECT_EQ(Error.message(), L"Verify failed, expression StringFromGUID2(Value, Text, static_cast<INT>(std::size(Text))), at G.cpp(5)");
    }
    EXPECT_TRUE(Capture.Lines().empty()) << "assertions write no trace line";
    EXPECT_TRUE(Reports.Reports().empty()) << "assertions are reported where they are caught";
}

TEST(FailurePath, FailCarriesLocation)
{
    try
    {
        Fail(E_POINTER, "Where.cpp", 12);
        FAIL();
    }
    catch(const HresultError& Error)
    {
        EXPECT_EQ(Error.code(), E_POINTER);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ(Error.File(), "Where.cpp");
        EXPECT_EQ(Error.Line(), 12);
    }
}

// Each way through the failure path reports once, with its kind and place, debugger or not.
TEST(FailurePath, EachFailureIsReportedOnceWithItsKindAndPlace)
{
    struct Case
    {
        const char* Kind;
        // Must swallow whatever it throws, since the loop calls it without a handler.
        std::function<void()> Run;
        HRESULT Result;
        int Line;
    };
    // In the first two cases the report comes from the throwing function. The last two throw
    // directly, which reports nothing, so their single report comes from the conversion in the
    // handler. Every case has its own line number, so a report cannot pass for that of another
    // case.
    const Case Cases[] = {
        { "Failure", [] { try { Fail(E_POINTER, "Where.cpp", 12); } catch(const HresultError&) {} }, E_POINTER, 12 },
        { "Failure", [] { try { Check(E_ACCESSDENIED, "Where.cpp", 13); } catch(const HresultError&) {} }, E_ACCESSDENIED, 13 },
        { "Caught", [] { try { throw std::bad_alloc(); } catch(...) { HresultFromCaught("Where.cpp", 14); } }, E_OUTOFMEMORY, 14 },
        { "Caught and handled", [] { try { throw HresultError(E_ABORT); } catch(...) { LogCaught("Where.cpp", 15); } }, E_ABORT, 15 },
    };
    for(const Case& Item : Cases)
    {
        FailureReportCapture Reports;
        Item.Run();
        const auto Seen = Reports.Reports();
        // Fatal, because the lines below index the first report.
        ASSERT_EQ(Seen.size(), 1u) << Item.Kind << " at line " << Item.Line;
        EXPECT_EQ(Seen[0].Kind, Item.Kind);
        EXPECT_EQ(Seen[0].Result, Item.Result) << Item.Kind;
        EXPECT_EQ(Seen[0].File, "Where.cpp") << Item.Kind;
        EXPECT_EQ(Seen[0].Line, Item.Line) << Item.Kind;
    }
    // Checks that pass report nothing.
    FailureReportCapture Reports;
    Check(S_OK, "Where.cpp", 16);
    Check(S_FALSE, "Where.cpp", 17);
    EXPECT_TRUE(Reports.Reports().empty());
}

namespace
{
    // Throws the value with its exact type, which the template parameter preserves, and converts
    // it inside the handler. HresultFromCaught receives no exception object, so it has to be
    // called while the exception is still being handled.
    template <typename Exception>
    HRESULT ConvertThrown(Exception Value)
    {
        try
        {
            throw Value;
        }
        catch(...)
        {
            return HresultFromCaught(__FILE__, __LINE__);
        }
    }
}

TEST(FailurePath, CaughtExceptionsConvertByTable)
{
    // An HresultError keeps its own code; standard exceptions are mapped by type.
    // std::system_error derives from std::runtime_error and gives the same result, so the io_error
    // inside it does not show. The casts are needed because literals above 0x7FFFFFFF are
    // unsigned.
    EXPECT_EQ(ConvertThrown(HresultError(static_cast<HRESULT>(0xC00D3E85))), static_cast<HRESULT>(0xC00D3E85));
    EXPECT_EQ(ConvertThrown(std::bad_alloc()), static_cast<HRESULT>(0x8007000E));
    EXPECT_EQ(ConvertThrown(std::out_of_range("x")), static_cast<HRESULT>(0x8000000B));
    EXPECT_EQ(ConvertThrown(std::invalid_argument("x")), static_cast<HRESULT>(0x80070057));
    EXPECT_EQ(ConvertThrown(std::runtime_error("x")), static_cast<HRESULT>(0x8007023E));
    EXPECT_EQ(ConvertThrown(std::system_error(std::make_error_code(std::errc::io_error))), static_cast<HRESULT>(0x8007023E));
}

// GoogleTest runs suites whose names end in DeathTest before the others. The statement runs in a
// child process, and a ConvertThrown that returned would fail the test. The predicate accepts
// every non-zero exit status, so no particular code is fixed.
TEST(FailurePathDeathTest, ExceptionWithoutHresultEndsTheProcess)
{
    // A thrown int carries no HRESULT: the process ends at once instead of returning.
    EXPECT_EXIT(ConvertThrown(42), [](int Status) { return Status != 0; }, "");
}

TEST(FailurePath, InternalCheckCodes)
{
    // The number fills the low bits of 0x80FF0000: 0x724 becomes 0x80FF0724. The top bit is set,
    // so the result counts as a failure.
    EXPECT_EQ(InternalCheckHresult(0x724), static_cast<HRESULT>(0x80FF0724));
    EXPECT_EQ(InternalCheckHresult(0x46F), static_cast<HRESULT>(0x80FF046F));
}
