// The media source as the frame server sees it: created through CoCreateInstance of the
// registered DLL, driven through its COM interfaces on the real platform.

#include "PlatformFixture.h"
#include "Common/Compat.h"
#include "Common/ComPtr.h"
#include "DebugOutput.h"
#include "MediaSourceClient.h"
#include "SensorProfileInspection.h"

#include <gtest/gtest.h>

#include <functional>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <uuids.h>

#include <atomic>
#include <chrono>
#include <cfloat>
#include <cstring>
#include <thread>
#include <vector>

using namespace MediaSourceClient;

namespace
{
    // The attribute test reads this key with a default of 0 and expects 4, so a source that lacks
    // the key fails the same comparison as one with a wrong count.
    const GUID ResourceSetCountKey = GUID_FROM_TEXT("03C40F88-001D-4FC8-86EC-3EC6AD64E329");
    // The IKsControl calls answer HRESULTs, so the Win32 code has to be wrapped before it can be
    // compared: ERROR_SET_NOT_FOUND is 1170 (0x492), which becomes 0x80070492.
    constexpr HRESULT SetNotFound = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);

    // Gives each test a newly created source, shut down and released afterwards, so no test sees
    // the events, rate, clock or state that another one left. The tests use m_Source directly and
    // may shut it down or release it themselves.
    class MediaSourceTest : public PlatformFixture
    {
    protected:
        // GoogleTest skips the test body when an ASSERT fails here but still calls TearDown, which
        // is why TearDown copes with an empty m_Source.
        void SetUp() override
        {
            // An ASSERT that fails in the base SetUp returns from that function alone. The macro
            // makes this one return as well, so no source is created on a platform that did not
            // come up.
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            // The clock is read directly before and directly after the creation, so a time the
            // source takes while it is being made must lie between the two values.
            // ReportsItsLiveTimeOriginFromItsCreation depends on nothing slipping in between.
            m_CreatedBefore = MFGetSystemTime();
            ASSERT_EQ(CoCreateInstance(MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFMediaSourceEx), m_Source.put_void()), S_OK);
            m_CreatedAfter = MFGetSystemTime();
            ASSERT_TRUE(m_Source);
        }

        void TearDown() override
        {
            // The pointer is empty when the creation failed or the test released the source
            // itself. The result is not checked because several tests have already shut the source
            // down, and a second Shutdown answers MF_E_SHUTDOWN.
            if(m_Source)
                m_Source->Shutdown();
            // Released by hand before the base class tears down. Left alone, the member would keep
            // its reference until the fixture is destroyed, which is after TearDown.
            m_Source = nullptr;
            PlatformFixture::TearDown();
        }

        // Uses EXPECT because a GoogleTest ASSERT returns without a value and cannot stand in a
        // function that returns one. A failure is therefore recorded, and the caller goes on with
        // the pointer it gets.
        ComPtr<IMFPresentationDescriptor> Descriptor()
        {
            ComPtr<IMFPresentationDescriptor> Result;
            EXPECT_EQ(m_Source->CreatePresentationDescriptor(Result.put()), S_OK);
            return Result;
        }

        // Starts and returns the stream from MENewStream, with both queues drained.
        ComPtr<IMFMediaStream> StartFirst(IMFPresentationDescriptor* PresentationDescriptor)
        {
            PROPVARIANT Start = EmptyPosition();
            // GUID_NULL selects the platform's default time format of 100 ns units, and a VT_EMPTY
            // position asks for a start from the current position. The MESourceStarted and
            // MEStreamStarted events are then expected to carry VT_EMPTY too.
            EXPECT_EQ(m_Source->Start(PresentationDescriptor, &GUID_NULL, &Start), S_OK);
            std::vector<ReceivedEvent> Events;
            // The stream is announced with MENewStream here, while the later starts in these tests
            // give MEUpdatedStream. The helper therefore fits only the first start of a source,
            // and only with the stream selected.
            ExpectOnlyEvents(m_Source.get(), { { MENewStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_EMPTY, 0 } }, &Events);
            ComPtr<IMFMediaStream> Stream;
            // ExpectOnlyEvents returns early after a fatal failure of its own, without ending this
            // function, so Events may be empty or hold an event without an object.
            if(!Events.empty() && Events[0].Object)
                Stream = Events[0].Object.as<IMFMediaStream>();
            EXPECT_TRUE(Stream);
            // Source and stream have separate event queues. Both are emptied here, so that a
            // caller's next ExpectOnlyEvents does not trip over events left from this start.
            if(Stream)
                ExpectOnlyEvents(Stream.get(), { { MEStreamStarted, S_OK, VT_EMPTY, 0 } });
            return Stream;
        }

        ComPtr<IMFMediaSourceEx> m_Source;
        LONGLONG m_CreatedBefore = 0;  // CoCreateInstance of m_Source ran between these
        LONGLONG m_CreatedAfter = 0;
    };

    // The state table: first start, later starts at a position, pause, stop, and start again.
    TEST_F(MediaSourceTest, ControlRequestsQueueTheirEventsInOrder)
    {
        auto PresentationDescriptor = Descriptor();
        ComPtr<IMFMediaStream> Stream = StartFirst(PresentationDescriptor.get());
        ASSERT_TRUE(Stream);

        ComPtr<IMFMediaSource> StreamSource;
        ASSERT_EQ(Stream->GetMediaSource(StreamSource.put()), S_OK);
        // Pointers to different interfaces of one COM object may differ, but its IUnknown pointer
        // is the same each time. Identity is therefore compared through IUnknown, here and in the
        // other tests.
        EXPECT_EQ(StreamSource.as<IUnknown>().get(), m_Source.as<IUnknown>().get());

        // 20'000'000 units of 100 ns are 2 seconds. This start also passes a null time format,
        // which has to be accepted just as GUID_NULL is.
        PROPVARIANT Start = Position(20'000'000);
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), nullptr, &Start), S_OK);
        std::vector<ReceivedEvent> Events;
        // A start at an explicit position reports that position back as VT_I8, on the source and
        // on the stream. In the VT_EMPTY rows the 0 is not compared, since ExpectEvents looks at
        // Position only for VT_I8.
        ExpectOnlyEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_I8, 20'000'000 } }, &Events);
        ASSERT_FALSE(Events.empty());
        // The update has to name the very stream that the first start handed out, because clients
        // go on using the pointer they hold.
        EXPECT_EQ(Events[0].Object.as<IUnknown>().get(), Stream.as<IUnknown>().get());
        ExpectOnlyEvents(Stream.get(), { { MEStreamStarted, S_OK, VT_I8, 20'000'000 } });

        ASSERT_EQ(m_Source->Pause(), S_OK);
        // The two queues are read one after the other, so these lines check what each queue holds
        // and in which order, not whether the stream's event came before the source's.
        ExpectOnlyEvents(Stream.get(), { { MEStreamPaused, S_OK, VT_EMPTY, 0 } });
        ExpectOnlyEvents(m_Source.get(), { { MESourcePaused, S_OK, VT_EMPTY, 0 } });

        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(Stream.get(), { { MEStreamStopped, S_OK, VT_EMPTY, 0 } });
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
        // The stopped stream refuses in the call itself, so the client learns of it from the
        // return value and need not wait for an event.
        EXPECT_EQ(Stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);

        // The stop released the serial work queue; this start runs on a new one.
        Start = EmptyPosition();
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_EMPTY, 0 } });
        ExpectOnlyEvents(Stream.get(), { { MEStreamStarted, S_OK, VT_EMPTY, 0 } });
    }

    // The stream is deselected before the first start, so the source never brings one out. The
    // start fails, yet pause and stop are still carried out afterwards and report on the source's
    // queue.
    TEST_F(MediaSourceTest, PauseAndStopBeforeAnyStreamIsPreparedReachOnlyTheSource)
    {
        auto PresentationDescriptor = Descriptor();
        ASSERT_EQ(PresentationDescriptor->DeselectStream(0), S_OK);
        // Capturing begins before Start because the line looked for is traced while the start is
        // carried out.
        DebugOutputCapture Capture;
        PROPVARIANT Start = EmptyPosition();
        // Start checks its arguments and returns S_OK here; the missing selection shows up later,
        // as the status of the MESourceStarted event. A client that looks at the return value
        // alone would take this start for a success.
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourceStarted, static_cast<HRESULT>(0x80FF0724), VT_EMPTY, 0 } });
        // The lines are read after the event has been waited for, since the failing step runs
        // apart from the Start call. One line is expected, so a step that ran or traced twice
        // would fail the test.
        const auto Lines = Capture.LinesContaining(L"VideoMediaSource::StartInvoke");
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(TraceMessage(Lines[0]), L"Exception, 0x80FF0724, expression Select\n");

        // The failed start still counts as a start for this check: Pause is accepted here, whereas
        // a source that was never started refuses it with MF_E_INVALID_STATE_TRANSITION.
        ASSERT_EQ(m_Source->Pause(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourcePaused, S_OK, VT_EMPTY, 0 } });
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
    }

    // A source never started, or stopped, has nothing to pause: Pause is refused at once with
    // no event; a stop before any start is carried out like any other.
    TEST_F(MediaSourceTest, PauseIsRefusedUntilStartedAndAStopBeforeAnyStartIsCarriedOut)
    {
        EXPECT_EQ(m_Source->Pause(), MF_E_INVALID_STATE_TRANSITION);
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
        EXPECT_EQ(m_Source->Pause(), MF_E_INVALID_STATE_TRANSITION);
        // With an empty list ExpectOnlyEvents just watches the queue for its quiet time of 100 ms.
        // That is how a refused call is shown to have queued nothing.
        ExpectOnlyEvents(m_Source.get(), {});

        auto PresentationDescriptor = Descriptor();
        // StartFirst still applies after the stop above: that stop made no stream, so this start
        // is the one that announces it with MENewStream.
        ComPtr<IMFMediaStream> Stream = StartFirst(PresentationDescriptor.get());
        ASSERT_TRUE(Stream);
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(Stream.get(), { { MEStreamStopped, S_OK, VT_EMPTY, 0 } });
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
        EXPECT_EQ(m_Source->Pause(), MF_E_INVALID_STATE_TRANSITION);
        ExpectOnlyEvents(m_Source.get(), {});
        EXPECT_EQ(Stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE) << "a refused pause left the stream serving";
    }

    // The frame server puts the camera's symbolic link into the activation attributes: the
    // source takes it at ActivateObject and traces it; a link longer than a device path can be is
    // not taken.
    TEST_F(MediaSourceTest, ActivationTakesTheCamerasSymbolicLink)
    {
        const std::wstring Link = LR"(\\?\SWD#VCAMDEVAPI#{0F3D1B52-8C41-4E2A-9B7D-6A5C4E3F2D10}#{E5323777-F976-4F5B-9B55-B94699C46E44}\GLOBAL)";
        auto Activate = m_Source.as<IMFActivate>();
        ASSERT_EQ(Activate->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, Link.c_str()), S_OK);
        DebugOutputCapture Capture;
        ComPtr<IMFMediaSource> Activated;
        ASSERT_EQ(Activate->ActivateObject(__uuidof(IMFMediaSource), Activated.put_void()), S_OK);
        const auto Lines = Capture.LinesContaining(L"SymbolicLink ");
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(TraceTag(Lines[0]), L"VideoMediaSource::ActivateObject");
        // The message has other text before the link, so only its end is compared. The newline is
        // part of the comparison, which shows that the link was traced whole and with nothing
        // after it.
        EXPECT_TRUE(TraceMessage(Lines[0]).ends_with(L", SymbolicLink " + Link + L"\n")) << TraceMessage(Lines[0]);

        // Without this the line of the first activation would still be in the capture, and the
        // check for no "SymbolicLink " line would fail.
        Capture.Clear();
        const std::wstring Overlong(1025, L'x');
        ASSERT_EQ(Activate->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, Overlong.c_str()), S_OK);
        // The overlong link does not fail the activation; only the trace tells the two cases
        // apart. The refusal writes "symbolic link" as two words, so it does not match the search
        // for "SymbolicLink ".
        ASSERT_EQ(Activate->ActivateObject(__uuidof(IMFMediaSource), Activated.put_void()), S_OK);
        EXPECT_TRUE(Capture.LinesContaining(L"SymbolicLink ").empty());
        EXPECT_EQ(Capture.LinesContaining(L"a symbolic link of 1025 characters is not taken").size(), 1u);
    }

    // The selection is read from the descriptor given to each Start, so a stream that ran before
    // can be left out of a later start. That start fails on the source's queue and the existing
    // stream hears nothing.
    TEST_F(MediaSourceTest, DeselectedStreamFailsALaterStartWithoutStreamEvents)
    {
        auto PresentationDescriptor = Descriptor();
        ComPtr<IMFMediaStream> Stream = StartFirst(PresentationDescriptor.get());
        ASSERT_TRUE(Stream);
        ASSERT_EQ(PresentationDescriptor->DeselectStream(0), S_OK);
        PROPVARIANT Start = Position(0);
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        // The request carried a VT_I8 position of 0, but the event of a failed start carries no
        // position, so VT_EMPTY is expected.
        ExpectOnlyEvents(m_Source.get(), { { MESourceStarted, static_cast<HRESULT>(0x80FF0724), VT_EMPTY, 0 } });
        ExpectOnlyEvents(Stream.get(), {});
    }

    // These errors come back from Start itself, unlike the deselected stream, whose failure
    // arrives as an event. A refused call must leave neither an event nor a changed state behind.
    TEST_F(MediaSourceTest, StartRefusesBadArgumentsBeforeQueueingAnything)
    {
        auto PresentationDescriptor = Descriptor();
        PROPVARIANT Empty = EmptyPosition();
        PROPVARIANT Seconds;
        PropVariantInit(&Seconds);
        // A position of 1.0 as a double is a valid PROPVARIANT, but the source takes VT_EMPTY and
        // VT_I8 positions in these tests and refuses this kind as a time format it does not
        // support.
        Seconds.vt = VT_R8;
        Seconds.dblVal = 1.0;
        const GUID OtherFormat = GUID_FROM_TEXT("C7F4E0A4-51E0-4E29-9F4B-2A2B7E1C2D11");
        struct Case
        {
            const char* Name;
            IMFPresentationDescriptor* PresentationDescriptor;
            const GUID* TimeFormat;
            const PROPVARIANT* StartPosition;
            HRESULT Expected;
        };
        // Each row has a single bad argument and is otherwise a valid request, so the expected
        // code can be traced to that argument.
        const Case Cases[] {
            { "no descriptor", nullptr, &GUID_NULL, &Empty, E_INVALIDARG },
            { "no position", PresentationDescriptor.get(), &GUID_NULL, nullptr, E_INVALIDARG },
            { "time format", PresentationDescriptor.get(), &OtherFormat, &Empty, MF_E_UNSUPPORTED_TIME_FORMAT },
            { "VT_R8 position", PresentationDescriptor.get(), &GUID_NULL, &Seconds, MF_E_UNSUPPORTED_TIME_FORMAT },
        };
        for(const Case& Item : Cases)
            EXPECT_EQ(m_Source->Start(Item.PresentationDescriptor, Item.TimeFormat, Item.StartPosition), Item.Expected) << Item.Name;
        // One check after the loop covers all four calls, since an event queued by any of them
        // would still be waiting here.
        ExpectOnlyEvents(m_Source.get(), {});
        DWORD Characteristics = 0;
        ASSERT_EQ(m_Source->GetCharacteristics(&Characteristics), S_OK);
        EXPECT_EQ(Characteristics, 0x81u);
    }

    // The source takes the duration from the descriptor of each start rather than from its own
    // data, so whether it can seek changes from start to start.
    TEST_F(MediaSourceTest, DurationOfTheStartedDescriptorMakesTheSourceSeekable)
    {
        DWORD Characteristics = 0;
        ASSERT_EQ(m_Source->GetCharacteristics(&Characteristics), S_OK);
        EXPECT_EQ(Characteristics, 0x81u);
        EXPECT_EQ(m_Source->GetCharacteristics(nullptr), E_POINTER);

        auto PresentationDescriptor = Descriptor();
        // 20'000'000 units of 100 ns make a duration of 2 seconds. It is set on the client's
        // descriptor before the start, which is when the source looks for it.
        ASSERT_EQ(PresentationDescriptor->SetUINT64(MF_PD_DURATION, 20'000'000), S_OK);
        ComPtr<IMFMediaStream> Stream = StartFirst(PresentationDescriptor.get());
        ASSERT_EQ(m_Source->GetCharacteristics(&Characteristics), S_OK);
        // Compared with 0x81 only bit 0x2 is added, the flag for seeking: 0x81 | 0x02 = 0x83. The
        // other flags must stay as they were.
        EXPECT_EQ(Characteristics, 0x83u);

        // A start without a duration clears it again.
        ASSERT_EQ(PresentationDescriptor->DeleteItem(MF_PD_DURATION), S_OK);
        PROPVARIANT Start = EmptyPosition();
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_EMPTY, 0 } });
        ASSERT_EQ(m_Source->GetCharacteristics(&Characteristics), S_OK);
        EXPECT_EQ(Characteristics, 0x81u);
    }

    // Checks what a client finds before it changes anything. The other tests build on it: they
    // start with this descriptor as it is and expect samples of 1280x720 ARGB32 at 25 frames per
    // second.
    TEST_F(MediaSourceTest, DescriptorOffersTheDefaultFormatOnACaptureStream)
    {
        auto PresentationDescriptor = Descriptor();
        DWORD Count = 0;
        ASSERT_EQ(PresentationDescriptor->GetStreamDescriptorCount(&Count), S_OK);
        ASSERT_EQ(Count, 1u);
        BOOL Selected = FALSE;
        ComPtr<IMFStreamDescriptor> StreamDescriptor;
        ASSERT_EQ(PresentationDescriptor->GetStreamDescriptorByIndex(0, &Selected, StreamDescriptor.put()), S_OK);
        // The stream is selected from the outset, which is why StartFirst can pass the descriptor
        // on without selecting a stream first.
        EXPECT_TRUE(Selected);
        GUID Category = GUID_NULL;
        EXPECT_EQ(StreamDescriptor->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &Category), S_OK);
        EXPECT_EQ(Category, PIN_CATEGORY_CAPTURE);
        // The helper returns the given default when the attribute is missing. With 0 as the
        // default, a missing attribute cannot pass for the expected 1.
        EXPECT_EQ(MFGetAttributeUINT32(StreamDescriptor.get(), MF_DEVICESTREAM_FRAMESERVER_SHARED, 0), 1u);
        EXPECT_EQ(MFGetAttributeUINT32(StreamDescriptor.get(), MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0), 1u);

        ComPtr<IMFMediaTypeHandler> Handler;
        ASSERT_EQ(StreamDescriptor->GetMediaTypeHandler(Handler.put()), S_OK);
        ComPtr<IMFMediaType> MediaType;
        ASSERT_EQ(Handler->GetCurrentMediaType(MediaType.put()), S_OK);
        UINT32 Width = 0, Height = 0, Numerator = 0, Denominator = 0;
        // Frame size and frame rate are each stored as one 64-bit attribute holding two 32-bit
        // halves; the helpers take them apart into width and height, numerator and denominator.
        ASSERT_EQ(MFGetAttributeSize(MediaType.get(), MF_MT_FRAME_SIZE, &Width, &Height), S_OK);
        EXPECT_EQ(Width, 1280u);
        EXPECT_EQ(Height, 720u);
        ASSERT_EQ(MFGetAttributeRatio(MediaType.get(), MF_MT_FRAME_RATE, &Numerator, &Denominator), S_OK);
        EXPECT_EQ(Numerator, 25u);
        EXPECT_EQ(Denominator, 1u);
        GUID Subtype = GUID_NULL;
        ASSERT_EQ(MediaType->GetGUID(MF_MT_SUBTYPE, &Subtype), S_OK);
        EXPECT_EQ(Subtype, MFVideoFormat_ARGB32);
    }

    // The live time origin is reported for clients that measure pacing: the system time taken
    // while the source was made.
    TEST_F(MediaSourceTest, ReportsItsLiveTimeOriginFromItsCreation)
    {
        constexpr GUID LiveTimeOriginKey = GUID_FROM_TEXT("B3A7E5C2-5D61-4F0B-9C2E-7A4D18F6E093");
        ComPtr<IMFAttributes> Attributes;
        ASSERT_EQ(m_Source->GetSourceAttributes(Attributes.put()), S_OK);
        UINT64 Origin = 0;
        ASSERT_EQ(Attributes->GetUINT64(LiveTimeOriginKey, &Origin), S_OK);
        // The attribute is stored unsigned while the system time is signed, so it is cast before
        // the comparison. Together the two checks confine the origin to the time CoCreateInstance
        // took.
        EXPECT_GE(static_cast<LONGLONG>(Origin), m_CreatedBefore);
        EXPECT_LE(static_cast<LONGLONG>(Origin), m_CreatedAfter);
    }

    TEST_F(MediaSourceTest, AttributesCarryTheDeviceConfigurationAndSensorProfiles)
    {
        ComPtr<IMFAttributes> Attributes;
        ASSERT_EQ(m_Source->GetSourceAttributes(Attributes.put()), S_OK);
        GUID SourceType = GUID_NULL;
        EXPECT_EQ(Attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &SourceType), S_OK);
        EXPECT_EQ(SourceType, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
        wchar_t Text[64] {};
        EXPECT_EQ(Attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, Text, 64, nullptr), S_OK);
        EXPECT_STREQ(Text, L"MyVirtualCamera");
        EXPECT_EQ(Attributes->GetString(MF_VIRTUALCAMERA_CONFIGURATION_APP_PACKAGE_FAMILY_NAME, Text, 64, nullptr), S_OK);
        EXPECT_STREQ(Text, L"MyPackageFamilyName");
        EXPECT_EQ(MFGetAttributeUINT32(Attributes.get(), ResourceSetCountKey, 0), 4u);
        // The expected stream ID is 0, so the default has to be something else: a missing
        // attribute would read as 7 and fail.
        EXPECT_EQ(MFGetAttributeUINT32(Attributes.get(), MF_DEVICESTREAM_STREAM_ID, 7), 0u);

        ComPtr<IMFSensorProfileCollection> Collection;
        ASSERT_EQ(Attributes->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, __uuidof(IMFSensorProfileCollection), Collection.put_void()), S_OK);
        // The count is asserted before the loop, which runs over a fixed two entries and takes the
        // profiles in this order.
        ASSERT_EQ(Collection->GetProfileCount(), 2u);
        struct Expected
        {
            GUID Type;
            const wchar_t* Filter;
        };
        const Expected Profiles[] {
            { KSCAMERAPROFILE_Legacy, L"((RES==;FRT<=30,1;SUT==))" },
            { KSCAMERAPROFILE_HighFrameRate, L"((RES==;FRT>=60,1;SUT==))" },
        };
        for(DWORD Index = 0; Index < 2; ++Index)
        {
            ComPtr<IMFSensorProfile> Profile;
            ASSERT_EQ(Collection->GetProfile(Index, Profile.put()), S_OK);
            SENSORPROFILEID Id {};
            ASSERT_EQ(Profile->GetProfileId(&Id), S_OK);
            EXPECT_EQ(Id.Type, Profiles[Index].Type) << Index;
            EXPECT_EQ(Id.Index, 0u);
            LPWSTR Filter = nullptr;
            ASSERT_EQ(Profile.as<ISensorProfileInspection>()->GetProfileFilter(0, &Filter), S_OK);
            // This is an EXPECT so that a mismatch still reaches CoTaskMemFree: the filter string
            // belongs to the caller once GetProfileFilter has succeeded.
            EXPECT_STREQ(Filter, Profiles[Index].Filter);
            CoTaskMemFree(Filter);
        }
    }

    // Source and stream attributes are one store, so what a client writes through one is seen
    // through the other. Code that sets a stream attribute changes the source's attributes as
    // well.
    TEST_F(MediaSourceTest, SourceAndStreamShareOneAttributeStore)
    {
        ComPtr<IMFAttributes> SourceAttributes, StreamAttributes;
        ASSERT_EQ(m_Source->GetSourceAttributes(SourceAttributes.put()), S_OK);
        ASSERT_EQ(m_Source->GetStreamAttributes(0, StreamAttributes.put()), S_OK);
        // Both pointers have the same interface type and come from the same source, so comparing
        // the raw pointers is the stricter check here: not just equal content, but the same
        // interface of the same object.
        EXPECT_EQ(SourceAttributes.get(), StreamAttributes.get());
        EXPECT_EQ(SourceAttributes.get(), m_Source.as<IMFAttributes>().get());
        const GUID Key = GUID_FROM_TEXT("5E2B7C1D-0A3F-4C6E-8B9D-1F2E3D4C5B6A");
        DebugOutputCapture Capture;
        ASSERT_EQ(StreamAttributes->SetUINT32(Key, 42), S_OK);
        EXPECT_EQ(MFGetAttributeUINT32(m_Source.as<IMFAttributes>().get(), Key, 0), 42u);
        const auto Lines = Capture.LinesContaining(L"VideoMediaSource::SetUINT32");
        ASSERT_EQ(Lines.size(), 1u);
        // The text searched for starts at the comma and ends with the newline, so the key has to
        // be the last thing in the message.
        EXPECT_NE(TraceMessage(Lines[0]).find(L", Key {5E2B7C1D-0A3F-4C6E-8B9D-1F2E3D4C5B6A}\n"), std::wstring::npos);

        ComPtr<IMFAttributes> Other;
        // Stream 0 is the only one the source has, so 1 is the smallest number that must be
        // refused.
        EXPECT_EQ(m_Source->GetStreamAttributes(1, Other.put()), MF_E_INVALIDSTREAMNUMBER);
        EXPECT_EQ(m_Source->GetSourceAttributes(nullptr), E_POINTER);
    }

    // Activation creates no second object: the activation object and the source are one. A client
    // that activates it therefore gets the state, attributes and event queue it already had.
    TEST_F(MediaSourceTest, ActivationHandsOutTheSourceItself)
    {
        auto Activate = m_Source.as<IMFActivate>();
        ComPtr<IMFMediaSource> Activated;
        ASSERT_EQ(Activate->ActivateObject(__uuidof(IMFMediaSource), Activated.put_void()), S_OK);
        EXPECT_EQ(Activated.as<IUnknown>().get(), m_Source.as<IUnknown>().get());
        // The caller shuts the source down itself, as frame-server sources require.
        EXPECT_EQ(Activate->ShutdownObject(), E_NOTIMPL);
        EXPECT_EQ(Activate->DetachObject(), E_NOTIMPL);
        ComPtr<IMFAttributes> Attributes;
        EXPECT_EQ(m_Source->GetSourceAttributes(Attributes.put()), S_OK);

        // Exactly the listed interfaces.
        const IID Answered[] { __uuidof(IMFActivate), __uuidof(IMFAttributes), __uuidof(IMFMediaEventGenerator), __uuidof(IMFMediaSourceEx),
                               __uuidof(IMFMediaSource), __uuidof(IMFClockConsumer), __uuidof(IMFClockStateSink), __uuidof(IMFGetService),
                               __uuidof(IMFRateSupport), __uuidof(IMFRateControl), __uuidof(IMFSampleAllocatorControl), __uuidof(IKsControl) };
        const ComPtr<IUnknown> Identity = m_Source.as<IUnknown>();
        for(const IID& Interface : Answered)
        {
            ComPtr<IUnknown> Object;
            ASSERT_EQ(m_Source->QueryInterface(Interface, Object.put_void()), S_OK);
            ASSERT_TRUE(Object);
            EXPECT_EQ(Object.as<IUnknown>().get(), Identity.get()) << "every interface leads back to the one object";
        }

        // An aliased interface comes back as the pointer of the interface it is answered through,
        // and a call through it lands in that interface's own method.
        auto Pointer = [&](const IID& Interface) {
            void* Object = nullptr;
            EXPECT_EQ(m_Source->QueryInterface(Interface, &Object), S_OK);
            if(Object)
                static_cast<IUnknown*>(Object)->Release(); // the source keeps the object alive
            return Object;
        };
        EXPECT_EQ(Pointer(__uuidof(IMFAttributes)), Pointer(__uuidof(IMFActivate)));
        EXPECT_EQ(Pointer(__uuidof(IMFMediaSource)), Pointer(__uuidof(IMFMediaSourceEx)));
        // IMFMediaSourceEx derives from IMFMediaSource, which derives from IMFMediaEventGenerator,
        // so one pointer can serve all three. In the same way IMFActivate derives from
        // IMFAttributes.
        EXPECT_EQ(Pointer(__uuidof(IMFMediaEventGenerator)), Pointer(__uuidof(IMFMediaSourceEx)));
        UINT32 Count = 0;
        EXPECT_EQ(static_cast<IMFAttributes*>(Pointer(__uuidof(IMFAttributes)))->GetCount(&Count), S_OK);
        EXPECT_GE(Count, 9u) << "the factory's eight attributes and the resource set count";
        DWORD Characteristics = 0;
        EXPECT_EQ(static_cast<IMFMediaSource*>(Pointer(__uuidof(IMFMediaSource)))->GetCharacteristics(&Characteristics), S_OK);
        EXPECT_EQ(Characteristics, 0x81u);
        ComPtr<IMFMediaEvent> Event;
        // The cast is only right if the pointer really leads to a table that begins with the event
        // generator's methods. The specific answer for an empty queue shows that the call arrived
        // in GetEvent.
        EXPECT_EQ(static_cast<IMFMediaEventGenerator*>(Pointer(__uuidof(IMFMediaEventGenerator)))->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()),
                  MF_E_NO_EVENTS_AVAILABLE);
        ComPtr<IUnknown> Missing;
        // IMFMediaStream belongs to the stream object. Answering it on the source would confuse
        // clients that tell the two apart by their interfaces.
        EXPECT_EQ(m_Source->QueryInterface(__uuidof(IMFMediaStream), Missing.put_void()), E_NOINTERFACE);
    }

    // The service decides which interfaces are handed out. The source does implement
    // IMFMediaSource, but asking for it through the rate service must fail, as the third row
    // shows.
    TEST_F(MediaSourceTest, GetServiceAnswersTheSourceAndRateServicesOnly)
    {
        auto Service = m_Source.as<IMFGetService>();
        struct Case
        {
            const char* Name;
            GUID ServiceIdentifier;
            IID InterfaceIdentifier;
            HRESULT Expected;
        };
        const Case Cases[] {
            { "rate support", MF_RATE_CONTROL_SERVICE, __uuidof(IMFRateSupport), S_OK },
            { "rate control", MF_RATE_CONTROL_SERVICE, __uuidof(IMFRateControl), S_OK },
            { "rate service as source", MF_RATE_CONTROL_SERVICE, __uuidof(IMFMediaSource), E_NOINTERFACE },
            { "source service", MF_MEDIASOURCE_SERVICE, __uuidof(IMFMediaSource), S_OK },
            { "quality", MF_QUALITY_SERVICES, __uuidof(IUnknown), MF_E_UNSUPPORTED_SERVICE },
        };
        for(const Case& Item : Cases)
        {
            ComPtr<IUnknown> Object;
            EXPECT_EQ(Service->GetService(Item.ServiceIdentifier, Item.InterfaceIdentifier, Object.put_void()), Item.Expected) << Item.Name;
            if(Item.Expected == S_OK)
            {
                EXPECT_EQ(Object.as<IUnknown>().get(), m_Source.as<IUnknown>().get()) << Item.Name;
            }
            else
            {
                // Object starts empty, so this shows that a refused request writes no pointer the
                // caller might use or release.
                EXPECT_FALSE(Object) << Item.Name;
            }
        }
    }

    TEST_F(MediaSourceTest, RatesFromZeroUpAreAcceptedAndAnnounced)
    {
        auto Support = m_Source.as<IMFRateSupport>();
        auto Control = m_Source.as<IMFRateControl>();
        // Starts at -1, which is not an expected answer, so the 0.0 checked below must have been
        // written by the call.
        float Rate = -1;
        EXPECT_EQ(Support->GetSlowestRate(MFRATE_FORWARD, FALSE, &Rate), S_OK);
        EXPECT_EQ(Rate, 0.0f);
        EXPECT_EQ(Support->GetFastestRate(MFRATE_FORWARD, FALSE, &Rate), S_OK);
        EXPECT_EQ(Rate, FLT_MAX);
        EXPECT_EQ(Support->GetSlowestRate(MFRATE_REVERSE, FALSE, &Rate), MF_E_REVERSE_UNSUPPORTED);
        EXPECT_EQ(Support->GetFastestRate(MFRATE_FORWARD, TRUE, &Rate), MF_E_THINNING_UNSUPPORTED);
        EXPECT_EQ(Support->GetFastestRate(MFRATE_FORWARD, FALSE, nullptr), E_POINTER);
        float Nearest = -1;
        EXPECT_EQ(Support->IsRateSupported(FALSE, 0.0f, &Nearest), S_OK);
        EXPECT_EQ(Nearest, 0.0f);
        // A negative rate is reported differently by the two interfaces: IsRateSupported answers
        // MF_E_UNSUPPORTED_RATE, while SetRate and the range queries name the reverse direction as
        // the reason.
        EXPECT_EQ(Support->IsRateSupported(FALSE, -1.0f, &Nearest), MF_E_UNSUPPORTED_RATE);
        EXPECT_EQ(Support->IsRateSupported(TRUE, 1.0f, nullptr), MF_E_THINNING_UNSUPPORTED);
        EXPECT_EQ(Control->SetRate(FALSE, -1.0f), MF_E_REVERSE_UNSUPPORTED);
        EXPECT_EQ(Control->SetRate(TRUE, 1.0f), MF_E_THINNING_UNSUPPORTED);

        ASSERT_EQ(Control->SetRate(FALSE, 2.5f), S_OK);
        std::vector<ReceivedEvent> Events;
        // Exactly one event is expected, so this also shows that the two refused SetRate calls
        // above announced nothing.
        ExpectOnlyEvents(m_Source.get(), { { MESourceRateChanged, S_OK, VT_R4, 0 } }, &Events);
        ASSERT_EQ(Events.size(), 1u);
        // ExpectedEvent has no field for a rate, so the value is compared here by hand. 2.5 has an
        // exact float representation, which makes plain equality sound.
        EXPECT_EQ(Events[0].Rate, 2.5f);
        BOOL Thin = TRUE;
        ASSERT_EQ(Control->GetRate(&Thin, &Rate), S_OK);
        EXPECT_FALSE(Thin);
        EXPECT_EQ(Rate, 2.5f);

        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        EXPECT_EQ(Control->SetRate(FALSE, 1.0f), MF_E_SHUTDOWN);
        // GetRate still answers after Shutdown, and it accepts a null pointer for the thinning
        // flag. The rate is still 2.5, so the refused SetRate above did not change it.
        ASSERT_EQ(Control->GetRate(nullptr, &Rate), S_OK);
        EXPECT_EQ(Rate, 2.5f);
    }

    // S_FALSE stands for a call that changes nothing: clearing a clock that is not there, or
    // setting the one already held. Were the second case not caught, the source would be
    // registered twice with the clock.
    TEST_F(MediaSourceTest, PresentationClockIsSetOnceAndDropped)
    {
        auto Consumer = m_Source.as<IMFClockConsumer>();
        ComPtr<IMFPresentationClock> Clock, Read;
        ASSERT_EQ(MFCreatePresentationClock(Clock.put()), S_OK);
        EXPECT_EQ(Consumer->GetPresentationClock(Read.put()), MF_E_NO_CLOCK);
        EXPECT_EQ(Consumer->SetPresentationClock(nullptr), S_FALSE);
        ASSERT_EQ(Consumer->SetPresentationClock(Clock.get()), S_OK);
        EXPECT_EQ(Consumer->SetPresentationClock(Clock.get()), S_FALSE);
        ASSERT_EQ(Consumer->GetPresentationClock(Read.put()), S_OK);
        EXPECT_EQ(Read.get(), Clock.get());

        // The sink was added once: starting the clock reaches it once.
        ComPtr<IMFPresentationTimeSource> TimeSource;
        ASSERT_EQ(MFCreateSystemTimeSource(TimeSource.put()), S_OK);
        ASSERT_EQ(Clock->SetTimeSource(TimeSource.get()), S_OK);
        DebugOutputCapture Capture;
        ASSERT_EQ(Clock->Start(0), S_OK);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The clock notifies its sinks apart from the Start call, so the trace line is polled for,
        // at most 5 seconds.
        while(Capture.LinesContaining(L"VideoMediaSource::OnClockStart").empty() && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The loop ends with the first line. A second notification, from a sink added twice, needs
        // this time to arrive before the lines are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(Capture.LinesContaining(L"VideoMediaSource::OnClockStart").size(), 1u);
        Clock->Stop();

        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        // Shutdown drops the clock, and this getter then answers as if none had ever been set
        // instead of MF_E_SHUTDOWN; only setting a clock reports the shutdown.
        EXPECT_EQ(Consumer->GetPresentationClock(Read.put()), MF_E_NO_CLOCK);
        EXPECT_EQ(Consumer->SetPresentationClock(Clock.get()), MF_E_SHUTDOWN);
    }

    // Property, method and event requests all get the same answer, so a caller learns that the set
    // is unknown. After Shutdown the answer changes to MF_E_SHUTDOWN, which takes precedence over
    // the missing set.
    TEST_F(MediaSourceTest, KernelStreamingRequestsFindNoSet)
    {
        auto Control = m_Source.as<IKsControl>();
        KSPROPERTY Property {};
        Property.Set = GUID_FROM_TEXT("1A2B3C4D-0000-1111-2222-333344445555");
        Property.Id = 3;
        // Any value other than 0 would do: the refused calls must leave the returned length
        // untouched, and a call that cleared it would be noticed.
        ULONG Returned = 0xABCD;
        DebugOutputCapture Capture;
        EXPECT_EQ(Control->KsProperty(&Property, sizeof(Property), nullptr, 0, &Returned), SetNotFound);
        EXPECT_EQ(Control->KsMethod(&Property, sizeof(Property), nullptr, 0, &Returned), SetNotFound);
        EXPECT_EQ(Control->KsEvent(nullptr, 0, nullptr, 0, &Returned), SetNotFound);
        EXPECT_EQ(Returned, 0xABCDu);
        const auto Lines = Capture.LinesContaining(L"VideoMediaSource::KsProperty");
        ASSERT_EQ(Lines.size(), 1u);
        // The traced length of 24 is the size of a KSPROPERTY: 16 bytes for the set's GUID, 4 for
        // the identifier and 4 for the flags.
        EXPECT_NE(TraceMessage(Lines[0]).find(L", {1A2B3C4D-0000-1111-2222-333344445555}, Id 3, PropertyLength 24, DataLength 0\n"), std::wstring::npos);

        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        EXPECT_EQ(Control->KsProperty(&Property, sizeof(Property), nullptr, 0, &Returned), MF_E_SHUTDOWN);
    }

    TEST_F(MediaSourceTest, AllocatorControlAndDeviceManager)
    {
        auto Control = m_Source.as<IMFSampleAllocatorControl>();
        // Both variables start with values that are not expected, so the checks below show that
        // the call wrote them.
        DWORD Input = 99;
        MFSampleAllocatorUsage Usage = MFSampleAllocatorUsage_DoesNotAllocate;
        // GetAllocatorUsage hands the given stream number back as the input stream without
        // checking it: 5 is accepted although the source has a single stream. SetDefaultAllocator,
        // in contrast, refuses number 1.
        ASSERT_EQ(Control->GetAllocatorUsage(5, &Input, &Usage), S_OK);
        EXPECT_EQ(Input, 5u);
        EXPECT_EQ(Usage, MFSampleAllocatorUsage_UsesCustomAllocator);
        EXPECT_EQ(Control->GetAllocatorUsage(0, nullptr, &Usage), E_POINTER);
        EXPECT_EQ(Control->SetDefaultAllocator(1, nullptr), MF_E_INVALIDSTREAMNUMBER);
        EXPECT_EQ(Control->SetDefaultAllocator(0, m_Source.get()), S_OK);

        EXPECT_EQ(m_Source->SetD3DManager(nullptr), E_INVALIDARG);
        // The source is a COM object without the device manager interface, which separates the
        // wrong kind of object (E_NOINTERFACE) from no object at all (E_INVALIDARG).
        EXPECT_EQ(m_Source->SetD3DManager(m_Source.get()), E_NOINTERFACE);
        UINT Token = 0;
        ComPtr<IMFDXGIDeviceManager> Manager;
        ASSERT_EQ(MFCreateDXGIDeviceManager(&Token, Manager.put()), S_OK);
        // No device has been put into this manager, and it is accepted all the same.
        EXPECT_EQ(m_Source->SetD3DManager(Manager.get()), S_OK);

        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        EXPECT_EQ(Control->GetAllocatorUsage(0, &Input, &Usage), MF_E_SHUTDOWN);
        EXPECT_EQ(m_Source->SetD3DManager(Manager.get()), MF_E_SHUTDOWN);
    }

    // A client waiting for the source's next event is answered when the source shuts down.
    TEST_F(MediaSourceTest, ShutdownAnswersAWaitingEventReader)
    {
        // Both variables are written by the reader's thread and read by this one, hence atomics.
        // Result is stored before Returned, so once Returned is true Result is final.
        std::atomic<HRESULT> Result { S_OK };
        std::atomic<bool> Returned { false };
        std::thread Reader([&] {
            ComPtr<IMFMediaEvent> Event;
            // Flags of 0 make GetEvent block until an event comes, whereas the other tests poll
            // with MF_EVENT_FLAG_NO_WAIT.
            Result = m_Source->GetEvent(0, Event.put());
            Returned = true;
        });
        // Gives the reader time to get into GetEvent, so that Shutdown meets a waiting call and
        // not one that has yet to begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(Returned.load()) << "nothing was queued, the reader waits";
        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while(!Returned && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(Returned.load()) << "the reader is still waiting after Shutdown";
        Reader.join();
        EXPECT_EQ(Result.load(), MF_E_SHUTDOWN);
    }

    // After Shutdown every call of the source and of its stream that reads or changes its state
    // answers MF_E_SHUTDOWN, the getters too, and no out pointer is left set.
    TEST_F(MediaSourceTest, ShutdownIsFinalForSourceAndStream)
    {
        auto PresentationDescriptor = Descriptor();
        ComPtr<IMFMediaStream> Stream = StartFirst(PresentationDescriptor.get());
        ASSERT_TRUE(Stream);
        EXPECT_EQ(Stream->RequestSample(nullptr), S_OK);  // accepted; the shutdown below drops it

        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        const ComPtr<IMFMediaStream2> Stream2 = Stream.as<IMFMediaStream2>();
        // Wrapping each call in a function lets one loop make and compare them all. They run in
        // table order, and none runs while the table is being built.
        struct Call
        {
            const char* Name;
            std::function<HRESULT()> Make;
        };
        ComPtr<IMFMediaEvent> Event;
        ComPtr<IMFAttributes> Attributes;
        ComPtr<IMFPresentationDescriptor> Fresh;
        ComPtr<IMFStreamDescriptor> StreamDescriptor;
        ComPtr<IMFMediaSource> Owner;
        DWORD Characteristics = 0;
        MF_STREAM_STATE State = MF_STREAM_STATE_RUNNING;
        // Start gets a valid descriptor and position, so its refusal can only be due to the
        // shutdown and not to its arguments.
        PROPVARIANT Start = EmptyPosition();
        const Call Calls[] {
            { "Shutdown", [&] { return m_Source->Shutdown(); } },
            { "stream GetEvent", [&] { return Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()); } },
            { "source GetEvent", [&] { return m_Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()); } },
            { "RequestSample", [&] { return Stream->RequestSample(nullptr); } },
            { "Start", [&] { return m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start); } },
            { "Stop", [&] { return m_Source->Stop(); } },
            { "Pause", [&] { return m_Source->Pause(); } },
            { "GetSourceAttributes", [&] { return m_Source->GetSourceAttributes(Attributes.put()); } },
            { "GetStreamAttributes", [&] { return m_Source->GetStreamAttributes(0, Attributes.put()); } },
            { "CreatePresentationDescriptor", [&] { return m_Source->CreatePresentationDescriptor(Fresh.put()); } },
            { "GetCharacteristics", [&] { return m_Source->GetCharacteristics(&Characteristics); } },
            { "GetStreamDescriptor", [&] { return Stream->GetStreamDescriptor(StreamDescriptor.put()); } },
            { "GetMediaSource", [&] { return Stream->GetMediaSource(Owner.put()); } },
            { "SetStreamState", [&] { return Stream2->SetStreamState(MF_STREAM_STATE_RUNNING); } },
            { "GetStreamState", [&] { return Stream2->GetStreamState(&State); } },
        };
        for(const Call& Item : Calls)
            EXPECT_EQ(Item.Make(), MF_E_SHUTDOWN) << Item.Name;
        // These pointers were empty before the calls and no call may have filled them; otherwise a
        // caller would hold an object from a request that failed.
        EXPECT_FALSE(Event);
        EXPECT_FALSE(Fresh);
        EXPECT_FALSE(StreamDescriptor);
        EXPECT_FALSE(Owner);
    }

    TEST_F(MediaSourceTest, RequestSampleAfterStopIsInTheWrongState)
    {
        // The descriptor is a temporary that the test lets go as soon as the start is done, so the
        // stream has to work without the client keeping it.
        ComPtr<IMFMediaStream> Stream = StartFirst(Descriptor().get());
        ASSERT_TRUE(Stream);
        ComPtr<IMFStreamDescriptor> StreamDescriptor;
        ASSERT_EQ(Stream->GetStreamDescriptor(StreamDescriptor.put()), S_OK);
        EXPECT_TRUE(StreamDescriptor);
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
        EXPECT_EQ(Stream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
    }

    // Handler and descriptor belong together: a type set on the handler is the one a later Start
    // finds in that same descriptor. Tests that change the type must therefore pass on the
    // descriptor they took the handler from.
    ComPtr<IMFMediaTypeHandler> HandlerOf(IMFPresentationDescriptor* PresentationDescriptor)
    {
        BOOL Selected = FALSE;
        ComPtr<IMFStreamDescriptor> StreamDescriptor;
        ComPtr<IMFMediaTypeHandler> Handler;
        EXPECT_EQ(PresentationDescriptor->GetStreamDescriptorByIndex(0, &Selected, StreamDescriptor.put()), S_OK);
        // The check above records a failure but does not return, so a missing stream descriptor
        // has to be caught before it is used. The caller then gets an empty handler.
        if(StreamDescriptor)
        {
            EXPECT_EQ(StreamDescriptor->GetMediaTypeHandler(Handler.put()), S_OK);
        }
        return Handler;
    }

    struct ListedType
    {
        // A reference is enough because the rows name the platform's GUID constants, which live as
        // long as the program.
        const GUID& Subtype;
        UINT32 Width, Height, Rate;
    };

    // The handler lists fifteen types, the default first and current; each is supported.
    TEST_F(MediaSourceTest, HandlerListsTheOfferedTypesDefaultFirst)
    {
        const ComPtr<IMFMediaTypeHandler> Handler = HandlerOf(Descriptor().get());
        ASSERT_TRUE(Handler);
        // Three subtypes, each with the same five size and rate pairs in the same order. An index
        // is thus 5 times the subtype's place plus the pair's: NV12 at 1920x1080 is 5 + 3 = 8,
        // YUY2 at 640x480 is 10 + 4 = 14. The next test relies on both.
        const ListedType Listed[] {
            { MFVideoFormat_ARGB32, 1280, 720, 25 }, { MFVideoFormat_ARGB32, 1280, 720, 30 }, { MFVideoFormat_ARGB32, 1280, 720, 60 },
            { MFVideoFormat_ARGB32, 1920, 1080, 30 }, { MFVideoFormat_ARGB32, 640, 480, 30 },  { MFVideoFormat_NV12, 1280, 720, 25 },
            { MFVideoFormat_NV12, 1280, 720, 30 },   { MFVideoFormat_NV12, 1280, 720, 60 },   { MFVideoFormat_NV12, 1920, 1080, 30 },
            { MFVideoFormat_NV12, 640, 480, 30 },    { MFVideoFormat_YUY2, 1280, 720, 25 },   { MFVideoFormat_YUY2, 1280, 720, 30 },
            { MFVideoFormat_YUY2, 1280, 720, 60 },   { MFVideoFormat_YUY2, 1920, 1080, 30 },  { MFVideoFormat_YUY2, 640, 480, 30 },
        };
        DWORD Count = 0;
        ASSERT_EQ(Handler->GetMediaTypeCount(&Count), S_OK);
        ASSERT_EQ(Count, std::size(Listed));
        ComPtr<IMFMediaType> Current;
        ASSERT_EQ(Handler->GetCurrentMediaType(Current.put()), S_OK);
        for(DWORD Index = 0; Index < Count; ++Index)
        {
            SCOPED_TRACE(testing::Message() << "type " << Index);
            ComPtr<IMFMediaType> Type;
            ASSERT_EQ(Handler->GetMediaTypeByIndex(Index, Type.put()), S_OK);
            GUID Subtype = GUID_NULL;
            UINT32 Width = 0, Height = 0, Numerator = 0, Denominator = 0;
            EXPECT_EQ(Type->GetGUID(MF_MT_SUBTYPE, &Subtype), S_OK);
            EXPECT_EQ(Subtype, Listed[Index].Subtype);
            EXPECT_EQ(MFGetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, &Width, &Height), S_OK);
            // Folds both dimensions into one number so that a single comparison covers them:
            // 1280x720 gives 12'800'720. Heights stay below 10'000, so two different sizes cannot
            // give the same number.
            EXPECT_EQ(Width * 10000 + Height, Listed[Index].Width * 10000 + Listed[Index].Height);
            EXPECT_EQ(MFGetAttributeRatio(Type.get(), MF_MT_FRAME_RATE, &Numerator, &Denominator), S_OK);
            EXPECT_EQ(Numerator, Listed[Index].Rate);
            EXPECT_EQ(Handler->IsMediaTypeSupported(Type.get(), nullptr), S_OK);
            BOOL Same = FALSE;
            EXPECT_EQ(Type->Compare(Current.get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &Same), S_OK);
            // Checks both directions: the first type equals the current one in all its attributes,
            // and no other listed type does.
            EXPECT_EQ(Same != FALSE, Index == 0) << "the default is the current type";
        }
        // Wine's handler also calls types supported that are not listed (a rate of 15 among them):
        // the stream itself refuses those at the start (BadInput.UnsupportedMediaTypes...).
    }

    // A type set between a stop and the next start is served from that start on: the samples
    // take its size and rate; a pause does not count as a stop.
    TEST_F(MediaSourceTest, TypeSetWhileStoppedIsServedFromTheNextStart)
    {
        // Requests one sample and reports its size and duration. The results go out through
        // references because an ASSERT needs a function returning void; a failure ends just this
        // lambda, and the test goes on with the values it had.
        const auto SampleOf = [](IMFMediaStream* Stream, DWORD& Length, LONGLONG& Duration) {
            ASSERT_EQ(Stream->RequestSample(nullptr), S_OK);
            ReceivedEvent Received;
            // The test reads only the source's queue around its stops and pauses, so the stream's
            // own started, stopped and paused events are still waiting ahead of the sample and
            // have to be skipped.
            do
                ASSERT_EQ(NextEvent(Stream, Received, std::chrono::seconds(10)), S_OK);
            while(Received.Type != MEMediaSample);
            ComPtr<IMFSample> Sample = Received.Object.as<IMFSample>();
            ASSERT_EQ(Sample->GetTotalLength(&Length), S_OK);
            ASSERT_EQ(Sample->GetSampleDuration(&Duration), S_OK);
        };
        ComPtr<IMFPresentationDescriptor> PresentationDescriptor = Descriptor();
        ComPtr<IMFMediaStream> Stream = StartFirst(PresentationDescriptor.get());
        ASSERT_TRUE(Stream);
        DWORD Length = 0;
        LONGLONG Duration = 0;
        SampleOf(Stream.get(), Length, Duration);
        EXPECT_EQ(Length, 1280u * 720u * 4u);
        // Durations are in 100 ns units, so one second is 10'000'000: divided by 25 frames that is
        // 400'000, and by 30 it is 333'333, with the fraction dropped.
        EXPECT_EQ(Duration, 400'000);

        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
        const ComPtr<IMFMediaTypeHandler> Handler = HandlerOf(PresentationDescriptor.get());
        ComPtr<IMFMediaType> Nv12;
        ASSERT_EQ(Handler->GetMediaTypeByIndex(8, Nv12.put()), S_OK);  // NV12 1920x1080 at 30
        // The type is set on the handler of the very descriptor the next Start receives. Doing it
        // after the stop matters: the source takes a new type only for a start that follows a
        // stop.
        ASSERT_EQ(Handler->SetCurrentMediaType(Nv12.get()), S_OK);
        PROPVARIANT Start = EmptyPosition();
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_EMPTY, 0 } });
        SampleOf(Stream.get(), Length, Duration);
        // NV12 has a full plane of brightness and a colour plane half as large, so 1.5 bytes per
        // pixel: 2'073'600 pixels make 3'110'400 bytes.
        EXPECT_EQ(Length, 1920u * 1080u * 3u / 2u);
        EXPECT_EQ(Duration, 333'333);

        // Paused, a new type waits for a stop: the next start goes on with NV12.
        ASSERT_EQ(m_Source->Pause(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourcePaused, S_OK, VT_EMPTY, 0 } });
        ComPtr<IMFMediaType> Yuy2;
        ASSERT_EQ(Handler->GetMediaTypeByIndex(14, Yuy2.put()), S_OK);
        ASSERT_EQ(Handler->SetCurrentMediaType(Yuy2.get()), S_OK);
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_EMPTY, 0 } });
        SampleOf(Stream.get(), Length, Duration);
        EXPECT_EQ(Length, 1920u * 1080u * 3u / 2u);

        // Stopped with YUY2 current, a start serves YUY2 640x480.
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_EMPTY, 0 } });
        SampleOf(Stream.get(), Length, Duration);
        // YUY2 takes 2 bytes per pixel, so 307'200 pixels make 614'400 bytes. The type was set
        // during the pause and is not set again, so the stop alone brought it into use.
        EXPECT_EQ(Length, 640u * 480u * 2u);
        EXPECT_EQ(Duration, 333'333);

        // A client's own type that names an offered one by its subtype, size and rate alone (the
        // platform's handler takes it as supported) is served as that type.
        ASSERT_EQ(m_Source->Stop(), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MESourceStopped, S_OK, VT_EMPTY, 0 } });
        // Has just the major type, subtype, size and rate, so the source cannot find the offered
        // type by comparing all attributes.
        ComPtr<IMFMediaType> Bare;
        ASSERT_EQ(MFCreateMediaType(Bare.put()), S_OK);
        ASSERT_EQ(Bare->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
        ASSERT_EQ(Bare->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), S_OK);
        ASSERT_EQ(MFSetAttributeSize(Bare.get(), MF_MT_FRAME_SIZE, 1280, 720), S_OK);
        ASSERT_EQ(MFSetAttributeRatio(Bare.get(), MF_MT_FRAME_RATE, 60, 1), S_OK);
        ASSERT_EQ(Handler->SetCurrentMediaType(Bare.get()), S_OK);
        ASSERT_EQ(m_Source->Start(PresentationDescriptor.get(), &GUID_NULL, &Start), S_OK);
        ExpectOnlyEvents(m_Source.get(), { { MEUpdatedStream, S_OK, VT_UNKNOWN, 0 }, { MESourceStarted, S_OK, VT_EMPTY, 0 } });
        SampleOf(Stream.get(), Length, Duration);
        EXPECT_EQ(Length, 1280u * 720u * 3u / 2u);
        // 10'000'000 / 60 with the fraction dropped. At 1280x720 NV12 is also offered at 25 and
        // 30, so the length alone would not show that the rate was matched.
        EXPECT_EQ(Duration, 166'666);
    }

    // Everything the DLL made is gone once the source is shut down and released.
    TEST_F(MediaSourceTest, NothingIsLeftAliveAfterTheLastRelease)
    {
        auto PresentationDescriptor = Descriptor();
        // Queues a rate event that the test does not read, so the source goes down with an event
        // still waiting, which must not keep anything alive.
        ASSERT_EQ(m_Source.as<IMFRateControl>()->SetRate(FALSE, 1.0f), S_OK);
        ComPtr<IMFAttributes> Attributes;
        ASSERT_EQ(m_Source->GetSourceAttributes(Attributes.put()), S_OK);
        Attributes = nullptr;
        // Shows that the module does count the living source; without this the S_OK further down
        // would prove little.
        EXPECT_EQ(CanUnloadNow(), S_FALSE);
        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        m_Source = nullptr;
        // The descriptor came from the source, so the test lets go of it too before it asks
        // whether anything of the module is left.
        PresentationDescriptor = nullptr;
        EXPECT_EQ(CanUnloadSoon(), S_OK);

        ComPtr<IUnknown> Missing;
        // The class exists but does not offer the requested interface. A creation that fails this
        // way must not leave a half-delivered source behind, which the last check confirms.
        EXPECT_EQ(CoCreateInstance(MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFMediaStream), Missing.put_void()), E_NOINTERFACE);
        EXPECT_EQ(CanUnloadSoon(), S_OK);
    }

    // A started source goes with its last operation, also when the pipeline keeps the stream
    // longer than the source: the stream then answers MF_E_SHUTDOWN.
    TEST_F(MediaSourceTest, StartedSourceGoesWithItsLastReference)
    {
        ComPtr<IMFMediaStream> Stream = StartFirst(Descriptor().get());
        ASSERT_TRUE(Stream);
        ASSERT_EQ(m_Source->Shutdown(), S_OK);
        // The test now holds the stream but not the source. The calls below must find this out
        // without touching a source that may already be destroyed.
        m_Source = nullptr;
        ComPtr<IMFMediaEvent> Event;
        EXPECT_EQ(Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()), MF_E_SHUTDOWN);
        ComPtr<IMFMediaSource> Source;
        EXPECT_EQ(Stream->GetMediaSource(Source.put()), MF_E_SHUTDOWN) << "the source is gone, the stream knows it";
        EXPECT_EQ(Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()), MF_E_SHUTDOWN);
        Stream = nullptr;
        // A platform that keeps the items of serial work queues still holds the source's
        // operation callback (and nothing else of it), so the module cannot unload there.
        if(!PlatformKeepsSerialItems())
        {
            EXPECT_EQ(CanUnloadSoon(), S_OK);
        }
    }
}
