#pragma once

// Console output of the host: UTF-8, one write per line, so that lines of this process and of a
// second process sharing the console (the debugging process) interleave whole.

#include <string_view>

namespace ConsoleWriter
{
    // Writes Text and a line end to standard output as UTF-8. Output that cannot be written (no
    // console, a closed pipe) is dropped: console output never fails the program.
    void WriteLine(std::wstring_view Text) noexcept;
    // Formats with the C runtime's wide printf rules into a buffer of 8,192 characters (a longer
    // text is cut) and writes it as one line.
    void WriteLineFormat(const wchar_t* Format, ...) noexcept;
}
