#pragma once

// What the bad-input, storm and soak suites share: the platform started per test, the DLL's
// unload answer, the platform's habit of keeping serial work items, and the destructor trace
// lines.

#include "DebugOutput.h"
#include "PlatformFixture.h"
#include "SourceClient.h"

#include <gtest/gtest.h>

#include <mfapi.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class ReliabilityFixture : public PlatformFixture
{
protected:

    // DllCanUnloadNow of the loaded media source DLL, E_FAIL when it is not loaded.
    static HRESULT CanUnloadNow();
    // S_OK once DllCanUnloadNow answers it, waiting at most two seconds.
    static HRESULT CanUnloadSoon();
    // Whether the platform keeps the state of every item posted to a serial work queue for good
    // (Wine 8 does), measured by posting one.
    static bool PlatformKeepsSerialItems();
    // Waits at most Timeout until Capture holds Count lines containing Fragment.
    static bool WaitForLines(const DebugOutputCapture& Capture, const std::wstring& Fragment, size_t Count,
                             std::chrono::milliseconds Timeout = std::chrono::seconds(5));
};
