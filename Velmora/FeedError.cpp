/*
 * Formats the caller's message into a fixed buffer, prints it with the HRESULT in hexadecimal as
 * one console line, then hands over to FailTraced, which must not return.
 */
#include "FeedError.h"

#include "Common/Error.h"
#include "ConsoleWriter.h"

#include <cstdarg>
#include <iterator>

void FailFeed(const TraceSite& Site, HRESULT Result, const char* Check, const wchar_t* Format, ...)
{
    wchar_t Text[TraceBufferLength];
    va_list Arguments;
    va_start(Arguments, Format);
    FormatTruncated(Text, std::size(Text), Format, Arguments);
    va_end(Arguments);
    ConsoleWriter::WriteLineFormat(L"Error, %ls: 0x%08X", Text, static_cast<unsigned>(Result));
    FailTraced(Site, Result, Check);
}
