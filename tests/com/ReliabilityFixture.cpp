#include "ReliabilityFixture.h"

#include "MediaSourceModule.h"
#include "PlatformProbes.h"

HRESULT ReliabilityFixture::CanUnloadNow()
{
    return MediaSourceModule::CanUnloadNow();
}

HRESULT ReliabilityFixture::CanUnloadSoon()
{
    return MediaSourceModule::CanUnloadSoon();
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
        if(std::chrono::steady_clock::now() >= Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
