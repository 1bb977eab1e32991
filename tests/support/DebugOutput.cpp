#include "DebugOutput.h"

#include <atomic>

namespace
{
    constexpr DWORD PrintException = 0x40010006;     // DBG_PRINTEXCEPTION_C
    constexpr DWORD PrintExceptionWide = 0x4001000A; // DBG_PRINTEXCEPTION_WIDE_C
    std::atomic<DebugOutputCapture*> g_Capture { nullptr };
    // Handler calls that may have read g_Capture and may still use what they read. Each call
    // counts itself before it reads g_Capture, so a capture that has cleared g_Capture and then
    // sees no call counted is used by none.
    std::atomic<unsigned> g_CallsInCapture { 0 };

    class CallInCapture
    {
    public:
        CallInCapture() noexcept { ++g_CallsInCapture; }
        ~CallInCapture() { --g_CallsInCapture; }
        CallInCapture(const CallInCapture&) = delete;
        CallInCapture& operator=(const CallInCapture&) = delete;
    };

    // The debug string of a print exception as wide text.
    std::wstring PrintedText(const EXCEPTION_RECORD& Record)
    {
        const size_t Length = static_cast<size_t>(Record.ExceptionInformation[0]);
        if(Record.ExceptionCode == PrintExceptionWide)
            return std::wstring(reinterpret_cast<const wchar_t*>(Record.ExceptionInformation[1]), Length ? Length - 1 : 0);
        const std::string Narrow(reinterpret_cast<const char*>(Record.ExceptionInformation[1]), Length ? Length - 1 : 0);
        std::wstring Wide(Narrow.size(), L'\0');
        const int Count = MultiByteToWideChar(CP_ACP, 0, Narrow.data(), static_cast<int>(Narrow.size()), Wide.data(), static_cast<int>(Wide.size()));
        Wide.resize(Count > 0 ? static_cast<size_t>(Count) : 0);
        return Wide;
    }
}

DebugOutputCapture::DebugOutputCapture()
{
    g_Capture.store(this);
    m_Handle = AddVectoredExceptionHandler(1, &DebugOutputCapture::Handler);
}

DebugOutputCapture::~DebugOutputCapture()
{
    // No handler call begins after the removal, but the platform does not wait for the calls
    // already running on other threads (a work queue's late trace line): wait for those that
    // may have read this capture.
    RemoveVectoredExceptionHandler(m_Handle);
    DebugOutputCapture* Expected = this;
    g_Capture.compare_exchange_strong(Expected, nullptr);
    while(g_CallsInCapture.load() != 0)
        SwitchToThread();
}

LONG CALLBACK DebugOutputCapture::Handler(EXCEPTION_POINTERS* Pointers)
{
    const EXCEPTION_RECORD* Record = Pointers->ExceptionRecord;
    if((Record->ExceptionCode != PrintException && Record->ExceptionCode != PrintExceptionWide) || Record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    std::wstring Text = PrintedText(*Record);
    const CallInCapture Call;
    DebugOutputCapture* Capture = g_Capture.load();
    if(!Capture)
        return EXCEPTION_CONTINUE_SEARCH;
    Capture->Add(std::move(Text));
    return EXCEPTION_CONTINUE_EXECUTION;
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
