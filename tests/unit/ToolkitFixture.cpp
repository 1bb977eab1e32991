/*
 * Builds the source-and-stream pair the toolkit tests run against, and supplies their pointer
 * text, event polling and check for platforms that keep serial work items. The source makes its
 * stream and hands it a plain pointer to itself, so the stream borrows the source's lock and
 * shutdown state.
 */
#include "ToolkitFixture.h"

#include "PlatformProbes.h"

#include <cstdio>
#include <thread>

namespace Toolkit
{
    std::wstring PointerText(const void* Pointer)
    {
        wchar_t Text[32];
        // Two 32-bit halves: no length modifier, which C runtimes do not all know alike.
        const uint64_t Value = reinterpret_cast<uintptr_t>(Pointer);
        // 0x1234 becomes "0x0000000000001234": 18 characters and the terminator, within the 32.
        swprintf(Text, 32, L"0x%08X%08X", static_cast<unsigned>(Value >> 32), static_cast<unsigned>(Value));
        return Text;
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
            SkipObjectCount();
    }

    std::atomic<int> TestSource::Destroyed { 0 };

    TestSource::TestSource() : ShutdownAware(TraceTypeName)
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
            ExclusiveLockGuard Guard(m_Lock);
            // Qualified, since the plain name would call this method again, with the lock already
            // held.
            MF::ShutdownAware::Shutdown();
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
        // An empty queue fails at once, so the call is repeated; a timeout leaves the pointer
        // null.
        WaitUntil([&] { return SUCCEEDED(Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put())) && Event; }, Timeout);
        return Event;
    }
}
