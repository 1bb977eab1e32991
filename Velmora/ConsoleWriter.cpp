#include "ConsoleWriter.h"

#include "Common/Handles.h"
#include "Common/Trace.h"

#include <windows.h>

#include <cstdarg>
#include <string>

namespace
{
    // Handler threads and the main thread write alike; each line goes out in one piece.
    SrwLock g_WriteLock;
}

void ConsoleWriter::WriteLine(std::wstring_view Text) noexcept
{
    try
    {
        std::string Bytes;
        if(!Text.empty())
        {
            const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
            if(Size <= 0)
                return;
            Bytes.resize(static_cast<size_t>(Size));
            WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Bytes.data(), Size, nullptr, nullptr);
        }
        // The line end of a text-mode console stream.
        Bytes += "\r\n";
        // WriteFile buffers nothing on this side, so the line is out when the call returns.
        // Looked up per line: the handle may be replaced (SetStdHandle) while the program runs.
        const HANDLE Output = GetStdHandle(STD_OUTPUT_HANDLE);
        if(!Output || Output == INVALID_HANDLE_VALUE)
            return;
        ExclusiveLockGuard Guard(g_WriteLock);
        const char* Data = Bytes.data();
        size_t Left = Bytes.size();
        while(Left > 0)
        {
            DWORD Written = 0;
            if(!WriteFile(Output, Data, static_cast<DWORD>(Left), &Written, nullptr) || Written == 0)
                return;
            Data += Written;
            Left -= Written;
        }
    }
    catch(...)
    {
        // Memory exhaustion while building a line: the line is dropped.
    }
}

void ConsoleWriter::WriteLineFormat(const wchar_t* Format, ...) noexcept
{
    wchar_t Buffer[TraceBufferLength];
    va_list Arguments;
    va_start(Arguments, Format);
    const size_t Length = FormatTruncated(Buffer, std::size(Buffer), Format, Arguments);
    va_end(Arguments);
    WriteLine(std::wstring_view(Buffer, Length));
}
