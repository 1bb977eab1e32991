#pragma once

// Trace lines: one OutputDebugStringW call per line, formatted on the stack, always on.

#include <windows.h>

#include <cstdarg>

// Where a trace line comes from. The texts are string literals; the site owns nothing.
struct TraceSite
{
    const char* File;
    int Line;
    const char* Tag;
};

// Declares the site of the enclosing function. GCC spells qualified names differently from
// the names that the traces carry, so every tag is written out.
#define TRACE_SITE(Tag) static constexpr TraceSite Site { __FILE__, __LINE__, Tag }

// Capacity of each of the two formatting buffers, terminator included.
inline constexpr size_t TraceBufferLength = 8192;

void Trace(const TraceSite& Site, const wchar_t* Format, ...) noexcept;
void TraceV(const TraceSite& Site, const wchar_t* Format, va_list Arguments) noexcept;

// Formats with the C runtime's wide printf rules into Buffer, cutting what does not fit.
// Returns the number of characters written, terminator excluded.
size_t FormatTruncated(wchar_t* Buffer, size_t Capacity, const wchar_t* Format, va_list Arguments) noexcept;
size_t FormatTruncated(wchar_t* Buffer, size_t Capacity, const wchar_t* Format, ...) noexcept;
size_t FormatTruncated(char* Buffer, size_t Capacity, const char* Format, va_list Arguments) noexcept;
size_t FormatTruncated(char* Buffer, size_t Capacity, const char* Format, ...) noexcept;
