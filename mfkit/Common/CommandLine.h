#pragma once

// A program's argument list and its option syntax, shared by the host and the benchmark.

#include <string>
#include <string_view>
#include <vector>

// The process's arguments from CommandLineToArgvW(GetCommandLineW()); element 0 is the program
// path as the command line gives it.
std::vector<std::wstring> ProcessArguments();

struct SplitOptionResult
{
    bool IsOption = false;
    std::wstring_view Name;  // after the leading "-", up to the first ":"
    std::wstring_view Value; // after the first ":"; empty without one
};

// An argument is an option when it is not empty and starts with "-". The views refer to Argument.
SplitOptionResult SplitOption(std::wstring_view Argument) noexcept;
