#include "StandInReport.h"

#include "Common/Handles.h"
#include "Common/Trace.h"

#include <cstdarg>
#include <iterator>

namespace
{
    // Ties a call to its name in the setting and to its failure code. A call without a row can't
    // be made to fail by the setting, and its code falls back to E_FAIL.
    struct CallRow
    {
        StandInCall Call;
        const wchar_t* Name;
        HRESULT Code;
    };
    // Distinct codes, so an exit status tells which call was made to fail.
    constexpr CallRow CallRows[] = {
        { StandInCall::Create, L"create", HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) },
        { StandInCall::Start, L"start", HRESULT_FROM_WIN32(ERROR_NOT_READY) },
        { StandInCall::Stop, L"stop", HRESULT_FROM_WIN32(ERROR_GEN_FAILURE) },
        { StandInCall::Remove, L"remove", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) },
        { StandInCall::Shutdown, L"shutdown", HRESULT_FROM_WIN32(ERROR_INVALID_STATE) },
    };

    std::wstring Environment(const wchar_t* Name)
    {
        wchar_t Value[32768];
        const DWORD Length = GetEnvironmentVariableW(Name, Value, static_cast<DWORD>(std::size(Value)));
        // Zero means unset or empty. When the buffer is too small, the result is the size needed
        // including the terminator, so it is at least the buffer's size; both cases give an empty
        // string.
        if(Length == 0 || Length >= std::size(Value))
            return {};
        return std::wstring(Value, Length);
    }
}

std::wstring StandInSetting(const wchar_t* Name)
{
    return Environment(Name);
}

HRESULT StandInFailureCode(StandInCall Call) noexcept
{
    for(const CallRow& Row : CallRows)
        if(Row.Call == Call)
            return Row.Code;
    return E_FAIL;
}

bool StandInShouldFail(StandInCall Call)
{
    const std::wstring Setting = Environment(L"VELMORA_STANDIN_FAIL");
    for(const CallRow& Row : CallRows)
    {
        if(Row.Call != Call)
            continue;
        size_t Begin = 0;
        while(Begin <= Setting.size())
        {
            // For "start,stop" the pieces are [0,5) and [6,10); the last has no comma, so End is
            // the size, and Begin becomes 11, which ends the loop. Case is ignored but spaces
            // count: " stop" doesn't match.
            const size_t End = std::min(Setting.find(L',', Begin), Setting.size());
            if(_wcsicmp(Setting.substr(Begin, End - Begin).c_str(), Row.Name) == 0)
                return true;
            Begin = End + 1;
        }
    }
    return false;
}

std::string StandInFormat(const char* Format, ...)
{
    char Buffer[TraceBufferLength];
    va_list Arguments;
    va_start(Arguments, Format);
    const size_t Length = FormatTruncated(Buffer, std::size(Buffer), Format, Arguments);
    va_end(Arguments);
    return std::string(Buffer, Length);
}

std::string StandInUtf8(const wchar_t* Text)
{
    if(!Text || !*Text)
        return {};
    // A length of -1 makes the size include the terminator, so 0 is a failure and 1 is no text.
    // "abc" gives 4, and the final resize drops the terminator to leave 3.
    const int Size = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
    if(Size <= 1)
        return {};
    std::string Result(static_cast<size_t>(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, -1, Result.data(), Size, nullptr, nullptr);
    Result.resize(static_cast<size_t>(Size - 1));
    return Result;
}

StandInReport::StandInReport() : m_Path(Environment(L"VELMORA_STANDIN_REPORT"))
{
}

void StandInReport::Set(const std::string& Key, const std::string& Value)
{
    std::lock_guard Guard(m_Mutex);
    for(auto& Item : m_Values)
        if(Item.first == Key)
        {
            Item.second = Value;
            return;
        }
    m_Values.emplace_back(Key, Value);
}

void StandInReport::SetHresult(const std::string& Key, HRESULT Value)
{
    // Set takes the mutex, which isn't recursive, so it must not be held here.
    Set(Key, StandInFormat("0x%08X", static_cast<unsigned>(Value)));
}

void StandInReport::AppendToList(const std::string& Key, const std::string& Item)
{
    std::lock_guard Guard(m_Mutex);
    for(auto& Value : m_Values)
        if(Value.first == Key)
        {
            Value.second += (Value.second.empty() ? "" : ",") + Item;
            return;
        }
    m_Values.emplace_back(Key, Item);
}

void StandInReport::Increment(const std::string& Key)
{
    std::lock_guard Guard(m_Mutex);
    for(auto& Value : m_Values)
        if(Value.first == Key)
        {
            // The stored value must be a number, since std::stoul throws on other text.
            Value.second = std::to_string(std::stoul(Value.second) + 1);
            return;
        }
    m_Values.emplace_back(Key, "1");
}

void StandInReport::Failure(const std::string& Text)
{
    std::lock_guard Guard(m_Mutex);
    m_Failures.push_back(Text);
}

unsigned StandInReport::FailureCount() const
{
    std::lock_guard Guard(m_Mutex);
    return static_cast<unsigned>(m_Failures.size());
}

void StandInReport::Write() const
{
    if(m_Path.empty())
        return;
    std::string Text;
    {
        // Held only while the text is built, so recording threads don't wait for the disk.
        std::lock_guard Guard(m_Mutex);
        for(const auto& [Key, Value] : m_Values)
            Text += Key + "=" + Value + "\n";
        Text += "failures=" + std::to_string(m_Failures.size()) + "\n";
        for(const std::string& Failure : m_Failures)
            Text += "failure=" + Failure + "\n";
    }
    UniqueFileHandle File(CreateFileW(m_Path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if(!File)
        return;
    DWORD Written = 0;
    WriteFile(File.get(), Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
}
