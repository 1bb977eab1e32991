/*
 * Runs the camera's media source: it answers the Media Foundation and kernel-streaming interfaces
 * and drives a single stream. Start, Stop and Pause only check their arguments and post an
 * operation to a serial work queue; StartInvoke, StopInvoke and PauseInvoke later do the work on
 * the stream and queue the events that tell the client. The data lock that guards the source's
 * state lives inside the stream, so the stream is created first and let go last. Media types and
 * the live time origin have to be set before the source is used, and Shutdown withdraws waiting
 * operations and releases what was collected under the lock after leaving it.
 */
#include "VideoMediaSource/VideoMediaSource.h"
#include "VideoMediaSource/DeviceStreamAttributes.h"
#include "VideoMediaSource/MediaSourceIdentity.h"
#include "VideoMediaSource/VideoMediaSourceNotifyEndOfStreamOperation.h"
#include "VideoMediaSource/VideoMediaSourcePauseOperation.h"
#include "VideoMediaSource/VideoMediaSourceStartOperation.h"
#include "VideoMediaSource/VideoMediaSourceStopOperation.h"
#include "VideoMediaSource/VideoMediaSourceRequest.h"
#include "VideoMediaSource/VideoMediaSourceStream.h"

#include "Common/NameTables.h"
#include "Feed/FeedReader.h"
#include "Feed/FeedSecurity.h"

#include <mferror.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // One code for each of the REQUIRE_TRACED checks below, so that a failed start or set-up tells
    // which condition was not met.
    constexpr HRESULT StartedBeforeLiveTimeOrigin = InternalCheckHresult(0x046F);
    constexpr HRESULT StreamNotSelected = InternalCheckHresult(0x0724);
    constexpr HRESULT StreamIdentifierNotZero = InternalCheckHresult(0x0729);

    // The longest symbolic link taken from the activation attributes, in characters.
    constexpr UINT32 MaximumSymbolicLinkLength = 1024;

    // The %ls of the kernel-streaming traces: set, then identifier and flags when not zero. An
    // identifier shorter than its structure by the caller's length is not read at all.
    std::wstring IdentifierText(const KSIDENTIFIER* Identifier, ULONG Length)
    {
        if(!Identifier || Length < sizeof(KSIDENTIFIER))
            return {};
        std::wstring Text = GuidText(Identifier->Set);
        // Room for the longest part: \", Flags 0xFFFFFFFF\" has 18 characters and \", Id
        // 4294967295\" has 15, each with a terminator.
        wchar_t Part[32];
        if(Identifier->Id != 0)
        {
            FormatTruncated(Part, std::size(Part), L", Id %u", static_cast<unsigned>(Identifier->Id));
            Text += Part;
        }
        if(Identifier->Flags != 0)
        {
            FormatTruncated(Part, std::size(Part), L", Flags 0x%X", static_cast<unsigned>(Identifier->Flags));
            Text += Part;
        }
        return Text;
    }
}

// The order matters: the stream is created before DataLock is usable, and the attribute store
// before the resource set count can be put into it.
VideoMediaSource::VideoMediaSource() : ShutdownAware(TraceTypeName)
{
    TRACE_SITE("VideoMediaSource::VideoMediaSource");
    CreateCallback();
    Trace(Site, L"this 0x%p\n", TraceAddress());
    // First: the stream owns the lock that every other member is guarded by.
    m_Stream = MakeComObject<Stream>(this);
    m_DataLock = &m_Stream->DataLock();
    InitializeEventQueue();
    CHECK_HR(MFCreateAttributes(m_Attributes.put(), 4));
    CHECK_HR(m_Attributes->SetUINT32(ResourceSetCount, MediaSourceIdentity::ResourceSetCount));
}

// Does the stream's part of Shutdown again, for a source that is released without having been shut
// down.
VideoMediaSource::~VideoMediaSource()
{
    TRACE_SITE("VideoMediaSource::~VideoMediaSource");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    // Declared outside the lock scope: it collects the stream's resources under the lock, and they
    // are released after it.
    Stream::Released Rest;
    if(m_Stream)
    {
        // A stream method that holds the lock still sees a whole source; once the lock is
        // ours, the stream forgets it.
        ExclusiveLockGuard Guard(DataLock());
        // An exception must not leave the destructor, and the stream has to forget this source
        // even when its shutdown fails, so the failure is only logged.
        try
        {
            m_Stream->Shutdown(Rest);
        }
        catch(...)
        {
            LogCaught(__FILE__, __LINE__);
        }
        m_Stream->Detach();
    }
    Rest.Release();
    ReleaseEventQueue();
    m_PresentationClock = nullptr;
    m_Attributes = nullptr;
    m_PresentationDescriptor = nullptr;
    m_MediaTypes.clear();
    m_DeviceManager = nullptr;
    // The operation callback goes with its base, then the module count with the COM base.
    MF::UnlockWorkQueueLater(std::exchange(m_WorkQueue, 0));
    // Last: the lock lives in the stream.
    m_Stream = nullptr;
}

// IMFActivate

HRESULT VideoMediaSource::ActivateObject(REFIID InterfaceIdentifier, void** Object)
{
    TRACE_SITE("VideoMediaSource::ActivateObject");
    try
    {
        Trace(Site, L"this 0x%p, InterfaceIdentifier %ls\n", TraceAddress(), InterfaceName(InterfaceIdentifier).c_str());
        // The frame server puts the camera's symbolic link into the activation attributes, which
        // are this source's own store: it says which camera the source serves.
        UINT32 Length = 0;
        // The link is optional. Without one, or with one of unusable length, activation still
        // succeeds, but the link stays empty and OpenFeed then opens nothing.
        if(SUCCEEDED(m_Attributes->GetStringLength(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &Length)))
        {
            if(Length == 0 || Length > MaximumSymbolicLinkLength)
                Trace(Site, L"this 0x%p, a symbolic link of %u characters is not taken\n", TraceAddress(), Length);
            else
            {
                // GetStringLength does not count the terminator but GetString writes it: a link of
                // 100 characters needs 101 here, and the resize afterwards cuts the terminator off
                // again.
                std::wstring Link(Length + 1, L'\0');
                CHECK_HR(m_Attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, Link.data(), Length + 1, &Length));
                Link.resize(Length);
                // Held only while the link is stored. The QueryInterface at the end runs without
                // it.
                ExclusiveLockGuard Guard(DataLock());
                ThrowIfShutdown();
                m_SymbolicLink = std::move(Link);
                Trace(Site, L"this 0x%p, SymbolicLink %ls\n", TraceAddress(), m_SymbolicLink.c_str());
            }
        }
        // The source is its own activation object, so activating it means asking it for another
        // interface; nothing new is created.
        return QueryInterface(InterfaceIdentifier, Object);
    }
    COM_CATCH_RETURN()
}

// The frame server's sources must answer E_NOTIMPL here: the caller shuts the source down itself.
HRESULT VideoMediaSource::ShutdownObject()
{
    TRACE_SITE("VideoMediaSource::ShutdownObject");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    return E_NOTIMPL;
}

// Answers like ShutdownObject: the source stays attached and its state does not change.
HRESULT VideoMediaSource::DetachObject()
{
    TRACE_SITE("VideoMediaSource::DetachObject");
    Trace(Site, L"this 0x%p\n", TraceAddress());
    return E_NOTIMPL;
}

// IMFMediaEventGenerator

HRESULT VideoMediaSource::GetEvent(DWORD Flags, IMFMediaEvent** Event)
{
    return MediaEventGeneratorT::GetEvent(Flags, Event);
}

HRESULT VideoMediaSource::BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
{
    return MediaEventGeneratorT::BeginGetEvent(Callback, State);
}

HRESULT VideoMediaSource::EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event)
{
    return MediaEventGeneratorT::EndGetEvent(Result, Event);
}

HRESULT VideoMediaSource::QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value)
{
    // SetRate calls this with the data lock held.
    return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
}

// IMFMediaSource

HRESULT VideoMediaSource::GetCharacteristics(DWORD* Characteristics)
{
    try
    {
        if(!Characteristics)
            FAIL_HR(E_POINTER);
        SharedLockGuard Guard(DataLock());
        ThrowIfShutdown();
        // A live source cannot pause by these flags, and one with a duration can seek. Since Start
        // takes the duration from the client's descriptor, the seek flag can change from one start
        // to the next.
        DWORD Flags = MFMEDIASOURCE_DOES_NOT_USE_NETWORK;
        Flags |= m_LiveTimeOrigin ? MFMEDIASOURCE_IS_LIVE : MFMEDIASOURCE_CAN_PAUSE;
        if(m_Duration)
            Flags |= MFMEDIASOURCE_CAN_SEEK;
        *Characteristics = Flags;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// The presentation descriptor

void VideoMediaSource::EnsurePresentationDescriptor()
{
    // Built once and kept until shutdown, so the media types must be set before the first call.
    // The caller holds the lock exclusively because this may store the result.
    if(m_PresentationDescriptor)
        return;
    // Borrowed pointers: m_MediaTypes keeps the references while the lock is held, and the
    // descriptor takes its own.
    std::vector<IMFMediaType*> MediaTypes;
    for(const ComPtr<IMFMediaType>& Type : m_MediaTypes)
        MediaTypes.push_back(Type.get());
    if(MediaTypes.empty())
        FAIL_HR(MF_E_NOT_INITIALIZED);
    ComPtr<IMFStreamDescriptor> StreamDescriptor;
    // The identifier 0 is the one that StartInvoke, GetStreamAttributes and SetDefaultAllocator
    // insist on.
    CHECK_HR(MFCreateStreamDescriptor(0, static_cast<DWORD>(MediaTypes.size()), MediaTypes.data(), StreamDescriptor.put()));
    ComPtr<IMFMediaTypeHandler> Handler;
    CHECK_HR(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
    // The first type of the list is the default, used when a client starts the source without
    // choosing one.
    CHECK_HR(Handler->SetCurrentMediaType(MediaTypes.front()));
    SetDeviceStreamAttributes(StreamDescriptor.get());
    IMFStreamDescriptor* StreamDescriptors[] { StreamDescriptor.get() };
    ComPtr<IMFPresentationDescriptor> PresentationDescriptor;
    CHECK_HR(MFCreatePresentationDescriptor(1, StreamDescriptors, PresentationDescriptor.put()));
    // Selected from the beginning, because StartInvoke refuses a descriptor whose stream is not
    // selected.
    CHECK_HR(PresentationDescriptor->SelectStream(0));
    if(m_Duration)
        CHECK_HR(PresentationDescriptor->SetUINT64(MF_PD_DURATION, static_cast<UINT64>(*m_Duration)));
    // Stored only when complete: a failure above leaves the member null and the next call builds
    // it afresh.
    m_PresentationDescriptor = std::move(PresentationDescriptor);
}

HRESULT VideoMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** PresentationDescriptor)
{
    TRACE_SITE("VideoMediaSource::CreatePresentationDescriptor");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!PresentationDescriptor)
            FAIL_HR(E_POINTER);
        *PresentationDescriptor = nullptr;
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        EnsurePresentationDescriptor();
        // Clone is shallow. Each client selects streams on its own copy, but the stream descriptor
        // and its current media type are shared between the copies.
        CHECK_HR(m_PresentationDescriptor->Clone(PresentationDescriptor));
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// The control methods

HRESULT VideoMediaSource::Start(IMFPresentationDescriptor* PresentationDescriptor, const GUID* TimeFormat, const PROPVARIANT* StartPosition)
{
    TRACE_SITE("VideoMediaSource::Start");
    try
    {
        Trace(Site, L"this 0x%p, PresentationDescriptor 0x%p, TimeFormat 0x%p, StartPosition 0x%p\n", TraceAddress(), PresentationDescriptor,
              TimeFormat, StartPosition);
        // The arguments are checked before the lock is taken, so a refused call leaves duration,
        // queue and requested state untouched.
        if(!PresentationDescriptor || !StartPosition)
            FAIL_HR(E_INVALIDARG);
        // A null pointer and GUID_NULL both mean times in 100-ns units, the only format served.
        if(TimeFormat && *TimeFormat != GUID_NULL)
            FAIL_HR(MF_E_UNSUPPORTED_TIME_FORMAT);
        if(StartPosition->vt != VT_EMPTY && StartPosition->vt != VT_I8)
            FAIL_HR(MF_E_UNSUPPORTED_TIME_FORMAT);
        // A live source has no frames before its origin; a negative position would wrap the frame
        // index and hold every request back for years.
        if(StartPosition->vt == VT_I8 && StartPosition->hVal.QuadPart < 0)
            FAIL_HR(E_INVALIDARG);
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        UINT64 Duration = 0;
        // The duration always follows the latest descriptor: one without the attribute clears the
        // duration of an earlier start.
        if(SUCCEEDED(PresentationDescriptor->GetUINT64(MF_PD_DURATION, &Duration)))
            m_Duration = static_cast<int64_t>(Duration);
        else
            m_Duration.reset();
        // Made by the first Start or Stop and kept until shutdown. Being serial, it carries out
        // the requests in the order in which they were accepted.
        if(m_WorkQueue == 0)
            CHECK_HR(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));
        auto Operation = MakeComObject<StartOperation>(this, PresentationDescriptor, *StartPosition);
        PutWorkItem(m_WorkQueue, Operation.get());
        // This is the last request accepted, not what the stream is doing: the step itself may
        // still be waiting on the queue. Posting and recording happen under one lock, so both see
        // the same order.
        m_Requested = Requested::Started;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Accepted in any state before shutdown. A stop of a source already stopped is posted again and
// answered with its own event.
HRESULT VideoMediaSource::Stop()
{
    TRACE_SITE("VideoMediaSource::Stop");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        // A stop before any start is carried out like any other (MESourceStopped), on the queue
        // the first start would have made.
        if(m_WorkQueue == 0)
            CHECK_HR(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));
        auto Operation = MakeComObject<StopOperation>(this);
        PutWorkItem(m_WorkQueue, Operation.get());
        m_Requested = Requested::Stopped;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Judged by the last request, not by the stream: a Pause right after a Start is accepted although
// the start has not run yet, since the serial queue runs the start first.
HRESULT VideoMediaSource::Pause()
{
    TRACE_SITE("VideoMediaSource::Pause");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        // A source that is stopped (or was never started) has nothing to pause: the platform's
        // contract answers so at once, with no event.
        if(m_Requested == Requested::Stopped)
            return MF_E_INVALID_STATE_TRANSITION;
        // The queue exists here: a requested state other than stopped can only follow a Start,
        // which made it.
        auto Operation = MakeComObject<PauseOperation>(this);
        PutWorkItem(m_WorkQueue, Operation.get());
        m_Requested = Requested::Paused;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Marks the source as shut down first, so that methods which wait for the lock meanwhile fail in
// ThrowIfShutdown once they get it.
HRESULT VideoMediaSource::Shutdown()
{
    TRACE_SITE("VideoMediaSource::Shutdown");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        // Released after the lock: withdrawn requests and the stream's resources give back
        // what they hold, and tokens and samples may run their holders' code.
        std::vector<ComPtr<Operation>> Withdrawn;
        Stream::Released Rest;
        std::shared_ptr<Feed::FeedReader> FeedObjects;
        // Every step runs, whatever failed before it; the first failure is the result.
        HRESULT First = S_OK;
        {
            ExclusiveLockGuard Guard(DataLock());
            // From here on new requests are refused, so nothing can be posted after the waiting
            // operations have been withdrawn below.
            MF::ShutdownAware::Shutdown();
            RunKeepingFirstFailure(First, [&] {
                // Run at once under the guard above (a lambda is checked without it).
                m_Stream->SourceHoldsLock();
                m_Stream->Shutdown(Rest);
            });
            // Operations that have not run yet are taken back and kept in a local, since they hold
            // references that should not be released under the lock.
            RunKeepingFirstFailure(First, [&] { Withdrawn = WithdrawPostedWork(); });
            // Shut down before it is dropped: a client blocked in GetEvent, or waiting on
            // BeginGetEvent, is then answered with MF_E_SHUTDOWN instead of waiting for ever.
            RunKeepingFirstFailure(First, [&] { ShutdownEventQueue(); });
            ReleaseEventQueue();
            m_PresentationDescriptor = nullptr;
            // Steps waiting for this lock still run on it.
            MF::UnlockWorkQueueLater(std::exchange(m_WorkQueue, 0));
            if(m_PresentationClock)
            {
                // Ends the registration made by SetPresentationClock, so the clock stops calling
                // this source. The result is ignored because shutdown goes on regardless.
                m_PresentationClock->RemoveClockStateSink(this);
                m_PresentationClock = nullptr;
            }
            m_DeviceManager = nullptr;
            // Only moved out here; the reader itself is destroyed after the lock has been
            // released.
            FeedObjects = std::move(m_Feed);
        }
        // The feed's objects go after the lock, with the stream's resources.
        FeedObjects.reset();
        const HRESULT Released = Rest.Release();
        // A failure while releasing is reported only when every step before it succeeded, so the
        // earliest cause is not hidden.
        if(SUCCEEDED(First))
            First = Released;
        return First;
    }
    COM_CATCH_RETURN()
}

// Posted instead of reported at once, so that the end takes its turn behind the steps already on
// the queue. It takes no lock itself and needs the queue that the first start made.
void VideoMediaSource::NotifyEndOfStream(Stream* Ended)
{
    auto Operation = MakeComObject<NotifyEndOfStreamOperation>(this, Ended);
    PutWorkItem(m_WorkQueue, Operation.get());
}

// IMFMediaSourceEx

HRESULT VideoMediaSource::GetSourceAttributes(IMFAttributes** Attributes)
{
    TRACE_SITE("VideoMediaSource::GetSourceAttributes");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!Attributes)
            FAIL_HR(E_POINTER);
        SharedLockGuard Guard(DataLock());
        ThrowIfShutdown();
        // The source is itself the attribute store, so clients receive another interface of the
        // same object and the returned reference keeps the whole source alive.
        return QueryInterface(__uuidof(IMFAttributes), reinterpret_cast<void**>(Attributes));
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::GetStreamAttributes(DWORD StreamIdentifier, IMFAttributes** Attributes)
{
    TRACE_SITE("VideoMediaSource::GetStreamAttributes");
    try
    {
        Trace(Site, L"this 0x%p, StreamIdentifier 0x%X\n", TraceAddress(), static_cast<unsigned>(StreamIdentifier));
        // With a single stream, anything but 0 names none. That stream has no store of its own,
        // and the source's attributes are returned for it.
        if(StreamIdentifier != 0)
            FAIL_HR(MF_E_INVALIDSTREAMNUMBER);
        if(!Attributes)
            FAIL_HR(E_POINTER);
        SharedLockGuard Guard(DataLock());
        ThrowIfShutdown();
        return QueryInterface(__uuidof(IMFAttributes), reinterpret_cast<void**>(Attributes));
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::SetD3DManager(IUnknown* Manager)
{
    TRACE_SITE("VideoMediaSource::SetD3DManager");
    try
    {
        Trace(Site, L"this 0x%p, ManagerUnknown 0x%p\n", TraceAddress(), Manager);
        if(!Manager)
            FAIL_HR(E_INVALIDARG);
        ComPtr<IMFDXGIDeviceManager> DeviceManager;
        // Asked before the lock is taken: the manager is foreign code, and an object that is no
        // device manager leaves the present one in place.
        CHECK_HR(Manager->QueryInterface(__uuidof(IMFDXGIDeviceManager), DeviceManager.put_void()));
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        // Only remembered here; this call prepares nothing, and a later one replaces the manager.
        m_DeviceManager = std::move(DeviceManager);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// IMFClockConsumer

HRESULT VideoMediaSource::SetPresentationClock(IMFPresentationClock* PresentationClock)
{
    TRACE_SITE("VideoMediaSource::SetPresentationClock");
    try
    {
        Trace(Site, L"this 0x%p, PresentationClock 0x%p\n", TraceAddress(), PresentationClock);
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        // Setting the clock already in use changes nothing and answers S_FALSE. That includes
        // passing null while there is none, so the source is not registered twice.
        if(m_PresentationClock.get() == PresentationClock)
            return S_FALSE;
        // The old clock is left before the new one is joined; if it refuses, the old clock stays
        // in place. A null argument ends with no clock at all.
        if(m_PresentationClock)
            CHECK_HR(m_PresentationClock->RemoveClockStateSink(this));
        m_PresentationClock = PresentationClock;
        if(m_PresentationClock)
            CHECK_HR(m_PresentationClock->AddClockStateSink(this));
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::GetPresentationClock(IMFPresentationClock** PresentationClock)
{
    try
    {
        if(!PresentationClock)
            FAIL_HR(E_POINTER);
        // Shutdown is not tested: it clears the clock, so a source that has been shut down answers
        // MF_E_NO_CLOCK.
        SharedLockGuard Guard(DataLock());
        *PresentationClock = nullptr;
        if(!m_PresentationClock)
            return MF_E_NO_CLOCK;
        m_PresentationClock.copy_to(PresentationClock);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// IMFClockStateSink

HRESULT VideoMediaSource::OnClockStart(MFTIME SystemTime, LONGLONG StartOffset)
{
    // The clock's state changes are traced and nothing more, here and in the four methods below.
    // The stream is driven by Start, Stop and Pause alone, so a clock running or stopping does not
    // move it.
    TRACE_SITE("VideoMediaSource::OnClockStart");
    Trace(Site, L"this 0x%p, SystemTime %I64d, StartOffset %I64d\n", TraceAddress(), SystemTime, StartOffset);
    return S_OK;
}

HRESULT VideoMediaSource::OnClockStop(MFTIME SystemTime)
{
    TRACE_SITE("VideoMediaSource::OnClockStop");
    Trace(Site, L"this 0x%p, SystemTime %I64d\n", TraceAddress(), SystemTime);
    return S_OK;
}

HRESULT VideoMediaSource::OnClockPause(MFTIME SystemTime)
{
    TRACE_SITE("VideoMediaSource::OnClockPause");
    Trace(Site, L"this 0x%p, SystemTime %I64d\n", TraceAddress(), SystemTime);
    return S_OK;
}

HRESULT VideoMediaSource::OnClockRestart(MFTIME SystemTime)
{
    TRACE_SITE("VideoMediaSource::OnClockRestart");
    Trace(Site, L"this 0x%p, SystemTime %I64d\n", TraceAddress(), SystemTime);
    return S_OK;
}

HRESULT VideoMediaSource::OnClockSetRate(MFTIME SystemTime, float Rate)
{
    // A rate announced by the clock is not stored; the rate that GetRate returns changes through
    // SetRate only.
    TRACE_SITE("VideoMediaSource::OnClockSetRate");
    Trace(Site, L"this 0x%p, SystemTime %I64d, Rate %.3f\n", TraceAddress(), SystemTime, static_cast<double>(Rate));
    return S_OK;
}

// IMFGetService

HRESULT VideoMediaSource::GetService(REFGUID ServiceIdentifier, REFIID InterfaceIdentifier, LPVOID* Object)
{
    TRACE_SITE("VideoMediaSource::GetService");
    try
    {
        Trace(Site, L"this 0x%p, ServiceIdentifier %ls, InterfaceIdentifier %ls\n", TraceAddress(), ServiceName(ServiceIdentifier).c_str(),
              ServiceInterfaceName(InterfaceIdentifier).c_str());
        // This service stands for the source as a whole, so whatever interface QueryInterface
        // knows is available through it.
        if(ServiceIdentifier == MF_MEDIASOURCE_SERVICE)
            return QueryInterface(InterfaceIdentifier, Object);
        if(ServiceIdentifier == MF_RATE_CONTROL_SERVICE)
        {
            // Narrower than the service above: an interface that the source has but that is not
            // about rates is refused here, with the output set to null.
            if(InterfaceIdentifier == __uuidof(IMFRateSupport) || InterfaceIdentifier == __uuidof(IMFRateControl))
                return QueryInterface(InterfaceIdentifier, Object);
            if(Object)
                *Object = nullptr;
            return E_NOINTERFACE;
        }
        return MF_E_UNSUPPORTED_SERVICE;
    }
    COM_CATCH_RETURN()
}

// IMFRateSupport

HRESULT VideoMediaSource::GetSlowestRate(MFRATE_DIRECTION Direction, BOOL Thin, float* Rate)
{
    try
    {
        if(!Rate)
            FAIL_HR(E_POINTER);
        // Reverse play is tested before thinning, so a request for both gets the reverse error.
        // GetFastestRate answers in the same order.
        if(Direction == MFRATE_REVERSE)
            FAIL_HR(MF_E_REVERSE_UNSUPPORTED);
        if(Thin)
            FAIL_HR(MF_E_THINNING_UNSUPPORTED);
        *Rate = 0.0f;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// Together with GetSlowestRate this gives the range from 0 to FLT_MAX that IsRateSupported
// accepts.
HRESULT VideoMediaSource::GetFastestRate(MFRATE_DIRECTION Direction, BOOL Thin, float* Rate)
{
    try
    {
        if(!Rate)
            FAIL_HR(E_POINTER);
        if(Direction == MFRATE_REVERSE)
            FAIL_HR(MF_E_REVERSE_UNSUPPORTED);
        if(Thin)
            FAIL_HR(MF_E_THINNING_UNSUPPORTED);
        *Rate = FLT_MAX;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::IsRateSupported(BOOL Thin, float Rate, float* NearestSupportedRate)
{
    TRACE_SITE("VideoMediaSource::IsRateSupported");
    try
    {
        Trace(Site, L"this 0x%p, Thin %d, Rate %.3f\n", TraceAddress(), Thin, static_cast<double>(Rate));
        if(Thin)
            FAIL_HR(MF_E_THINNING_UNSUPPORTED);
        // NaN and infinity lie outside the range from the slowest rate to the fastest.
        if(!(Rate >= 0.0f && Rate <= FLT_MAX))
            FAIL_HR(MF_E_UNSUPPORTED_RATE);
        // Every rate in the range is supported, so the nearest one is the rate itself: 2.5 gives
        // 2.5. The pointer is optional, and it is not written when the rate is refused.
        if(NearestSupportedRate)
            *NearestSupportedRate = Rate;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// IMFRateControl

HRESULT VideoMediaSource::SetRate(BOOL Thin, float Rate)
{
    TRACE_SITE("VideoMediaSource::SetRate");
    try
    {
        Trace(Site, L"this 0x%p, Thin %d, Rate %.3f\n", TraceAddress(), Thin, static_cast<double>(Rate));
        if(Thin)
            FAIL_HR(MF_E_THINNING_UNSUPPORTED);
        // A rate of -1 is refused as reverse play, where IsRateSupported calls it an unsupported
        // rate. NaN passes this comparison, as every comparison with NaN is false, and is caught
        // by the negated test that follows.
        if(Rate < 0.0f)
            FAIL_HR(MF_E_REVERSE_UNSUPPORTED);
        // A NaN or infinite rate would be stored and announced as if it were one.
        if(!(Rate <= FLT_MAX))
            FAIL_HR(MF_E_UNSUPPORTED_RATE);
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        m_Rate = Rate;
        // A float is held in the PROPVARIANT itself, so there is nothing to clear afterwards.
        PROPVARIANT Value {};
        Value.vt = VT_R4;
        Value.fltVal = Rate;
        // Queued under the lock that also covers the stored rate, so concurrent calls announce
        // their rates in the order in which they were stored.
        QueueEvent(MESourceRateChanged, S_OK, &Value);
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::GetRate(BOOL* Thin, float* Rate)
{
    TRACE_SITE("VideoMediaSource::GetRate");
    try
    {
        Trace(Site, L"this 0x%p\n", TraceAddress());
        if(!Rate)
            FAIL_HR(E_POINTER);
        // Optional for the caller. Thinning is off because SetRate refuses to turn it on.
        if(Thin)
            *Thin = FALSE;
        SharedLockGuard Guard(DataLock());
        *Rate = m_Rate;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// IMFSampleAllocatorControl

HRESULT VideoMediaSource::SetDefaultAllocator(DWORD OutputStreamIdentifier, IUnknown* Allocator)
{
    TRACE_SITE("VideoMediaSource::SetDefaultAllocator");
    try
    {
        Trace(Site, L"this 0x%p, OutputStreamIdentifier 0x%X, AllocatorUnknown 0x%p\n", TraceAddress(), static_cast<unsigned>(OutputStreamIdentifier),
              Allocator);
        // The call is still checked for stream number and shutdown, so a client gets the usual
        // errors although the allocator is not used.
        if(OutputStreamIdentifier != 0)
            FAIL_HR(MF_E_INVALIDSTREAMNUMBER);
        ExclusiveLockGuard Guard(DataLock());
        ThrowIfShutdown();
        // The stream allocates from its own allocator; the offered one is not kept.
        return S_OK;
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::GetAllocatorUsage(DWORD OutputStreamIdentifier, DWORD* InputStreamIdentifier, MFSampleAllocatorUsage* Usage)
{
    TRACE_SITE("VideoMediaSource::GetAllocatorUsage");
    try
    {
        Trace(Site, L"this 0x%p, OutputStreamIdentifier 0x%X\n", TraceAddress(), static_cast<unsigned>(OutputStreamIdentifier));
        if(!InputStreamIdentifier || !Usage)
            FAIL_HR(E_POINTER);
        // The answer is the same before and after preparation: the stream brings its own
        // allocator, which tells the pipeline that it need not provide one.
        SharedLockGuard Guard(DataLock());
        ThrowIfShutdown();
        *InputStreamIdentifier = OutputStreamIdentifier;
        *Usage = MFSampleAllocatorUsage_UsesCustomAllocator;
        return S_OK;
    }
    COM_CATCH_RETURN()
}

// IKsControl

HRESULT VideoMediaSource::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, void* Data, ULONG DataLength, ULONG* BytesReturned)
{
    TRACE_SITE("VideoMediaSource::KsProperty");
    try
    {
        Trace(Site, L"this 0x%p, %ls, PropertyLength %u, DataLength %u\n", TraceAddress(), IdentifierText(Property, PropertyLength).c_str(),
              static_cast<unsigned>(PropertyLength), static_cast<unsigned>(DataLength));
        // The platform may append a payload after the identifier: only the identifier is read.
        if(Property && PropertyLength >= sizeof(KSPROPERTY) && Property->Set == Feed::PropertySet)
        {
            // ERROR_NOT_FOUND says that the set is known but has no such property, while
            // ERROR_SET_NOT_FOUND below says that the whole set is unknown. Clients can tell the
            // two apart.
            if(Property->Id != Feed::UserSid)
                return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
            // Called before the shared guard below is taken, because FeedProperty takes the same
            // lock exclusively.
            return FeedProperty(Property->Flags, Data, DataLength, BytesReturned);
        }
        SharedLockGuard Guard(DataLock());
        ThrowIfShutdown();
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
    COM_CATCH_RETURN()
}

// Get reports the feed's state and Set tells the feed's user once. The user may be told before the
// feed is open: it is kept here, and OpenFeed passes it on.
HRESULT VideoMediaSource::FeedProperty(ULONG Flags, void* Data, ULONG DataLength, ULONG* BytesReturned)
{
    TRACE_SITE("VideoMediaSource::FeedProperty");
    constexpr ULONG Get = 0x1;  // KSPROPERTY_TYPE_GET
    constexpr ULONG Set = 0x2;  // KSPROPERTY_TYPE_SET
    if(Data == nullptr && DataLength != 0)
        return E_POINTER;
    ExclusiveLockGuard Guard(DataLock());
    ThrowIfShutdown();
    // Compared as a whole, not bit by bit: flags of 0x3 or with any further bit match neither Get
    // nor Set and are answered as not supported.
    if(Flags == Get)
    {
        // As kernel streaming answers: no room says how much, too little is refused.
        if(BytesReturned)
            *BytesReturned = sizeof(Feed::FeedState);
        // Lets a client ask with no buffer first, read the size from BytesReturned and call again
        // with enough room.
        if(DataLength == 0)
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        if(DataLength < sizeof(Feed::FeedState))
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        // Starts zeroed, so without an open feed the answer says only whether a user has been
        // told.
        Feed::FeedState State {};
        if(m_Feed)
            State = m_Feed->State();
        else
            State.UserKnown = m_FeedUser.empty() ? 0 : 1;
        // Copied bytewise since the caller's buffer need not be aligned for the structure.
        memcpy(Data, &State, sizeof(State));
        return S_OK;
    }
    if(Flags != Set)
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if(BytesReturned)
        *BytesReturned = 0;
    // Only a well-formed SID of its exact length is taken; nothing else changes anything.
    if(!Feed::IsAcceptableSid(Data, DataLength))
    {
        Trace(Site, L"this 0x%p, a user of %u bytes is not a SID and is refused\n", TraceAddress(), static_cast<unsigned>(DataLength));
        return E_INVALIDARG;
    }
    const BYTE* const Bytes = static_cast<const BYTE*>(Data);
    if(!m_FeedUser.empty())
    {
        // Whoever can send camera properties could otherwise hand the feed to another user.
        if(m_FeedUser.size() == DataLength && std::equal(m_FeedUser.begin(), m_FeedUser.end(), Bytes))
            return S_OK;
        Trace(Site, L"this 0x%p, the feed's user is told already: another is refused\n", TraceAddress());
        return E_ACCESSDENIED;
    }
    // Kept for as long as the source lives, which makes the first accepted user the final one.
    m_FeedUser.assign(Bytes, Bytes + DataLength);
    Trace(Site, L"this 0x%p, the feed's user is told (%u bytes)\n", TraceAddress(), static_cast<unsigned>(DataLength));
    // A feed that is already open gets the user at once; otherwise the next successful OpenFeed
    // grants it.
    if(m_Feed)
        return m_Feed->GrantUser(m_FeedUser.data(), m_FeedUser.size());
    return S_OK;
}

// Runs with every start and does nothing once a feed is open or when no symbolic link is known.
void VideoMediaSource::OpenFeed()
{
    TRACE_SITE("VideoMediaSource::OpenFeed");
    if(m_Feed || m_SymbolicLink.empty())
        return;
    try
    {
        // Held in a local until it is open and the user is granted. If either fails, the reader is
        // dropped, m_Feed stays empty and the next start tries again.
        auto Reader = std::make_shared<Feed::FeedReader>();
        Reader->Open(Feed::LinkHash(m_SymbolicLink));
        if(!m_FeedUser.empty())
            CHECK_HR(Reader->GrantUser(m_FeedUser.data(), m_FeedUser.size()));
        m_Feed = std::move(Reader);
        Trace(Site, L"this 0x%p, the camera's feed is open\n", TraceAddress());
    }
    catch(...)
    {
        // Caught here and not passed on, so a start does not fail for want of a feed.
        const HRESULT Failure = HresultFromCaught(__FILE__, __LINE__);
        Trace(Site, L"this 0x%p, the camera's feed could not be opened, 0x%08X: the camera shows its pattern\n", TraceAddress(),
              static_cast<unsigned>(Failure));
    }
}

HRESULT VideoMediaSource::KsMethod(PKSMETHOD Method, ULONG MethodLength, void*, ULONG DataLength, ULONG*)
{
    TRACE_SITE("VideoMediaSource::KsMethod");
    try
    {
        Trace(Site, L"this 0x%p, %ls, MethodLength %u, DataLength %u\n", TraceAddress(), IdentifierText(Method, MethodLength).c_str(),
              static_cast<unsigned>(MethodLength), static_cast<unsigned>(DataLength));
        // No method set is supported. The lock and the shutdown test come first, so that a source
        // already shut down says so instead of denying the set.
        SharedLockGuard Guard(DataLock());
        ThrowIfShutdown();
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
    COM_CATCH_RETURN()
}

HRESULT VideoMediaSource::KsEvent(PKSEVENT Event, ULONG EventLength, void*, ULONG DataLength, ULONG*)
{
    TRACE_SITE("VideoMediaSource::KsEvent");
    try
    {
        Trace(Site, L"this 0x%p, %ls, EventLength %u, DataLength %u\n", TraceAddress(), IdentifierText(Event, EventLength).c_str(),
              static_cast<unsigned>(EventLength), static_cast<unsigned>(DataLength));
        // Answered as in KsMethod: there are no event sets, and a shutdown takes precedence over
        // that answer.
        SharedLockGuard Guard(DataLock());
        ThrowIfShutdown();
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
    COM_CATCH_RETURN()
}

// For the factory

void VideoMediaSource::SetMediaType(IMFMediaType* MediaType)
{
    SetMediaTypes({ ComPtr<IMFMediaType>(MediaType) });
}

// Replaces the whole list. Its first entry becomes the default type, and the list must not be
// empty when the presentation descriptor is first built.
void VideoMediaSource::SetMediaTypes(std::vector<ComPtr<IMFMediaType>> MediaTypes)
{
    ExclusiveLockGuard Guard(DataLock());
    m_MediaTypes = std::move(MediaTypes);
}

void VideoMediaSource::SetLiveTimeOrigin(int64_t SystemTime)
{
    TRACE_SITE("VideoMediaSource::SetLiveTimeOrigin");
    ExclusiveLockGuard Guard(DataLock());
    ThrowIfShutdown();
    // The queue appears with the first Start or Stop, so a zero means that neither has been
    // accepted yet. A later origin would change the timing of frames already under way.
    REQUIRE_TRACED(m_WorkQueue == 0, StartedBeforeLiveTimeOrigin);
    // Published before the member is set: if the store fails, the source does not turn live. At 25
    // fps a frame lasts 400000 units, so frame 50 is due 20000000 units, or two seconds, after
    // this origin.
    CHECK_HR(m_Attributes->SetUINT64(LiveTimeOriginAttribute, static_cast<UINT64>(SystemTime)));
    m_LiveTimeOrigin = SystemTime;
}

// The steps of the operations

void VideoMediaSource::StartInvoke(IMFPresentationDescriptor* PresentationDescriptor, const PROPVARIANT& StartPosition)
{
    // Validates the descriptor before touching the stream, so a start refused for its descriptor
    // queues none of the events below and leaves the stream as it was.
    TRACE_SITE("VideoMediaSource::StartInvoke");
    m_Stream->SourceHoldsLock();
    DWORD StreamCount = 0;
    CHECK_HR(PresentationDescriptor->GetStreamDescriptorCount(&StreamCount));
    BOOL Select = FALSE;
    ComPtr<IMFStreamDescriptor> StreamDescriptor;
    // Only the first stream is looked at, as the descriptor built by this source has just one.
    CHECK_HR(PresentationDescriptor->GetStreamDescriptorByIndex(0, &Select, StreamDescriptor.put()));
    REQUIRE_TRACED(Select, StreamNotSelected);
    DWORD Identifier = 0;
    CHECK_HR(StreamDescriptor->GetStreamIdentifier(&Identifier));
    REQUIRE_TRACED(Identifier == 0, StreamIdentifierNotZero);
    // Before the stream is prepared and started, so whether there is a feed is settled by then.
    OpenFeed();
    // Stands for a restart. The first start, which prepares the stream, announces it as new
    // instead.
    MediaEventType StreamEvent = MEUpdatedStream;
    if(!m_Stream->Prepared())
    {
        m_Stream->Prepare(StreamDescriptor.get());
        StreamEvent = MENewStream;
    }
    else if(m_Stream->NeedsPreparation(StreamDescriptor.get()))
    {
        // A type set while stopped is served from this start on; the stream stays the same.
        m_Stream->Prepare(StreamDescriptor.get());
    }
    PROPVARIANT StreamValue {};
    StreamValue.vt = VT_UNKNOWN;
    // The cast picks one interface of the stream, so the event carries a definite IUnknown.
    StreamValue.punkVal = static_cast<IMFMediaStream*>(m_Stream.get());
    QueueEvent(StreamEvent, S_OK, &StreamValue);
    // Set anew by each start, so EndOfStreamInvoke can announce the end of the presentation once
    // per start.
    m_ActiveStreamCount = 1;
    // The order is deliberate: the stream starts, the source's own started event is queued, and
    // only then is the stream resumed, so what Resume sets going follows that event.
    m_Stream->Start(StartPosition);
    QueueEvent(MESourceStarted, S_OK, &StartPosition);
    m_Stream->Resume();
}

void VideoMediaSource::StopInvoke()
{
    m_Stream->SourceHoldsLock();
    // A stop can run before any start has prepared the stream. The stream is then left alone, but
    // the client still gets its event.
    if(m_Stream->Prepared())
        m_Stream->Stop();
    // The serial work queue stays until shutdown: a start posted before this step ran is on
    // it, and the steps after it must find it.
    QueueEvent(MESourceStopped, S_OK, nullptr);
}

void VideoMediaSource::PauseInvoke()
{
    m_Stream->SourceHoldsLock();
    // Unprepared when the start posted before this step failed early; the pause is still answered
    // with its event.
    if(m_Stream->Prepared())
        m_Stream->Pause();
    QueueEvent(MESourcePaused, S_OK, nullptr);
}

// Hands the stream's discarded request records to the caller, who releases them once the lock is
// gone. Out may already hold entries; the records are appended.
void VideoMediaSource::TakeStreamGarbage(std::vector<ComPtr<IUnknown>>& Out)
{
    m_Stream->SourceHoldsLock();
    Stream::Garbage Records;
    m_Stream->TakeGarbage(Records);
    // All the room is made before the first record is detached, so an allocation failure cannot
    // strike halfway through the transfer.
    Out.reserve(Out.size() + Records.size());
    // Moved over without a release here: each reference goes with Out, after the lock.
    for(ComPtr<Stream::Request>& Item : Records)
        Out.push_back(AttachComPtr(static_cast<IUnknown*>(Item.detach())));
}

void VideoMediaSource::EndOfStreamInvoke()
{
    // The comparison uses the count before the decrement: going from 1 to 0 means that the last
    // active stream has ended.
    if(m_ActiveStreamCount-- == 1)
        QueueEvent(MEEndOfPresentation, S_OK, nullptr);
}
