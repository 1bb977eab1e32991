// Null and invalid arguments on every COM method of the source and its stream, and descriptors
// that ask for media types the stream cannot make: every call answers a failure (or the
// documented success), nothing crashes, and the source still works afterwards.

#include "ReliabilityFixture.h"

#include <mferror.h>
#include <ks.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

using namespace SourceClient;

namespace
{
    // One row of a refusal table: the call is held as a function, so building the table runs
    // nothing and RunCases decides when each call is made.
    struct Case
    {
        const char* Name;
        std::function<HRESULT()> Call;
        HRESULT Expected;  // S_FALSE+1 stands for "any failure"
    };
    // S_FALSE is 1, so this is 2, a value with the failure bit clear. It cannot collide with a
    // real error code in an expected column, and the comparing code must test for it before it
    // compares for equality.
    constexpr HRESULT AnyFailure = S_FALSE + 1;

    // Makes the calls in table order and checks each with EXPECT rather than ASSERT, so one wrong
    // answer is reported under its name and the remaining rows still run.
    void RunCases(const std::vector<Case>& Cases)
    {
        for(const Case& Item : Cases)
        {
            // Called exactly once and kept: the check and the failure message both need the value,
            // and a second call could answer differently or change the object's state.
            const HRESULT Result = Item.Call();
            if(Item.Expected == AnyFailure)
                EXPECT_TRUE(FAILED(Result)) << Item.Name << " answered 0x" << std::hex << Result;
            else
                EXPECT_EQ(Result, Item.Expected) << Item.Name;
        }
    }

    // Bytes at the very end of a readable page: a read past them faults.
    class GuardedBytes
    {
    public:
        // Lays out two adjacent pages, closes the second and places the bytes against the border
        // between them. Size must not exceed one page, or the data would begin before the
        // allocation.
        explicit GuardedBytes(size_t Size)
        {
            SYSTEM_INFO Info;
            GetSystemInfo(&Info);
            m_Page = Info.dwPageSize;
            // Both pages come from one allocation, which guarantees that the closed page directly
            // follows the readable one.
            m_Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * m_Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            DWORD Old = 0;
            // Only the second page loses access. VirtualProtect fails when it has nowhere to store
            // the former protection, so Old is passed although its value is not used.
            VirtualProtect(m_Base + m_Page, m_Page, PAGE_NOACCESS, &Old);
            // With 4096-byte pages and a Size of 4 the data covers offsets 4092 to 4095, and a
            // read of offset 4096 already faults.
            m_Data = m_Base + m_Page - Size;
            // Fresh pages are zero; a non-zero fill keeps the given bytes from passing for an
            // empty identifier.
            std::fill(m_Data, m_Data + Size, 0xA5);
        }
        // MEM_RELEASE demands the original base address and a size of 0, and gives back both pages
        // at once. m_Data points into the same allocation and needs no release of its own.
        ~GuardedBytes() { VirtualFree(m_Base, 0, MEM_RELEASE); }
        // Only a cast: no T is built, and T may be larger than the bytes behind it. A KSPROPERTY
        // seen through 4 bytes has its later fields in the closed page, so the callee must be told
        // the true length.
        template <typename T>
        T* As() const { return reinterpret_cast<T*>(m_Data); }

    private:
        size_t m_Page = 0;
        uint8_t* m_Base = nullptr;
        uint8_t* m_Data = nullptr;
    };

    // Adds nothing to the fixture; it gives these tests a suite name of their own.
    class BadInput : public ReliabilityFixture
    {
    };

    // Each row spoils one argument and keeps the others valid where it can, so that the expected
    // code points to that argument. The source is not started until the table is through, and
    // streaming afterwards shows that no refused call left damage behind.
    TEST_F(BadInput, SourceMethodsRefuseNullAndInvalidArguments)
    {
        // The session is deliberately not started here: the row that expects MF_E_NO_CLOCK relies
        // on no clock having been set.
        Session Client(false);
        auto Source = Client.Source.as<IMFMediaSourceEx>();
        ComPtr<IMFPresentationDescriptor> Presentation;
        // A genuine descriptor, so the Start rows that pass it can fail only for their time format
        // or position.
        ASSERT_EQ(Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
        PROPVARIANT Empty;
        // VT_EMPTY is a valid start position, meaning the current one. The rows that pass it are
        // wrong in another argument.
        PropVariantInit(&Empty);
        PROPVARIANT Real;
        PropVariantInit(&Real);
        // A floating-point position is a type that Start does not take, whatever its value; 1.0
        // itself would be harmless.
        Real.vt = VT_R8;
        Real.dblVal = 1.0;
        PROPVARIANT Negative;
        PropVariantInit(&Negative);
        Negative.vt = VT_I8;
        // Positions count 100-nanosecond units, so this is 40 ms before zero. The variant type is
        // the right one, which leaves the sign as the only reason to refuse.
        Negative.hVal.QuadPart = -400'000;
        // An arbitrary identifier that serves twice, as an unknown time format and as an unknown
        // service.
        const GUID OtherFormat = GUID_FROM_TEXT("11111111-2222-3333-4444-555555555555");
        // A real COM object that is no device manager. It separates the failed interface query,
        // E_NOINTERFACE, from the null argument, E_INVALIDARG.
        ComPtr<IMFAttributes> NotAManager;
        ASSERT_EQ(MFCreateAttributes(NotAManager.put(), 1), S_OK);
        // All these interfaces are queried from the one source object, so the rows act on shared
        // state, such as the rate that is read back after the table.
        auto Rates = Client.Source.as<IMFRateSupport>();
        auto RateControl = Client.Source.as<IMFRateControl>();
        auto Allocation = Client.Source.as<IMFSampleAllocatorControl>();
        auto Clock = Client.Source.as<IMFClockConsumer>();
        auto Service = Client.Source.as<IMFGetService>();
        auto Activate = Client.Source.as<IMFActivate>();
        auto Ks = Client.Source.as<IKsControl>();
        float Rate = 0;
        DWORD Identifier = 0;
        MFSampleAllocatorUsage Usage {};
        // Shared by the rows whose call should fail for another reason, so that a null out pointer
        // is not what gets refused.
        ComPtr<IUnknown> Object;
        // A property identifier cut short at the end of readable memory: the method must not read
        // more than the length it was given.
        GuardedBytes ShortProperty(4);
        // Every ordered comparison with NaN is false, so a check such as "below zero or above the
        // maximum" would let it through. It therefore needs rows apart from the infinities.
        const float NotANumber = std::numeric_limits<float>::quiet_NaN();

        // The lambdas capture the locals by reference, which holds because RunCases finishes
        // before they go out of scope. Not every row is a refusal: clearing the default allocator
        // with null and asking the fastest rate for direction 7 both expect S_OK.
        RunCases({
            { "QueryInterface(null)", [&] { return Client.Source->QueryInterface(__uuidof(IMFMediaSource), nullptr); }, E_POINTER },
            { "ActivateObject(null)", [&] { return Activate->ActivateObject(__uuidof(IMFMediaSource), nullptr); }, E_POINTER },
            { "ActivateObject(IMFMediaStream)", [&] { return Activate->ActivateObject(__uuidof(IMFMediaStream), Object.put_void()); },
              E_NOINTERFACE },
            { "GetCharacteristics(null)", [&] { return Source->GetCharacteristics(nullptr); }, E_POINTER },
            { "CreatePresentationDescriptor(null)", [&] { return Source->CreatePresentationDescriptor(nullptr); }, E_POINTER },
            { "Start(null descriptor)", [&] { return Source->Start(nullptr, &GUID_NULL, &Empty); }, E_INVALIDARG },
            { "Start(null position)", [&] { return Source->Start(Presentation.get(), &GUID_NULL, nullptr); }, E_INVALIDARG },
            { "Start(other time format)", [&] { return Source->Start(Presentation.get(), &OtherFormat, &Empty); },
              MF_E_UNSUPPORTED_TIME_FORMAT },
            { "Start(VT_R8 position)", [&] { return Source->Start(Presentation.get(), &GUID_NULL, &Real); }, MF_E_UNSUPPORTED_TIME_FORMAT },
            { "Start(negative position)", [&] { return Source->Start(Presentation.get(), &GUID_NULL, &Negative); }, E_INVALIDARG },
            { "GetSourceAttributes(null)", [&] { return Source->GetSourceAttributes(nullptr); }, E_POINTER },
            { "GetStreamAttributes(1)", [&] { return Source->GetStreamAttributes(1, reinterpret_cast<IMFAttributes**>(Object.put())); },
              MF_E_INVALIDSTREAMNUMBER },
            { "GetStreamAttributes(0, null)", [&] { return Source->GetStreamAttributes(0, nullptr); }, E_POINTER },
            { "SetD3DManager(null)", [&] { return Source->SetD3DManager(nullptr); }, E_INVALIDARG },
            { "SetD3DManager(attributes)", [&] { return Source->SetD3DManager(NotAManager.get()); }, E_NOINTERFACE },
            { "GetPresentationClock(null)", [&] { return Clock->GetPresentationClock(nullptr); }, E_POINTER },
            { "GetPresentationClock(none set)",
              [&] { return Clock->GetPresentationClock(reinterpret_cast<IMFPresentationClock**>(Object.put())); }, MF_E_NO_CLOCK },
            { "GetService(null out)", [&] { return Service->GetService(MF_MEDIASOURCE_SERVICE, __uuidof(IMFMediaSource), nullptr); },
              E_POINTER },
            { "GetService(unknown service)", [&] { return Service->GetService(OtherFormat, __uuidof(IUnknown), Object.put_void()); },
              MF_E_UNSUPPORTED_SERVICE },
            { "GetService(rate, IMFMediaSource)",
              [&] { return Service->GetService(MF_RATE_CONTROL_SERVICE, __uuidof(IMFMediaSource), Object.put_void()); }, E_NOINTERFACE },
            { "GetSlowestRate(null)", [&] { return Rates->GetSlowestRate(MFRATE_FORWARD, FALSE, nullptr); }, E_POINTER },
            { "GetSlowestRate(reverse)", [&] { return Rates->GetSlowestRate(MFRATE_REVERSE, FALSE, &Rate); }, MF_E_REVERSE_UNSUPPORTED },
            { "GetFastestRate(thin)", [&] { return Rates->GetFastestRate(MFRATE_FORWARD, TRUE, &Rate); }, MF_E_THINNING_UNSUPPORTED },
            { "GetFastestRate(direction 7)", [&] { return Rates->GetFastestRate(static_cast<MFRATE_DIRECTION>(7), FALSE, &Rate); }, S_OK },
            { "IsRateSupported(-1)", [&] { return Rates->IsRateSupported(FALSE, -1.0f, nullptr); }, MF_E_UNSUPPORTED_RATE },
            { "IsRateSupported(-infinity)", [&] { return Rates->IsRateSupported(FALSE, -INFINITY, &Rate); }, MF_E_UNSUPPORTED_RATE },
            { "SetRate(thin)", [&] { return RateControl->SetRate(TRUE, 1.0f); }, MF_E_THINNING_UNSUPPORTED },
            { "SetRate(-0.5)", [&] { return RateControl->SetRate(FALSE, -0.5f); }, MF_E_REVERSE_UNSUPPORTED },
            { "IsRateSupported(NaN)", [&] { return Rates->IsRateSupported(FALSE, NotANumber, &Rate); }, MF_E_UNSUPPORTED_RATE },
            { "IsRateSupported(+infinity)", [&] { return Rates->IsRateSupported(FALSE, INFINITY, &Rate); }, MF_E_UNSUPPORTED_RATE },
            { "SetRate(NaN)", [&] { return RateControl->SetRate(FALSE, NotANumber); }, MF_E_UNSUPPORTED_RATE },
            { "SetRate(+infinity)", [&] { return RateControl->SetRate(FALSE, INFINITY); }, MF_E_UNSUPPORTED_RATE },
            { "GetRate(null rate)", [&] { return RateControl->GetRate(nullptr, nullptr); }, E_POINTER },
            { "SetDefaultAllocator(1)", [&] { return Allocation->SetDefaultAllocator(1, nullptr); }, MF_E_INVALIDSTREAMNUMBER },
            { "SetDefaultAllocator(0, null)", [&] { return Allocation->SetDefaultAllocator(0, nullptr); }, S_OK },
            { "GetAllocatorUsage(null input)", [&] { return Allocation->GetAllocatorUsage(0, nullptr, &Usage); }, E_POINTER },
            { "GetAllocatorUsage(null usage)", [&] { return Allocation->GetAllocatorUsage(0, &Identifier, nullptr); }, E_POINTER },
            { "KsProperty(null)", [&] { return Ks->KsProperty(nullptr, 0, nullptr, 0, nullptr); }, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) },
            { "KsMethod(null)", [&] { return Ks->KsMethod(nullptr, 0, nullptr, 0, nullptr); }, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) },
            { "KsEvent(null)", [&] { return Ks->KsEvent(nullptr, 0, nullptr, 0, nullptr); }, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) },
            { "KsProperty(4 bytes)", [&] { return Ks->KsProperty(ShortProperty.As<KSPROPERTY>(), 4, nullptr, 0, nullptr); },
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) },
            { "KsEvent(4 bytes)", [&] { return Ks->KsEvent(ShortProperty.As<KSEVENT>(), 4, nullptr, 0, nullptr); },
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) },
            { "GetEvent(null)", [&] { return Source->GetEvent(MF_EVENT_FLAG_NO_WAIT, nullptr); }, AnyFailure },
            { "BeginGetEvent(null)", [&] { return Source->BeginGetEvent(nullptr, nullptr); }, AnyFailure },
            { "EndGetEvent(null)", [&] { return Source->EndGetEvent(nullptr, nullptr); }, AnyFailure },
        });
        // A refused rate leaves the one set before.
        float Current = 0;
        // The thinning pointer is optional and may be null here, whereas the table expects
        // E_POINTER for a null rate pointer.
        ASSERT_EQ(RateControl->GetRate(nullptr, &Current), S_OK);
        // No SetRate call has succeeded so far, so this is still the initial rate. 1.0 is exact in
        // a float, so plain equality is enough.
        EXPECT_EQ(Current, 1.0f);
        // The largest finite rate is accepted, which puts the limit exactly between it and the
        // infinity refused above.
        ASSERT_EQ(RateControl->SetRate(FALSE, FLT_MAX), S_OK);
        // Normal speed is restored before streaming, which would otherwise run at the extreme
        // rate.
        ASSERT_EQ(RateControl->SetRate(FALSE, 1.0f), S_OK);

        // Still sound: it starts and streams.
        Client.Start();
        // The callback ignores the samples: only the result of the run matters here, not the
        // pictures.
        EXPECT_EQ(Client.Run(3, 1, [](const Delivered&, IMFSample*) {}), S_OK);
    }

    // A position past the last frame index fails the start instead of wrapping the index; the
    // source then starts at a sound position.
    TEST_F(BadInput, StartPastTheLastFrameIndexFails)
    {
        Session Client(false);
        ComPtr<IMFPresentationDescriptor> Presentation;
        ASSERT_EQ(Client.Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
        PROPVARIANT Position;
        PropVariantInit(&Position);
        Position.vt = VT_I8;
        // The cast comes before the addition because UINT32_MAX + 1 in 32 bits is 0, which would
        // ask for frame 0. The product, 1,717,986,918,400,000, fits easily in 64 bits.
        Position.hVal.QuadPart = (static_cast<LONGLONG>(UINT32_MAX) + 1) * 400'000;  // frame 2^32 at 25 fps
        ComPtr<IMFMediaEvent> Event;
        HRESULT Status = S_OK;
        // The call itself succeeds, unlike the negative position, which Start refuses directly.
        // This failure arrives as the status of MESourceStarted.
        ASSERT_EQ(Client.Source->Start(Presentation.get(), &GUID_NULL, &Position), S_OK);
        ASSERT_EQ(WaitFor(Client.SourceEvents.get(), MESourceStarted, Event, 20000), S_OK);
        ASSERT_EQ(Event->GetStatus(&Status), S_OK);
        EXPECT_EQ(Status, E_INVALIDARG);

        // One frame earlier: index 4,294,967,295 is the highest that 32 bits hold. Using the same
        // source also proves that the failed start did not block a later one.
        Position.hVal.QuadPart = static_cast<LONGLONG>(UINT32_MAX) * 400'000;  // the last frame index
        ASSERT_EQ(Client.Source->Start(Presentation.get(), &GUID_NULL, &Position), S_OK);
        ASSERT_EQ(WaitFor(Client.SourceEvents.get(), MESourceStarted, Event, 20000), S_OK);
        ASSERT_EQ(Event->GetStatus(&Status), S_OK);
        // Status still held the first start's E_INVALIDARG, so S_OK here can only come from the
        // second event.
        EXPECT_EQ(Status, S_OK);
    }

    // Runs in three stages whose order matters: bad arguments on a live stream, proof that it
    // still delivers, then calls after Shutdown, from which the source does not return.
    TEST_F(BadInput, StreamMethodsRefuseNullAndInvalidArguments)
    {
        Session Client(false);
        // A client receives the stream object through the events of a start, so this must come
        // before Client.Stream is read.
        Client.Start();
        // A borrowed pointer: Client.Stream keeps the reference, also across the Shutdown below.
        IMFMediaStream* Stream = Client.Stream.get();
        RunCases({
            { "GetMediaSource(null)", [&] { return Stream->GetMediaSource(nullptr); }, E_POINTER },
            { "GetStreamDescriptor(null)", [&] { return Stream->GetStreamDescriptor(nullptr); }, E_POINTER },
            { "QueryInterface(null)", [&] { return Stream->QueryInterface(__uuidof(IMFMediaStream), nullptr); }, E_POINTER },
            { "GetEvent(null)", [&] { return Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, nullptr); }, AnyFailure },
            { "BeginGetEvent(null)", [&] { return Stream->BeginGetEvent(nullptr, nullptr); }, AnyFailure },
            { "EndGetEvent(null)", [&] { return Stream->EndGetEvent(nullptr, nullptr); }, AnyFailure },
        });
        // A foreign token object is carried as it is.
        ComPtr<IMFAttributes> Foreign;
        // An empty attribute store, without anything the client puts into its own tokens, so the
        // stream must not depend on a token's contents.
        ASSERT_EQ(MFCreateAttributes(Foreign.put(), 1), S_OK);
        EXPECT_EQ(Stream->RequestSample(Foreign.get()), S_OK);
        ComPtr<IMFMediaEvent> Event;
        // Takes the sample of this request out of the queue, so that it is not left over for the
        // run that follows.
        ASSERT_EQ(WaitFor(Client.StreamEvents.get(), MEMediaSample, Event, 20000), S_OK);
        EXPECT_EQ(Client.Run(2, 2, [](const Delivered&, IMFSample*) {}), S_OK);

        // Shutdown goes to the source, yet the rows below call the stream: shutting down the one
        // has to close the other.
        Client.Source->Shutdown();
        // The arguments are acceptable this time, a null token included, so the refusal must come
        // from the shut down state alone.
        RunCases({
            { "RequestSample after Shutdown", [&] { return Stream->RequestSample(nullptr); }, MF_E_SHUTDOWN },
            { "GetEvent after Shutdown", [&] { return Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()); }, MF_E_SHUTDOWN },
            { "QueueEvent after Shutdown", [&] { return Stream->QueueEvent(MEError, GUID_NULL, E_FAIL, nullptr); }, MF_E_SHUTDOWN },
        });
    }

    // A descriptor whose current media type is none of the offered ones (an altered copy of the
    // default) fails the start with MF_E_INVALIDMEDIATYPE, queues no stream event, and a later
    // start with the offered type works.
    TEST_F(BadInput, UnsupportedMediaTypesFailTheStartAsAnEvent)
    {
        // Change edits a full copy of the offered type, so a row states only what differs from a
        // type that would work.
        struct TypeCase
        {
            const char* Name;
            std::function<void(IMFMediaType*)> Change;
            HRESULT Status;  // AnyFailure: a check-failure code of the source's own
        };
        // Most rows alter one attribute. The 65536x65536 row has 2^32 pixels, a product that wraps
        // to 0 in 32 bits, so a size check done in that width would miss it.
        const TypeCase Cases[] = {
            { "NV12 with an ARGB32 stride", [](IMFMediaType* Type) {
                 Type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
                 // NV12 has one byte per pixel in its luma plane, so a 1280-pixel row takes 1280
                 // bytes. This stride of 5120 belongs to four bytes per pixel and contradicts the
                 // subtype.
                 Type->SetUINT32(MF_MT_DEFAULT_STRIDE, 1280 * 4);
             }, MF_E_INVALIDMEDIATYPE },
            { "I420", [](IMFMediaType* Type) { Type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420); }, MF_E_INVALIDMEDIATYPE },
            { "31 fps", [](IMFMediaType* Type) { MFSetAttributeRatio(Type, MF_MT_FRAME_RATE, 31, 1); }, MF_E_INVALIDMEDIATYPE },
            { "1920x1080 at 25 fps", [](IMFMediaType* Type) { MFSetAttributeSize(Type, MF_MT_FRAME_SIZE, 1920, 1080); }, MF_E_INVALIDMEDIATYPE },
            { "interlaced", [](IMFMediaType* Type) { Type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_MixedInterlaceOrProgressive); }, MF_E_INVALIDMEDIATYPE },
            { "zero frame rate", [](IMFMediaType* Type) { MFSetAttributeRatio(Type, MF_MT_FRAME_RATE, 0, 1); }, MF_E_INVALIDMEDIATYPE },
            { "zero rate denominator", [](IMFMediaType* Type) { MFSetAttributeRatio(Type, MF_MT_FRAME_RATE, 25, 0); }, MF_E_INVALIDMEDIATYPE },
            { "audio major type", [](IMFMediaType* Type) { Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }, AnyFailure },
            { "no frame size", [](IMFMediaType* Type) { Type->DeleteItem(MF_MT_FRAME_SIZE); }, MF_E_INVALIDMEDIATYPE },
            // Sizes the frame path cannot hold (a frame's bytes must fit 32 bits).
            { "0x0 frames", [](IMFMediaType* Type) { MFSetAttributeSize(Type, MF_MT_FRAME_SIZE, 0, 0); }, MF_E_INVALIDMEDIATYPE },
            { "zero frame height", [](IMFMediaType* Type) { MFSetAttributeSize(Type, MF_MT_FRAME_SIZE, 1280, 0); }, MF_E_INVALIDMEDIATYPE },
            { "70000 pixels wide", [](IMFMediaType* Type) { MFSetAttributeSize(Type, MF_MT_FRAME_SIZE, 70000, 720); }, MF_E_INVALIDMEDIATYPE },
            { "65536x65536 frames", [](IMFMediaType* Type) { MFSetAttributeSize(Type, MF_MT_FRAME_SIZE, 65536, 65536); }, MF_E_INVALIDMEDIATYPE },
        };
        // Thirteen types on two paths make 26 runs; the type check has to give the same answers
        // with and without a GPU.
        for(const bool Gpu : { false, true })
            for(const TypeCase& Item : Cases)
            {
                SCOPED_TRACE(std::string(Item.Name) + (Gpu ? " (GPU path)" : " (memory path)"));
                // A fresh session for each run, because MENewStream is expected further down and a
                // source announces a stream as new only the first time.
                Session Client(Gpu);
                ComPtr<IMFPresentationDescriptor> Presentation;
                ASSERT_EQ(Client.Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
                BOOL Selected = FALSE;
                ComPtr<IMFStreamDescriptor> StreamDescriptor;
                // The descriptor belongs to the presentation, so a type set through its handler is
                // the one that Start finds there.
                ASSERT_EQ(Presentation->GetStreamDescriptorByIndex(0, &Selected, StreamDescriptor.put()), S_OK);
                ComPtr<IMFMediaTypeHandler> Handler;
                ASSERT_EQ(StreamDescriptor->GetMediaTypeHandler(Handler.put()), S_OK);
                ComPtr<IMFMediaType> Offered, Changed;
                ASSERT_EQ(Handler->GetCurrentMediaType(Offered.put()), S_OK);
                ASSERT_EQ(MFCreateMediaType(Changed.put()), S_OK);
                // The copy keeps Offered untouched. Editing the handler's own object would also
                // change the type that the second start depends on.
                ASSERT_EQ(Offered->CopyAllItems(Changed.get()), S_OK);
                Item.Change(Changed.get());
                // The handler has to accept the altered type, or it would never reach the source's
                // own check in Start.
                ASSERT_EQ(Handler->SetCurrentMediaType(Changed.get()), S_OK);

                PROPVARIANT Position;
                PropVariantInit(&Position);
                ASSERT_EQ(Client.Source->Start(Presentation.get(), &GUID_NULL, &Position), S_OK);
                // Collects the types of the events that arrive ahead of MESourceStarted, for the
                // check that there were none.
                std::vector<MediaEventType> Before;
                ComPtr<IMFMediaEvent> Event;
                ASSERT_EQ(WaitFor(Client.SourceEvents.get(), MESourceStarted, Event, 20000, &Before), S_OK);
                // Begins as success, so a status that could not be read fails the checks below
                // instead of passing as a refusal.
                HRESULT Status = S_OK;
                Event->GetStatus(&Status);
                if(Item.Status == AnyFailure)
                    EXPECT_TRUE(FAILED(Status)) << std::hex << Status;
                else
                    EXPECT_EQ(Status, Item.Status);
                // Stricter than its message: an event of any type ahead of the failed start counts
                // as an error.
                EXPECT_TRUE(Before.empty()) << "no MENewStream before a failed start";

                // The stream was never prepared: the next start with the offered type prepares it.
                ASSERT_EQ(Handler->SetCurrentMediaType(Offered.get()), S_OK);
                // The same presentation is reused and now carries the offered type again, so the
                // media type is the only difference between the two starts.
                ASSERT_EQ(Client.Source->Start(Presentation.get(), &GUID_NULL, &Position), S_OK);
                // Waiting for MENewStream first fixes the order: the stream is announced before
                // the start is reported complete.
                ASSERT_EQ(WaitFor(Client.SourceEvents.get(), MENewStream, Event, 20000), S_OK);
                ASSERT_EQ(WaitFor(Client.SourceEvents.get(), MESourceStarted, Event, 20000), S_OK);
                Event->GetStatus(&Status);
                // Status held a failure from the first start, so only a successful second event
                // can satisfy this.
                EXPECT_EQ(Status, S_OK);
            }
    }
}
