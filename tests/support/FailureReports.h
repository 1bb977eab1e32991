#pragma once

// The failure reports of the code linked into the test program (Fail, HresultFromCaught,
// LogCaught, FailFast), seen through the failure path's test hook whether or not a debugger is
// attached. One capture at a time; reports of the code under test only, not of a loaded DLL,
// which carries its own copy of the failure path.

#include "Common/Error.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct FailureReport
{
    HRESULT Result = S_OK;
    std::string File;
    int Line = 0;
    std::string Kind;
};

class FailureReportCapture
{
public:
    FailureReportCapture()
    {
        s_Active.store(this, std::memory_order_release);
        m_Previous = SetFailureReportHook(&Receive);
    }
    // Reports still in flight on other threads end before the capture does: the tests join
    // their threads first.
    ~FailureReportCapture()
    {
        SetFailureReportHook(m_Previous);
        s_Active.store(nullptr, std::memory_order_release);
    }
    FailureReportCapture(const FailureReportCapture&) = delete;
    FailureReportCapture& operator=(const FailureReportCapture&) = delete;

    std::vector<FailureReport> Reports() const
    {
        std::lock_guard Guard(m_Mutex);
        return m_Reports;
    }

private:
    static void Receive(HRESULT Result, const char* File, int Line, const char* Kind) noexcept
    {
        FailureReportCapture* Capture = s_Active.load(std::memory_order_acquire);
        if(!Capture)
            return;
        try
        {
            std::lock_guard Guard(Capture->m_Mutex);
            Capture->m_Reports.push_back({ Result, File ? File : "", Line, Kind });
        }
        catch(...)
        {
            // A report lost to a full heap shows as a missing report in the test.
        }
    }

    inline static std::atomic<FailureReportCapture*> s_Active { nullptr };
    FailureReportHook m_Previous = nullptr;
    mutable std::mutex m_Mutex;
    std::vector<FailureReport> m_Reports;
};
