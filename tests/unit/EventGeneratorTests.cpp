// MF::MediaEventGeneratorT and MF::ShutdownAware on real platform event queues: order and
// copies, blocking-free polling, asynchronous reads, the shutdown answers of every method (also
// through a stream that shares its source's state) and the exact trace lines.

#include "DebugOutput.h"
#include "FailureReports.h"
#include "Common/NameTables.h"
#include "ToolkitFixture.h"

using namespace Toolkit;

namespace
{
    // Gives each test a fresh source, so a shutdown in one test cannot reach the next. The source
    // is created after the base is set up and released before the base is torn down.
    class EventGeneratorTest : public PlatformTest
    {
    protected:
        void SetUp() override
        {
            PlatformTest::SetUp();
            m_Source = MakeComObject<TestSource>();
        }
        void TearDown() override
        {
            // Released by hand, because the member itself is destroyed only with the fixture
            // object, after the base's TearDown has run.
            m_Source = nullptr;
            PlatformTest::TearDown();
        }
        // The source's state alone: its stream is not told.
        void MarkShutdown()
        {
            ExclusiveLockGuard Guard(m_Source->DataLock());
            // The qualified name selects the base's Shutdown instead of TestSource's own COM
            // method, so only the state changes, here under the exclusive data lock.
            m_Source->MF::ShutdownAware::Shutdown();
        }

        ComPtr<TestSource> m_Source;
    };

    // A non-null value, so it can be told from the GUID_NULL of the internal form. Its text is
    // repeated in the trace line expected further down; change both together.
    const GUID SomeExtendedType = GUID_FROM_TEXT("6B70DD2D-BD33-417F-91DC-DE72E314BB39");

    // Calls each generator method the way a client would and returns its answer.
    struct MethodCase
    {
        const char* Name;
        std::function<HRESULT(IMFMediaEventGenerator*, MF::AsyncCallback*)> Call;
    };
    // Shared by every shutdown situation below. Each entry passes valid out pointers, so E_POINTER
    // cannot hide the shutdown answer.
    const MethodCase Methods[] = {
        { "GetEvent", [](IMFMediaEventGenerator* Generator, MF::AsyncCallback*) {
             ComPtr<IMFMediaEvent> Event;
             // Without the no-wait flag, a generator that was still usable would block the test on
             // its empty queue.
             return Generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put());
         } },
        { "BeginGetEvent", [](IMFMediaEventGenerator* Generator, MF::AsyncCallback* Callback) {
             return Generator->BeginGetEvent(Callback, nullptr);
         } },
        { "EndGetEvent", [](IMFMediaEventGenerator* Generator, MF::AsyncCallback* Callback) {
             ComPtr<IMFMediaEvent> Event;
             // The result is made directly by the callback, with no read begun, so the shutdown
             // answer must not depend on a matching BeginGetEvent.
             return Generator->EndGetEvent(Callback->CreateAsyncResult(nullptr, nullptr).get(), Event.put());
         } },
        { "QueueEvent", [](IMFMediaEventGenerator* Generator, MF::AsyncCallback*) {
             return Generator->QueueEvent(MESourceStarted, GUID_NULL, S_OK, nullptr);
         } },
    };

    // Every method answers MF_E_SHUTDOWN and nothing but QueueEvent's own line is traced.
    void ExpectShutdownEverywhere(IMFMediaEventGenerator* Generator, const char* Situation)
    {
        auto Callback = MakeComObject<MF::AsyncCallback>();
        for(const MethodCase& Method : Methods)
        {
            // A new capture for each method keeps the line counts apart.
            DebugOutputCapture Capture;
            EXPECT_EQ(Method.Call(Generator, Callback.get()), MF_E_SHUTDOWN) << Situation << ": " << Method.Name;
            // The string_view makes this a comparison of text; two char pointers would be compared
            // by address.
            const size_t Expected = std::string_view(Method.Name) == "QueueEvent" ? 1 : 0;
            EXPECT_EQ(Capture.Lines().size(), Expected) << Situation << ": " << Method.Name;
        }
    }
}

TEST_F(EventGeneratorTest, GetEventWithoutWaitOnAnEmptyQueue)
{
    DebugOutputCapture Capture;
    FailureReportCapture Reports;
    // A non-null dummy that is never dereferenced: finding null afterwards proves that the method
    // cleared the out pointer.
    IMFMediaEvent* Event = reinterpret_cast<IMFMediaEvent*>(1);
    EXPECT_EQ(m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &Event), MF_E_NO_EVENTS_AVAILABLE);
    EXPECT_EQ(Event, nullptr);
    EXPECT_TRUE(Capture.Lines().empty());
    EXPECT_TRUE(Reports.Reports().empty()) << "an empty queue is an answer, not a failure";
}

TEST_F(EventGeneratorTest, NullOutPointersAreRefused)
{
    // The source has not been shut down here, so E_POINTER can only be the answer to the null
    // pointer.
    auto Callback = MakeComObject<MF::AsyncCallback>();
    EXPECT_EQ(m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, nullptr), E_POINTER);
    EXPECT_EQ(m_Source->EndGetEvent(Callback->CreateAsyncResult(nullptr, nullptr).get(), nullptr), E_POINTER);
}

TEST_F(EventGeneratorTest, EventsComeOutInOrderWithCopiedValues)
{
    PROPVARIANT Position {};
    Position.vt = VT_I8;
    Position.hVal.QuadPart = 20000000;
    ASSERT_EQ(m_Source->QueueEvent(MESourceStarted, SomeExtendedType, S_OK, &Position), S_OK);
    Position.hVal.QuadPart = 1;   // the queue keeps its own copy
    {
        // The internal overload is called under the data lock. The block ends the guard before the
        // events are read below.
        ExclusiveLockGuard Guard(m_Source->DataLock());
        m_Source->QueueEvent(MEError, E_FAIL, nullptr);
    }

    ComPtr<IMFMediaEvent> First = NextEvent(m_Source.get());
    ASSERT_TRUE(First);
    MediaEventType Type = 0;
    GUID Extended {};
    HRESULT Status = S_OK;
    PROPVARIANT Value {};
    EXPECT_HRESULT_SUCCEEDED(First->GetType(&Type));
    EXPECT_HRESULT_SUCCEEDED(First->GetExtendedType(&Extended));
    EXPECT_HRESULT_SUCCEEDED(First->GetStatus(&Status));
    EXPECT_HRESULT_SUCCEEDED(First->GetValue(&Value));
    // MediaEventType is an unsigned integer type while the event names are enumerators; the cast
    // gives both sides the same type.
    EXPECT_EQ(Type, static_cast<MediaEventType>(MESourceStarted));
    EXPECT_EQ(Extended, SomeExtendedType);
    EXPECT_EQ(Status, S_OK);
    EXPECT_EQ(Value.vt, VT_I8);
    EXPECT_EQ(Value.hVal.QuadPart, 20000000);
    // Frees what the value may own and resets it to VT_EMPTY, so it can be passed to the second
    // event's GetValue.
    PropVariantClear(&Value);

    // The internal form: GUID_NULL, the status, no value.
    ComPtr<IMFMediaEvent> Second = NextEvent(m_Source.get());
    ASSERT_TRUE(Second);
    // Type, Extended and Status still hold the first event's values, so a getter that wrote
    // nothing would fail the comparisons below.
    EXPECT_HRESULT_SUCCEEDED(Second->GetType(&Type));
    EXPECT_HRESULT_SUCCEEDED(Second->GetExtendedType(&Extended));
    EXPECT_HRESULT_SUCCEEDED(Second->GetStatus(&Status));
    EXPECT_HRESULT_SUCCEEDED(Second->GetValue(&Value));
    EXPECT_EQ(Type, static_cast<MediaEventType>(MEError));
    EXPECT_EQ(Extended, GUID_NULL);
    EXPECT_EQ(Status, E_FAIL);
    EXPECT_EQ(Value.vt, VT_EMPTY);

    ComPtr<IMFMediaEvent> None;
    // The queue is drained: the two calls produced two events and no more.
    EXPECT_EQ(m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, None.put()), MF_E_NO_EVENTS_AVAILABLE);
}

// A client reading asynchronously: BeginGetEvent with a callback whose handler calls EndGetEvent.
TEST_F(EventGeneratorTest, AsynchronousReadThroughTheCallback)
{
    auto Callback = MakeComObject<MF::AsyncCallback>();
    UniqueEvent Received = UniqueEvent::Create(UniqueEvent::Kind::ManualReset);
    ComPtr<IMFMediaEvent> Event;
    // Starts as a failure, so S_OK below proves that the handler ran and stored its result.
    HRESULT EndResult = E_UNEXPECTED;
    TestSource::Stream* Stream = m_Source->GetStream();
    // The handler stores the result and the event before it signals. The test reads both only
    // after the wait, so the signal orders the accesses between the two threads.
    Callback->SetHandler([&](MF::AsyncCallback*, IMFAsyncResult* Result) {
        EndResult = Stream->EndGetEvent(Result, Event.put());
        Received.SetEvent();
    });
    // The read is begun while the queue is still empty; the event queued next is what completes
    // it.
    ASSERT_EQ(Stream->BeginGetEvent(Callback.get(), nullptr), S_OK);
    ASSERT_EQ(Stream->QueueEvent(MEStreamStarted, GUID_NULL, S_OK, nullptr), S_OK);
    // The limit of ten seconds turns a callback that does not come into a failure instead of a
    // hang.
    ASSERT_EQ(WaitForSingleObject(Received.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(EndResult, S_OK);
    ASSERT_TRUE(Event);
    MediaEventType Type = 0;
    EXPECT_HRESULT_SUCCEEDED(Event->GetType(&Type));
    EXPECT_EQ(Type, static_cast<MediaEventType>(MEStreamStarted));
}

TEST_F(EventGeneratorTest, EveryMethodAnswersShutdownOnceTheSourceIsShutDown)
{
    MarkShutdown();
    ExpectShutdownEverywhere(m_Source.get(), "source");
    // The stream shares its source's state: its own queue is still open.
    ExpectShutdownEverywhere(m_Source->GetStream(), "stream of a shut-down source");
    ASSERT_TRUE(m_Source->GetStream()->EventQueue());
}

TEST_F(EventGeneratorTest, ShutDownOrDroppedQueueAnswersShutdown)
{
    m_Source->ShutdownOwnQueue();
    ExpectShutdownEverywhere(m_Source.get(), "queue shut down");
    m_Source->DropOwnQueue();
    ExpectShutdownEverywhere(m_Source.get(), "queue dropped");
    // The internal form does nothing once the queue is gone, and ignores a shut-down queue.
    EXPECT_NO_THROW(m_Source->QueueEvent(MEError, E_FAIL, nullptr));
    // The two halves of the comment above: the source's queue is already dropped, and the stream
    // is now shut down before the same internal call.
    m_Source->GetStream()->Shutdown();
    EXPECT_NO_THROW(m_Source->GetStream()->QueueEvent(MEError, E_FAIL, nullptr));
}

// QueueEvent traces first, under its owner's tag, whether or not the owner has been shut down.
TEST_F(EventGeneratorTest, QueueEventTracesBeforeItsShutdownCheck)
{
    struct Case
    {
        const char* Name;
        bool ShutDown;
        bool OnStream;
        MediaEventType Type;
        const wchar_t* TypeText;
        HRESULT Expected;
    };
    // 1000 has no name in the table and is therefore printed in hexadecimal, 0x3E8. Expected is
    // the return value of QueueEvent, not the E_FAIL passed as the event's status.
    const Case Cases[] = {
        { "usable source", false, false, MESourceStarted, L"MESourceStarted", S_OK },
        { "usable stream, unnamed type", false, true, 1000, L"0x3E8", S_OK },
        { "shut-down source", true, false, MEError, L"MEError", MF_E_SHUTDOWN },
        { "stream of a shut-down source", true, true, MEMediaSample, L"MEMediaSample", MF_E_SHUTDOWN },
    };
    for(const Case& Item : Cases)
    {
        // Each case needs its own source: a shutdown is not undone, and a second one on the same
        // state throws.
        auto Source = MakeComObject<TestSource>();
        if(Item.ShutDown)
        {
            ExclusiveLockGuard Guard(Source->DataLock());
            Source->MF::ShutdownAware::Shutdown();
        }
        // The cast gives both branches a common type; the pointer to the source then converts to
        // the interface by itself.
        IMFMediaEventGenerator* Generator = Item.OnStream ? static_cast<IMFMediaEventGenerator*>(Source->GetStream()) : Source.get();
        // Asked of the object itself, since an interface pointer can differ from the address of
        // the object that implements it.
        void* Address = Item.OnStream ? Source->GetStream()->TraceAddress() : Source->TraceAddress();
        PROPVARIANT Value {};
        // Created after the source and its shutdown, so the capture sees the QueueEvent call
        // alone.
        DebugOutputCapture Capture;
        EXPECT_EQ(Generator->QueueEvent(Item.Type, SomeExtendedType, E_FAIL, &Value), Item.Expected) << Item.Name;
        const auto Lines = Capture.Lines();
        ASSERT_EQ(Lines.size(), 1u) << Item.Name;
        // The tag spells out the template arguments with their class or struct keyword, so
        // renaming TestSource or its Stream changes these texts.
        EXPECT_EQ(TraceTag(Lines[0]), Item.OnStream ? L"MF::MediaEventGeneratorT<class TestSource::Stream,struct MF::MediaPrimitiveTraits>::QueueEvent"
                                                    : L"MF::MediaEventGeneratorT<class TestSource,struct MF::MediaPrimitiveTraits>::QueueEvent")
            << Item.Name;
        // The trace shows the address of the value, not its content, so the same variable must be
        // used for the call and for the expected text.
        EXPECT_EQ(TraceMessage(Lines[0]), L"this " + PointerText(Address) + L", Type " + Item.TypeText +
                                              L", ExtendedType {6B70DD2D-BD33-417F-91DC-DE72E314BB39}, Status 0x80004005, Value " + PointerText(&Value) + L"\n")
            << Item.Name;
    }
}

TEST_F(EventGeneratorTest, ShutdownStateTracesAndThrows)
{
    // Through this reference, Shutdown means the base's throwing version; on TestSource the name
    // refers to the COM method, which returns an HRESULT.
    auto& State = static_cast<MF::ShutdownAware&>(*m_Source);
    {
        DebugOutputCapture Capture;
        FailureReportCapture Reports;
        EXPECT_NO_THROW(State.ThrowIfShutdown());
        EXPECT_FALSE(State.IsShutdown());
        EXPECT_TRUE(Capture.Lines().empty());
        EXPECT_TRUE(Reports.Reports().empty());
    }
    // The first shutdown succeeds silently and leaves the state set for all the cases below.
    EXPECT_NO_THROW(State.Shutdown());
    EXPECT_TRUE(State.IsShutdown());
    EXPECT_EQ(State.ShutdownState(), MF_E_SHUTDOWN);

    struct Case
    {
        const char* Name;
        std::function<void()> Call;
        const wchar_t* Tag;
    };
    // The order of the cases does not matter, because neither call changes the state.
    // ThrowIfShutdown traces under the tag NotShutdownNeeded, not under its own name.
    const Case Cases[] = {
        { "ThrowIfShutdown", [&] { State.ThrowIfShutdown(); }, L"MF::ShutdownAwareT<class TestSource>::NotShutdownNeeded" },
        { "second Shutdown", [&] { State.Shutdown(); }, L"MF::ShutdownAwareT<class TestSource>::Shutdown" },
    };
    for(const Case& Item : Cases)
    {
        DebugOutputCapture Capture;
        try
        {
            Item.Call();
            // Not fatal, so the remaining checks and cases still run.
            ADD_FAILURE() << Item.Name << ": no exception";
        }
        catch(const HresultError& Error)
        {
            EXPECT_EQ(Error.code(), MF_E_SHUTDOWN) << Item.Name;
        }
        const auto Lines = Capture.Lines();
        ASSERT_EQ(Lines.size(), 1u) << Item.Name;
        EXPECT_EQ(TraceTag(Lines[0]), Item.Tag);
        // The state is itself the checked HRESULT: its value, MF_E_SHUTDOWN, is printed as
        // 0xC00D3E85 and its member name as the expression.
        EXPECT_EQ(TraceMessage(Lines[0]), L"Exception, 0xC00D3E85, expression m_ShutdownState\n");
        EXPECT_EQ(State.ShutdownState(), MF_E_SHUTDOWN) << Item.Name;
    }
    // The owner's COM method returns what was thrown.
    EXPECT_EQ(m_Source->Shutdown(), MF_E_SHUTDOWN);
}
