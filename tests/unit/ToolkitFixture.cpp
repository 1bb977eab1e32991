#include "ToolkitFixture.h"

#include "PlatformProbes.h"

#include <cstdio>
#include <thread>

namespace Toolkit
{
    bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout)
    {
        const auto Deadline = std::chrono::steady_clock::now() + Timeout;
        while(!Condition())
        {
            if(std::chrono::steady_clock::now() > Deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::wstring PointerText(const void* Pointer)
    {
        wchar_t Text[32];
        // Two 32-bit halves: no length modifier, which C runtimes do not all know alike.
        const uint64_t Value = reinterpret_cast<uintptr_t>(Pointer);
        swprintf(Text, 32, L"0x%08X%08X", static_cast<unsigned>(Value >> 32), static_cast<unsigned>(Value));
        return Text;
    }

    void PlatformTest::SetUp()
    {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
        m_Baseline = Module::ObjectCount().load();
    }

    bool PlatformKeepsSerialItems()
    {
        // The item is given long to run, as the toolkit's own waits are.
        static const bool Keeps = PlatformProbes::PlatformKeepsSerialItems(std::chrono::seconds(10));
        return Keeps;
    }

    void PlatformTest::PostsToSerialQueues()
    {
        if(PlatformKeepsSerialItems())
            m_CheckObjectCount = false;
    }

    void PlatformTest::TearDown()
    {
        // Work items release their states on platform threads shortly after they ran.
        if(m_CheckObjectCount)
            EXPECT_TRUE(WaitUntil([this] { return ObjectsAlive() == 0; }, std::chrono::seconds(5))) << ObjectsAlive() << " objects leaked";
        else
            std::printf("note: the platform keeps the items of serial work queues; %ld objects left\n", ObjectsAlive());
        MFShutdown();
        CoUninitialize();
    }

    std::atomic<int> TestSource::Destroyed { 0 };

    TestSource::TestSource()
    {
        CreateCallback();
        InitializeEventQueue();
        m_Stream = MakeComObject<Stream>(this);
    }

    TestSource::~TestSource()
    {
        if(m_Stream)
            m_Stream->Shutdown();
        ++Destroyed;
    }

    HRESULT TestSource::Shutdown()
    {
        try
        {
            auto Guard = m_Lock.lock_exclusive();
            MF::ShutdownAwareT<TestSource>::Shutdown();
            m_Stream->Shutdown();
            ReleaseEventQueue();
            return S_OK;
        }
        COM_CATCH_RETURN()
    }

    TestSource::Stream* TestSource::GetStream() const noexcept { return m_Stream.get(); }

    ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* Generator, std::chrono::milliseconds Timeout)
    {
        ComPtr<IMFMediaEvent> Event;
        WaitUntil([&] { return SUCCEEDED(Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put())) && Event; }, Timeout);
        return Event;
    }
}
