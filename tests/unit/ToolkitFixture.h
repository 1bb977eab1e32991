#pragma once

// What the toolkit tests share: the platform started per test, bounded waits, and a small
// source-and-stream pair of owners built from the toolkit's mix-ins as a media source is.

#include "Common/AsyncCallback.h"
#include "Common/ComObject.h"
#include "Common/Handles.h"
#include "Common/MediaEventGenerator.h"
#include "Common/OperationDispatcher.h"
#include "Common/ShutdownAware.h"

#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <atomic>
#include "PlatformFixture.h"

#include <chrono>
#include <functional>
#include <string>

namespace Toolkit
{
    // "0x" and the 16 upper-case digits of a pointer, as traces show it.
    std::wstring PointerText(const void* Pointer);

    // Whether the platform keeps a reference to every item run on a serial work queue (measured
    // once per process). Wine 8 does: the async result, its callback, object and state stay.
    bool PlatformKeepsSerialItems();

    class PlatformTest : public PlatformFixture
    {
    protected:
        // Called by tests that post to serial work queues: on a platform that keeps those items
        // the final object count cannot return to the baseline, so it is not checked.
        void PostsToSerialQueues();
    };

    class TestSource final : public ComObjectT<TestSource, IMFMediaEventGenerator>,
                             public MF::MediaEventGeneratorT<TestSource>,
                             public MF::ShutdownAware,
                             public MF::OperationDispatcher<TestSource>
    {
    public:
        static constexpr char TraceTypeName[] = "class TestSource";
        class Stream;

        TestSource();
        ~TestSource() override;

        SrwLock& DataLock() noexcept { return m_Lock; }

        HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event) override { return MediaEventGeneratorT::GetEvent(Flags, Event); }
        HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override { return MediaEventGeneratorT::BeginGetEvent(Callback, State); }
        HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event) override { return MediaEventGeneratorT::EndGetEvent(Result, Event); }
        HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override
        {
            return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
        }
        using MediaEventGeneratorT::QueueEvent;

        // As a media source shuts down: state first, then the stream's queue is shut down and
        // the source's own queue dropped.
        HRESULT Shutdown();

        Stream* GetStream() const noexcept;
        // Test access to the queue hooks.
        void ShutdownOwnQueue() { ShutdownEventQueue(); }
        void DropOwnQueue() noexcept { ReleaseEventQueue(); }

        // Set by the destructor of every source, for lifetime checks.
        static std::atomic<int> Destroyed;

    private:
        SrwLock m_Lock;
        ComPtr<Stream> m_Stream;
    };

    // A child that keeps a plain pointer to its source and uses the source's lock and state.
    class TestSource::Stream final : public ComObjectT<TestSource::Stream, IMFMediaEventGenerator>,
                                     public MF::MediaEventGeneratorT<TestSource::Stream>
    {
    public:
        static constexpr char TraceTypeName[] = "class TestSource::Stream";

        explicit Stream(TestSource* Source) : m_Source(Source) { InitializeEventQueue(); }

        SrwLock& DataLock() noexcept { return m_Source->DataLock(); }
        HRESULT ShutdownState() const noexcept { return m_Source->ShutdownState(); }

        HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event) override { return MediaEventGeneratorT::GetEvent(Flags, Event); }
        HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override { return MediaEventGeneratorT::BeginGetEvent(Callback, State); }
        HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event) override { return MediaEventGeneratorT::EndGetEvent(Result, Event); }
        HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override
        {
            return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
        }
        using MediaEventGeneratorT::QueueEvent;

        void Shutdown() { ShutdownEventQueue(); }

    private:
        TestSource* m_Source;
    };

    // An operation whose work is a function, for the tests to fill in.
    class FunctionOperation final : public TestSource::BaseOperation
    {
    public:
        FunctionOperation(TestSource* Owner, std::function<void()> Work) : BaseOperation(Owner), m_Work(std::move(Work)) {}
        void STDMETHODCALLTYPE Invoke() override { m_Work(); }

    private:
        std::function<void()> m_Work;
    };

    // Receives events of a generator through BeginGetEvent, or polls it; bounded.
    ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* Generator, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
}
