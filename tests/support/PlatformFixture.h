#pragma once

// The platform under every test that uses it: COM in the multithreaded apartment and Media
// Foundation started for the test and stopped after it, and this module's object count back at
// its starting value at the end (counted objects are those on the shared COM base linked into
// the test program; a loaded DLL has its own count, which DllCanUnloadNow answers).

#include "BoundedWait.h"
#include "Common/ComObject.h"

#include <gtest/gtest.h>

#include <mfapi.h>

#include <chrono>
#include <cstdio>

class PlatformFixture : public testing::Test
{
protected:
    PlatformFixture() = default;
    // ComOnly: COM alone, for tests of code that starts Media Foundation itself.
    enum class Start
    {
        ComAndMediaFoundation,
        ComOnly,
    };
    explicit PlatformFixture(Start What) noexcept : m_Start(What) {}

    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        m_ComStarted = true;
        if(m_Start == Start::ComAndMediaFoundation)
        {
            ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
            m_PlatformStarted = true;
        }
        m_Baseline = Module::ObjectCount().load();
    }
    void TearDown() override
    {
        // Work items release their states on platform threads shortly after they ran.
        if(m_CheckObjectCount)
            EXPECT_TRUE(WaitUntil([this] { return ObjectsAlive() == 0; }, std::chrono::seconds(5))) << ObjectsAlive() << " objects leaked";
        else
            std::printf("note: the object count is not checked; %ld objects left\n", ObjectsAlive());
        if(m_PlatformStarted)
            MFShutdown();
        if(m_ComStarted)
            CoUninitialize();
    }

    // Objects of this module alive beyond those alive when the test began.
    long ObjectsAlive() const { return Module::ObjectCount().load() - m_Baseline; }
    // For a test whose objects the platform may keep past its end (the items of serial work
    // queues on some platforms): the final count is then not checked.
    void SkipObjectCount() noexcept { m_CheckObjectCount = false; }

private:
    Start m_Start = Start::ComAndMediaFoundation;
    long m_Baseline = 0;
    bool m_CheckObjectCount = true;
    bool m_ComStarted = false;
    bool m_PlatformStarted = false;
};
