#pragma once

// The steps of the entry point: what the process does, decided from its arguments.

#include "ModuleVersion.h"

#include <windows.h>

#include <string>
#include <vector>

namespace Program
{
    enum class Action
    {
        Session,
        Syntax,
        EnumerateAdapters,
    };

    // The word scan: the first of "-Syntax", "-?", "-EnumerateAdapters", "-ea" wins; "--" ends
    // the scan. Element 0 (the program path) is scanned too.
    Action ScanWords(const std::vector<std::wstring>& Arguments);

    // File name, GitDescribe, configuration; the GitLog lines; "--".
    void WriteBanner(const ModuleVersion& Version);
    void WriteSyntax();

    // Saves the console input mode of Input and sets Mode; puts the saved mode back when it
    // goes. An input that is not a console is left alone.
    class ConsoleInputMode
    {
    public:
        ConsoleInputMode(HANDLE Input, DWORD Mode) noexcept;
        ~ConsoleInputMode();
        ConsoleInputMode(const ConsoleInputMode&) = delete;
        ConsoleInputMode& operator=(const ConsoleInputMode&) = delete;

    private:
        HANDLE m_Input;
        DWORD m_SavedMode = 0;
        bool m_Saved = false;
    };

    // The whole run of the process; the result is its exit status: 0, or the HRESULT of the
    // failure that reached the entry point.
    int Main() noexcept;
}
