/*
 * Builds each trace line in two stack buffers and sends it to the debugger in a single call. Trace
 * gathers its variable arguments for TraceV, which formats the message first, then the file, line
 * and tag prefix, and joins the two. Both stages cut overlong text through FormatTruncated, so
 * neither allocates nor fails on length.
 */
#include "Common/Trace.h"

#include <cstdio>
#include <iterator>
#include <cstring>
#include <cwchar>

// _vsnwprintf and _vsnprintf are the C runtime's own: "%p" is 16 upper-case digits, "%hs" is
// narrow text, "%I64d" a 64-bit integer. On overflow they return a negative count and may leave
// the buffer unterminated, so the terminator is always written here.
size_t FormatTruncated(wchar_t* Buffer, size_t Capacity, const wchar_t* Format, va_list Arguments) noexcept
{
    if(Capacity == 0)
        return 0;
    const int Count = _vsnwprintf(Buffer, Capacity - 1, Format, Arguments);
    // With Capacity 8 the runtime may write 7 characters. A count of 7 fills that room without a
    // terminator and a negative count means overflow; both give Length 7, so the zero lands in the
    // last slot, Buffer[7].
    const size_t Length = (Count < 0 || static_cast<size_t>(Count) >= Capacity - 1) ? Capacity - 1 : static_cast<size_t>(Count);
    Buffer[Length] = 0;
    return Length;
}

size_t FormatTruncated(wchar_t* Buffer, size_t Capacity, const wchar_t* Format, ...) noexcept
{
    va_list Arguments;
    va_start(Arguments, Format);
    const size_t Length = FormatTruncated(Buffer, Capacity, Format, Arguments);
    va_end(Arguments);
    return Length;
}

size_t FormatTruncated(char* Buffer, size_t Capacity, const char* Format, va_list Arguments) noexcept
{
    if(Capacity == 0)
        return 0;
    const int Count = _vsnprintf(Buffer, Capacity - 1, Format, Arguments);
    const size_t Length = (Count < 0 || static_cast<size_t>(Count) >= Capacity - 1) ? Capacity - 1 : static_cast<size_t>(Count);
    Buffer[Length] = 0;
    return Length;
}

size_t FormatTruncated(char* Buffer, size_t Capacity, const char* Format, ...) noexcept
{
    va_list Arguments;
    va_start(Arguments, Format);
    const size_t Length = FormatTruncated(Buffer, Capacity, Format, Arguments);
    va_end(Arguments);
    return Length;
}

void TraceV(const TraceSite& Site, const wchar_t* Format, va_list Arguments) noexcept
{
    wchar_t Message[TraceBufferLength];
    const size_t MessageLength = FormatTruncated(Message, std::size(Message), Format, Arguments);

    const char* FileName = Site.File ? Site.File : "";
    // Only backslashes are looked for; a path without one is printed whole.
    if(const char* Separator = std::strrchr(FileName, '\\'))
        FileName = Separator + 1;

    wchar_t Line[TraceBufferLength];
    size_t Length = FormatTruncated(Line, std::size(Line), L"%hs(%d): %hs: ", FileName, Site.Line, Site.Tag ? Site.Tag : "");
    // One slot stays reserved for the terminator. A 40-character prefix leaves 8192 - 1 - 40 =
    // 8151, so a full message of 8191 loses its last 40 characters.
    const size_t Room = std::size(Line) - 1 - Length;
    const size_t Appended = MessageLength < Room ? MessageLength : Room;
    std::wmemcpy(Line + Length, Message, Appended);
    Length += Appended;
    Line[Length] = 0;
    OutputDebugStringW(Line);
}

void Trace(const TraceSite& Site, const wchar_t* Format, ...) noexcept
{
    va_list Arguments;
    va_start(Arguments, Format);
    TraceV(Site, Format, Arguments);
    va_end(Arguments);
}
