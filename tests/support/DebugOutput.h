#pragma once

// Reads the process's own debug output: OutputDebugString raises a debug-print exception, which
// a vectored exception handler sees before the platform swallows it.

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

class DebugOutputCapture
{
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Every string captured so far, in arrival order, as wide text.
    std::vector<std::wstring> Lines() const;
    // The captured strings that contain Fragment.
    std::vector<std::wstring> LinesContaining(const std::wstring& Fragment) const;
    void Clear();

private:
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* Pointers);
    void Add(std::wstring Text);

    PVOID m_Handle = nullptr;
    mutable std::mutex m_Mutex;
    std::vector<std::wstring> m_Lines;
};

// The message part of a trace line: what follows "<file>(<line>): <tag>: ".
std::wstring TraceMessage(const std::wstring& Line);
// The tag of a trace line.
std::wstring TraceTag(const std::wstring& Line);
