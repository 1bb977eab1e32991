/*
 * Answers the suites' questions about unloading and trace lines by forwarding to shared helpers,
 * with the platform probe cached.
 */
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
    // The static runs the probe on the first call only, so later callers post no further item.
    static const bool Keeps = PlatformProbes::PlatformKeepsSerialItems();
    return Keeps;
}

bool ReliabilityFixture::WaitForLines(const DebugOutputCapture& Capture, const std::wstring& Fragment, size_t Count,
                                      std::chrono::milliseconds Timeout)
{
    return WaitUntil([&] { return Capture.LinesContaining(Fragment).size() >= Count; }, Timeout);
}
