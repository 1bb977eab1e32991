/*
 * Turns the process's command line into owned strings and splits one argument into an option name
 * and value, without copying text.
 */
#include "Common/CommandLine.h"

#include "Common/Error.h"
#include "Common/Handles.h"

#include <shellapi.h>

std::vector<std::wstring> ProcessArguments()
{
    int Count = 0;
    UniqueLocalMemory Arguments(reinterpret_cast<HLOCAL>(CommandLineToArgvW(GetCommandLineW(), &Count)));
    CHECK_LAST_ERROR(Arguments);
    auto* Values = static_cast<wchar_t**>(Arguments.get());
    return std::vector<std::wstring>(Values, Values + Count);
}

SplitOptionResult SplitOption(std::wstring_view Argument) noexcept
{
    SplitOptionResult Result;
    if(Argument.empty() || Argument.front() != L'-')
        return Result;
    Result.IsOption = true;
    const std::wstring_view Body = Argument.substr(1);
    const size_t Colon = Body.find(L':');
    // Without a colon, Colon is npos and substr takes the whole body. "-a:b:c" gives name "a" and
    // value "b:c"; "-" alone is an option with an empty name.
    Result.Name = Body.substr(0, Colon);
    if(Colon != std::wstring_view::npos)
        Result.Value = Body.substr(Colon + 1);
    return Result;
}
