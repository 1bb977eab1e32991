/*
 * Polls the media source DLL's readiness to unload and the captured debug output, each up to a
 * deadline, so that work finishing on other threads has time to show.
 */
#include "ReliabilityFixture.h"

#include "PlatformProbes.h"

namespace
{
    using PlainFunction = HRESULT(STDAPICALLTYPE*)();
}

HRESULT ReliabilityFixture::CanUnloadNow()
{
    // GetModuleHandleW adds no reference, so asking does not itself keep the DLL loaded.
    HMODULE Module = GetModuleHandleW(L"VelmoraMediaSource.dll");
    if(!Module)
        return E_FAIL;
    auto Function = reinterpret_cast<PlainFunction>(GetProcAddress(Module, "DllCanUnloadNow"));
    return Function ? Function() : E_FAIL;
}

HRESULT ReliabilityFixture::CanUnloadSoon()
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    HRESULT Result = CanUnloadNow();
    // Only S_FALSE, the answer of a DLL still in use, is retried; S_OK and E_FAIL end the wait at
    // once.
    while(Result == S_FALSE && std::chrono::steady_clock::now() < Deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Result = CanUnloadNow();
    }
    return Result;
}

bool ReliabilityFixture::PlatformKeepsSerialItems()
{
    static const bool Keeps = PlatformProbes::PlatformKeepsSerialItems();
    return Keeps;
}

bool ReliabilityFixture::WaitForLines(const DebugOutputCapture& Capture, const std::wstring& Fragment, size_t Count,
                                      std::chrono::milliseconds Timeout)
{
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while(Capture.LinesContaining(Fragment).size() < Count)
    {
        // Checked after the count, so even a zero timeout gets one look.
        if(std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
