#include "DebugOutput.h"

#include <atomic>

namespace
{
    constexpr DWORD PrintException = 0x40010006;     // DBG_PRINTEXCEPTION_C
    constexpr DWORD PrintExceptionWide = 0x4001000A; // DBG_PRINTEXCEPTION_WIDE_C
    std::atomic<DebugOutputCapture*> g_Capture { nullptr };
}

DebugOutputCapture::DebugOutputCapture()
{
    g_Capture.store(this);
    m_Handle = AddVectoredExceptionHandler(1, &DebugOutputCapture::Handler);
}

DebugOutputCapture::~DebugOutputCapture()
{
    RemoveVectoredExceptionHandler(m_Handle);
    g_Capture.store(nullptr);
}

LONG CALLBACK DebugOutputCapture::Handler(EXCEPTION_POINTERS* Pointers)
{
    const EXCEPTION_RECORD* Record = Pointers->ExceptionRecord;
    DebugOutputCapture* Capture = g_Capture.load();
    if(!Capture || Record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const size_t Length = static_cast<size_t>(Record->ExceptionInformation[0]);
    if(Record->ExceptionCode == PrintExceptionWide)
    {
        const auto* Text = reinterpret_cast<const wchar_t*>(Record->ExceptionInformation[1]);
        std::wstring Value(Text, Length ? Length - 1 : 0);
        Capture->Add(std::move(Value));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if(Record->ExceptionCode == PrintException)
    {
        const auto* Text = reinterpret_cast<const char*>(Record->ExceptionInformation[1]);
        std::string Narrow(Text, Length ? Length - 1 : 0);
        std::wstring Wide(Narrow.size(), L'\0');
        const int Count = MultiByteToWideChar(CP_ACP, 0, Narrow.data(), static_cast<int>(Narrow.size()), Wide.data(), static_cast<int>(Wide.size()));
        Wide.resize(Count > 0 ? static_cast<size_t>(Count) : 0);
        Capture->Add(std::move(Wide));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void DebugOutputCapture::Add(std::wstring Text)
{
    std::lock_guard Lock(m_Mutex);
    m_Lines.push_back(std::move(Text));
}

std::vector<std::wstring> DebugOutputCapture::Lines() const
{
    std::lock_guard Lock(m_Mutex);
    return m_Lines;
}

std::vector<std::wstring> DebugOutputCapture::LinesContaining(const std::wstring& Fragment) const
{
    std::vector<std::wstring> Result;
    for(auto& Line : Lines())
        if(Line.find(Fragment) != std::wstring::npos)
            Result.push_back(Line);
    return Result;
}

void DebugOutputCapture::Clear()
{
    std::lock_guard Lock(m_Mutex);
    m_Lines.clear();
}

std::wstring TraceMessage(const std::wstring& Line)
{
    const size_t Close = Line.find(L"): ");
    if(Close == std::wstring::npos)
        return {};
    const size_t TagEnd = Line.find(L": ", Close + 3);
    return TagEnd == std::wstring::npos ? std::wstring() : Line.substr(TagEnd + 2);
}

std::wstring TraceTag(const std::wstring& Line)
{
    const size_t Close = Line.find(L"): ");
    if(Close == std::wstring::npos)
        return {};
    const size_t TagEnd = Line.find(L": ", Close + 3);
    return TagEnd == std::wstring::npos ? std::wstring() : Line.substr(Close + 3, TagEnd - Close - 3);
}
