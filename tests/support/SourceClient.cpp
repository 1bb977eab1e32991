/*
 * Creates the media source, starts it, asks it for samples and measures what comes back. A Session
 * makes the source and an EventPump for its events; Start picks a media type and obtains the
 * stream, and Run then trades requests for samples. Events travel from a platform thread in Invoke
 * through a mutex-guarded queue to the client thread in Next. Request numbers travel out inside
 * tokens and return on the samples, where Describe reads them. Start must come before Run, with
 * pumping on, because Run reads the stream's pump.
 */
#include "SourceClient.h"

#include "VideoMediaSource/MediaSourceAttributes.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include <d3d10.h>
#include <mferror.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace SourceClient
{
    const CLSID MediaSourceClass = MediaSourceIdentity::ClassIdentifier;

    void Check(HRESULT Result, const char* What)
    {
        if(FAILED(Result))
        {
            // snprintf cuts a text too long for the array and still ends it with a null. The
            // exception copies the text, so the array may go out of scope. Example: Check(E_FAIL,
            // "Start") throws "Start failed with 0x80004005".
            char Text[160];
            snprintf(Text, sizeof(Text), "%s failed with 0x%08X", What, static_cast<unsigned>(Result));
            throw std::runtime_error(Text);
        }
    }

    namespace
    {
        // {6E4A7B51-2C37-4E0D-9B1A-5F3C2D8E7A11}: only tokens of this client answer it.
        const GUID TokenInterface = GUID_FROM_TEXT("6E4A7B51-2C37-4E0D-9B1A-5F3C2D8E7A11");

        // Carries a request number through code that knows it just as an IUnknown. The private
        // interface identifier lets TokenNumber tell these objects from foreign ones before it
        // casts.
        class Token final : public IUnknown
        {
        public:
            // The count begins at 1, the creator's reference. Alive is raised before anyone else
            // can see the token, so a reader of the counter does not miss one in use.
            Token(uint64_t Number, std::atomic<long>* Alive) : m_Number(Number), m_Alive(Alive)
            {
                if(m_Alive)
                    ++*m_Alive;
            }
            HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override
            {
                if(!Object)
                    return E_POINTER;
                // Both identifiers get the Token address itself; TokenNumber depends on this when
                // it casts the void pointer straight back to Token.
                if(Interface == __uuidof(IUnknown) || Interface == TokenInterface)
                {
                    *Object = this;
                    AddRef();
                    return S_OK;
                }
                *Object = nullptr;
                return E_NOINTERFACE;
            }
            ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Count; }
            ULONG STDMETHODCALLTYPE Release() override
            {
                // The result is kept in a local because the members are gone after the delete, and
                // because another thread may drop the last reference right after this decrement.
                const ULONG Count = --m_Count;
                if(Count == 0)
                {
                    // This can run long after the client let go, whenever the last holder releases
                    // the token, so the counter must outlive the tokens that point to it.
                    if(m_Alive)
                        --*m_Alive;
                    delete this;
                }
                return Count;
            }
            uint64_t Number() const { return m_Number; }

        private:
            std::atomic<ULONG> m_Count { 1 };
            const uint64_t m_Number;
            // Not owned; null means that this token is not counted.
            std::atomic<long>* const m_Alive;
        };
    }

    std::wstring NewSymbolicLink()
    {
        GUID Instance {};
        Check(CoCreateGuid(&Instance), "CoCreateGuid");
        // A GUID in text form takes 38 characters with its braces and dashes, and the ending null
        // makes 39, so 40 is enough.
        wchar_t Text[40] {};
        StringFromGUID2(Instance, Text, 40);
        // Text brings its own braces, so the new GUID stands between the two # signs without more
        // punctuation. Only this middle part differs from call to call.
        return std::wstring(LR"(\\?\SWD#VCAMDEVAPI#)") + Text + LR"(#{E5323777-F976-4F5B-9B55-B94699C46E44}\GLOBAL)";
    }

    ComPtr<IUnknown> MakeToken(uint64_t Number, std::atomic<long>* Alive) { return AttachComPtr<IUnknown>(new Token(Number, Alive)); }

    uint64_t TokenNumber(IUnknown* Item)
    {
        void* Object = nullptr;
        // The query both recognises the token and takes a reference, which is given back below. A
        // null item or a foreign object gives UINT64_MAX, so that value cannot serve as a request
        // number.
        if(!Item || FAILED(Item->QueryInterface(TokenInterface, &Object)))
            return UINT64_MAX;
        auto* Found = static_cast<Token*>(Object);
        // Read before Release, since that release may be the last one and delete the token.
        const uint64_t Number = Found->Number();
        Found->Release();
        return Number;
    }

    ComPtr<EventPump> EventPump::Start(IMFMediaEventGenerator* Generator)
    {
        auto Pump = AttachComPtr(new EventPump(Generator));
        // Makes the first request; Invoke makes each later one. A failure here is stored as the
        // pump's end instead of being thrown, so the caller still gets a pump and learns of it
        // from Next or Ended.
        const HRESULT Result = Generator->BeginGetEvent(Pump.get(), nullptr);
        if(FAILED(Result))
            Pump->End(Result);
        return Pump;
    }

    void EventPump::End(HRESULT Result)
    {
        // Declared outside the locked block so that the generator's reference is released after
        // the mutex is free. That release may run the generator's own cleanup, which should not
        // happen under the pump's lock.
        ComPtr<IMFMediaEventGenerator> Generator;
        {
            std::lock_guard Lock(m_Mutex);
            // The first failure stays; a later one does not replace it.
            if(m_Ended == S_OK)
                m_Ended = Result;
            // Emptying the member breaks the circle in which the pump holds the generator while
            // the generator's pending request holds the pump. It also tells a later Invoke that
            // the pump is over.
            Generator = std::move(m_Generator);
        }
        m_Changed.notify_all();
    }

    HRESULT EventPump::Ended()
    {
        std::lock_guard Lock(m_Mutex);
        return m_Ended;
    }

    HRESULT EventPump::Next(ComPtr<IMFMediaEvent>& Event, DWORD TimeoutMilliseconds, LONGLONG* ArrivalTime)
    {
        std::unique_lock Lock(m_Mutex);
        // The condition is tested before sleeping and after every wake-up, so an event already
        // queued returns at once, a stray wake-up does not end the wait, and a time-out of 0 is a
        // plain poll.
        m_Changed.wait_for(Lock, std::chrono::milliseconds(TimeoutMilliseconds), [&] { return !m_Events.empty() || m_Ended != S_OK; });
        // The queue is looked at before the end state, which is what lets events that arrived
        // before a failure still be taken. Event and ArrivalTime are left as they were on any
        // failure.
        if(m_Events.empty())
            return m_Ended != S_OK ? m_Ended : MF_E_NO_EVENTS_AVAILABLE;
        Event = std::move(m_Events.front().Event);
        if(ArrivalTime)
            *ArrivalTime = m_Events.front().Time;
        m_Events.pop_front();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EventPump::QueryInterface(REFIID Interface, void** Object)
    {
        if(!Object)
            return E_POINTER;
        if(Interface == __uuidof(IUnknown) || Interface == __uuidof(IMFAsyncCallback))
        {
            *Object = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *Object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE EventPump::AddRef() { return ++m_ReferenceCount; }

    ULONG STDMETHODCALLTYPE EventPump::Release()
    {
        const ULONG Count = --m_ReferenceCount;
        if(Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE EventPump::GetParameters(DWORD*, DWORD*) { return E_NOTIMPL; }

    // Runs on a platform thread for each finished request. It keeps one request open at a time:
    // finish it, store the event, then ask for the next.
    HRESULT STDMETHODCALLTYPE EventPump::Invoke(IMFAsyncResult* Result)
    {
        // A reference of its own keeps the generator alive through the calls below even if End
        // drops the member meanwhile, and lets those calls run without the mutex held.
        ComPtr<IMFMediaEventGenerator> Generator;
        {
            std::lock_guard Lock(m_Mutex);
            Generator = m_Generator;
        }
        if(!Generator)
            return S_OK;
        ComPtr<IMFMediaEvent> Event;
        HRESULT Status = Generator->EndGetEvent(Result, Event.put());
        if(SUCCEEDED(Status))
        {
            {
                std::lock_guard Lock(m_Mutex);
                // The time is taken here and not in Next, so that the time an event spends waiting
                // for the client does not count as delivery time.
                m_Events.push_back({ std::move(Event), static_cast<LONGLONG>(MFGetSystemTime()) });
            }
            m_Changed.notify_all();
            // Asked for only after the event is stored. The other way round, a second Invoke on
            // another thread could store a later event first and break the order.
            Status = Generator->BeginGetEvent(this, nullptr);
        }
        // Catches a failure of either call above: the event could not be fetched, or no further
        // one could be asked for. Without End here a client would wait out its full time-out.
        if(FAILED(Status))
            End(Status);
        return S_OK;
    }

    Device Device::Create()
    {
        Device Result;
        Check(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                Result.D3dDevice.put(), nullptr, nullptr),
              "D3D11CreateDevice");
        // The source uses the device from platform threads, as a pipeline sharing it must allow.
        Result.D3dDevice.as<ID3D10Multithread>()->SetMultithreadProtected(TRUE);
        // The manager accepts a device only together with the token it gave at its creation, so
        // this number must go from the first call into ResetDevice.
        UINT Token = 0;
        Check(MFCreateDXGIDeviceManager(&Token, Result.Manager.put()), "MFCreateDXGIDeviceManager");
        Check(Result.Manager->ResetDevice(Result.D3dDevice.get(), Token), "ResetDevice");
        return Result;
    }

    ComPtr<IMFSample> SampleOf(IMFMediaEvent* Event)
    {
        // The variant owns a reference to the object in the event. The query takes a second one
        // for Sample, so clearing the variant does not take the sample from the caller.
        PROPVARIANT Value;
        PropVariantInit(&Value);
        ComPtr<IMFSample> Sample;
        if(SUCCEEDED(Event->GetValue(&Value)) && Value.vt == VT_UNKNOWN && Value.punkVal)
            Value.punkVal->QueryInterface(__uuidof(IMFSample), Sample.put_void());
        PropVariantClear(&Value);
        return Sample;
    }

    Delivered Describe(IMFSample* Sample, LONGLONG ArrivalTime)
    {
        Delivered Item;
        Item.ArrivalTime = ArrivalTime;
        Sample->GetSampleTime(&Item.SampleTime);
        ComPtr<IUnknown> Token;
        // Without a token, or with one that MakeToken did not make, the number stays UINT64_MAX.
        if(SUCCEEDED(Sample->GetUnknown(MFSampleExtension_Token, __uuidof(IUnknown), Token.put_void())))
            Item.Token = TokenNumber(Token.get());
        Item.Discontinuity = MFGetAttributeUINT32(Sample, MFSampleExtension_Discontinuity, 0) != 0;
        return Item;
    }

    StreamRecord Record(IMFMediaEvent* Event, LONGLONG ArrivalTime)
    {
        StreamRecord Result;
        Event->GetType(&Result.Type);
        Event->GetStatus(&Result.Status);
        if(Result.Type == MEMediaSample)
        {
            // A sample event whose value is no sample leaves the whole description at its
            // defaults, with an arrival time of 0.
            if(ComPtr<IMFSample> Sample = SampleOf(Event))
                Result.Sample = Describe(Sample.get(), ArrivalTime);
        }
        else
        {
            // Events without a sample keep their arrival time in the same field, so records of
            // either kind can be placed on one time line.
            Result.Sample.ArrivalTime = ArrivalTime;
            PROPVARIANT Value;
            PropVariantInit(&Value);
            // Position stays empty for any other value type, which keeps "no position" apart from
            // position 0.
            if(SUCCEEDED(Event->GetValue(&Value)) && Value.vt == VT_I8)
                Result.Position = Value.hVal.QuadPart;
            PropVariantClear(&Value);
        }
        return Result;
    }

    std::vector<size_t> SamplesWhileHeld(const std::vector<StreamRecord>& Records)
    {
        std::vector<size_t> Result;
        // Samples before the first state event are not reported, since the walk begins as not
        // held. Example: started, sample, paused, sample, started, sample gives the single index
        // 3.
        bool Held = false;
        for(size_t Index = 0; Index < Records.size(); ++Index)
        {
            const MediaEventType Type = Records[Index].Type;
            if(Type == MEStreamPaused || Type == MEStreamStopped)
                Held = true;
            else if(Type == MEStreamStarted)
                Held = false;
            else if(Type == MEMediaSample && Held)
                Result.push_back(Index);
        }
        return Result;
    }

    HRESULT WaitFor(EventPump* Pump, MediaEventType Type, ComPtr<IMFMediaEvent>& Event, DWORD TimeoutMilliseconds,
                    std::vector<MediaEventType>* Skipped)
    {
        // The deadline is fixed once, so skipped events do not lengthen the wait. With 20000 ms
        // allowed and 15000 spent on other events, the next wait gets 5000.
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMilliseconds);
        for(;;)
        {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
            // A negative rest turned into a DWORD would become a wait of weeks, so it is raised to
            // 0. With 0, Next still hands out events already queued, even past the deadline.
            const HRESULT Result = Pump->Next(Event, static_cast<DWORD>(std::max<long long>(Left, 0)));
            if(FAILED(Result))
                return Result;
            MediaEventType Received = MEUnknown;
            Event->GetType(&Received);
            if(Received == Type)
                return S_OK;
            // Skipped events have left the pump for good; this list is the caller's one way to
            // learn of them.
            if(Skipped)
                Skipped->push_back(Received);
        }
    }

    Session::Session(bool Gpu, const std::wstring& SymbolicLink)
    {
        // The device is made before the first time stamp, so its slow creation does not widen the
        // bracket around the source's creation.
        if(Gpu)
            Graphics = Device::Create();
        CreatedBefore = MFGetSystemTime();
        HRESULT Created = S_OK;
        if(SymbolicLink.empty())
            Created = CoCreateInstance(MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFMediaSource), Source.put_void());
        else
        {
            ComPtr<IMFActivate> Activate;
            Created = CoCreateInstance(MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFActivate), Activate.put_void());
            if(SUCCEEDED(Created))
                Created = Activate->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, SymbolicLink.c_str());
            if(SUCCEEDED(Created))
                Created = Activate->ActivateObject(__uuidof(IMFMediaSource), Source.put_void());
        }
        CreatedAfter = MFGetSystemTime();
        // Checked after the second time stamp, so both ways of creating the source share one
        // bracket and one check.
        Check(Created, SymbolicLink.empty() ? "CoCreateInstance" : "CoCreateInstance and ActivateObject with a symbolic link");
        // A source without the attribute leaves the earliest possible origin.
        UINT64 ReportedOrigin = 0;
        Origin = CreatedBefore;
        if(SUCCEEDED(Source.as<IMFAttributes>()->GetUINT64(LiveTimeOriginAttribute, &ReportedOrigin)))
        {
            Origin = static_cast<LONGLONG>(ReportedOrigin);
            // Both ends count as inside. An origin beyond them would put every latency measured
            // against it in doubt, so the session refuses to go on.
            if(Origin < CreatedBefore || Origin > CreatedAfter)
                Check(E_UNEXPECTED, "the live time origin attribute, outside CoCreateInstance");
        }
        if(Gpu)
            Check(Source.as<IMFMediaSourceEx>()->SetD3DManager(Graphics.Manager.get()), "SetD3DManager");
        // Listening begins before Start is called, so the events that Start waits for are
        // collected from the first one on.
        SourceEvents = EventPump::Start(Source.get());
    }

    Session::~Session()
    {
        // An exception that leaves a destructor ends the program, so it is swallowed here.
        try
        {
            Shutdown();
        }
        catch(...)
        {
        }
    }

    void Session::Start(UINT32 FrameRateNumerator, UINT32 FrameRateDenominator, UINT32 Width, UINT32 Height, bool PumpStreamEvents, const GUID* Subtype)
    {
        ComPtr<IMFPresentationDescriptor> Presentation;
        Check(Source->CreatePresentationDescriptor(Presentation.put()), "CreatePresentationDescriptor");
        // With none of these given, the descriptor goes to the source unchanged. Height is not
        // tested and takes effect only along with Width.
        if(FrameRateNumerator || Width || Subtype)
        {
            BOOL Selected = FALSE;
            ComPtr<IMFStreamDescriptor> StreamDescriptor;
            Check(Presentation->GetStreamDescriptorByIndex(0, &Selected, StreamDescriptor.put()), "GetStreamDescriptorByIndex");
            ComPtr<IMFMediaTypeHandler> Handler;
            Check(StreamDescriptor->GetMediaTypeHandler(Handler.put()), "GetMediaTypeHandler");
            ComPtr<IMFMediaType> Current;
            Check(Handler->GetCurrentMediaType(Current.put()), "GetCurrentMediaType");
            DWORD Count = 0;
            Check(Handler->GetMediaTypeCount(&Count), "GetMediaTypeCount");
            // Runs only when a subtype is asked for; otherwise the current type is the base for
            // the changes below.
            for(DWORD Index = 0; Subtype && Index < Count; ++Index)
            {
                ComPtr<IMFMediaType> Listed;
                Check(Handler->GetMediaTypeByIndex(Index, Listed.put()), "GetMediaTypeByIndex");
                GUID ListedSubtype = GUID_NULL;
                UINT32 ListedWidth = 0, ListedHeight = 0;
                Listed->GetGUID(MF_MT_SUBTYPE, &ListedSubtype);
                MFGetAttributeSize(Listed.get(), MF_MT_FRAME_SIZE, &ListedWidth, &ListedHeight);
                if(ListedSubtype == *Subtype && ListedWidth == Width && ListedHeight == Height)
                {
                    Current = Listed;
                    // Zero doubles as the mark for "found": it passes the test after the loop and
                    // also skips setting the size, which the listed type already has. A request
                    // for 1280 x 720 that finds no match keeps Width at 1280 and throws.
                    Width = 0;
                    break;
                }
            }
            if(Subtype && Width)
                throw std::runtime_error("no listed type of that subtype and size");
            ComPtr<IMFMediaType> Changed;
            Check(MFCreateMediaType(Changed.put()), "MFCreateMediaType");
            // Changes go into a copy, so the type objects held by the descriptor are not altered
            // behind its back.
            Check(Current->CopyAllItems(Changed.get()), "CopyAllItems");
            if(FrameRateNumerator)
                Check(MFSetAttributeRatio(Changed.get(), MF_MT_FRAME_RATE, FrameRateNumerator, FrameRateDenominator), "MF_MT_FRAME_RATE");
            if(Width)
                Check(MFSetAttributeSize(Changed.get(), MF_MT_FRAME_SIZE, Width, Height), "MF_MT_FRAME_SIZE");
            // The source serves offered types only: this one is offered through the private
            // attribute for tests and the benchmark.
            Check(Source.as<IMFAttributes>()->SetUnknown(AdditionalMediaTypeAttribute, Changed.get()), "AdditionalMediaTypeAttribute");
            // Presentation holds this stream descriptor, so the choice made on its handler reaches
            // the source through the Start call below.
            Check(Handler->SetCurrentMediaType(Changed.get()), "SetCurrentMediaType");
        }
        PROPVARIANT Position;
        // An empty position asks the source to start from where it is, and GUID_NULL selects the
        // standard time format of 100 ns units.
        PropVariantInit(&Position);
        Check(Source->Start(Presentation.get(), &GUID_NULL, &Position), "Start");
        ComPtr<IMFMediaEvent> Event;
        // WaitFor discards what it skips, so the waits must follow the order in which the source
        // sends: first the new stream, then the started event.
        Check(WaitFor(SourceEvents.get(), MENewStream, Event, 20000), "MENewStream");
        PROPVARIANT Value;
        PropVariantInit(&Value);
        Check(Event->GetValue(&Value), "GetValue");
        if(Value.vt == VT_UNKNOWN && Value.punkVal)
            Value.punkVal->QueryInterface(__uuidof(IMFMediaStream), Stream.put_void());
        PropVariantClear(&Value);
        if(!Stream)
            throw std::runtime_error("MENewStream carried no stream");
        Check(WaitFor(SourceEvents.get(), MESourceStarted, Event, 20000), "MESourceStarted");
        HRESULT Status = S_OK;
        // WaitFor compares types alone, so a start that failed would still arrive as the expected
        // event; its status has to be read separately.
        Event->GetStatus(&Status);
        Check(Status, "MESourceStarted status");
        if(!PumpStreamEvents)
        {
            // MEStreamStarted comes before MESourceStarted: it is there already.
            Check(Stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()), "MEStreamStarted");
            // StreamEvents stays null on this path, so Run must not be called after it.
            return;
        }
        StreamEvents = EventPump::Start(Stream.get());
        Check(WaitFor(StreamEvents.get(), MEStreamStarted, Event, 20000), "MEStreamStarted");
    }

    HRESULT Session::Request()
    {
        // Numbers rise by one per request, so a sample's number tells which request it answers. A
        // request that fails has used up its number too.
        ComPtr<IUnknown> Token = MakeToken(NextToken++);
        return Stream->RequestSample(Token.get());
    }

    HRESULT Session::Run(uint32_t Count, uint32_t Window, const std::function<void(const Delivered&, IMFSample*)>& OnSample,
                         DWORD TimeoutMilliseconds)
    {
        // Example with Count 5 and Window 2: two requests go out here, each of the first three
        // samples makes one more, and the last two make none. Window must be at least 1, since
        // later requests are made only in answer to samples.
        uint32_t Requested = 0;
        for(; Requested < std::min(Count, Window); ++Requested)
            if(const HRESULT Result = Request(); FAILED(Result))
                return Result;
        for(uint32_t Received = 0; Received < Count;)
        {
            ComPtr<IMFMediaEvent> Event;
            LONGLONG Arrival = 0;
            // The time-out applies to each wait, not to the whole run; any event starts it afresh.
            if(const HRESULT Result = StreamEvents->Next(Event, TimeoutMilliseconds, &Arrival); FAILED(Result))
                return Result;
            MediaEventType Type = MEUnknown;
            HRESULT Status = S_OK;
            Event->GetType(&Type);
            Event->GetStatus(&Status);
            // A failing status ends the run whatever the event's type, so an error event is not
            // passed over as a mere state change.
            if(FAILED(Status))
                return Status;
            if(Type != MEMediaSample)
                continue;
            ComPtr<IMFSample> Sample = SampleOf(Event.get());
            // The event holds a reference to the sample as well. Dropping it now leaves the pump's
            // client with just the one in Sample.
            Event = nullptr;
            if(!Sample)
                return E_UNEXPECTED;
            const Delivered Item = Describe(Sample.get(), Arrival);
            OnSample(Item, Sample.get());
            // Let go before the next request, so that a source that recycles its samples can have
            // this one back in time, unless OnSample kept it.
            Sample = nullptr;
            ++Received;
            if(Requested < Count)
            {
                ++Requested;
                if(const HRESULT Result = Request(); FAILED(Result))
                    return Result;
            }
        }
        return S_OK;
    }

    void Session::Shutdown()
    {
        // Comes first because it makes the pumps' open requests fail, which ends the pumps and
        // frees the generators they hold. Releasing the references alone would leave those circles
        // standing.
        if(Source)
            Source->Shutdown();
        Stream = nullptr;
        // The null also makes a second call harmless, as when the destructor follows an explicit
        // Shutdown.
        Source = nullptr;
        SourceEvents = nullptr;
        StreamEvents = nullptr;
        Graphics = {};
    }

    namespace
    {
        // Zero when the platform does not answer.
        PROCESS_MEMORY_COUNTERS_EX MemoryCounters()
        {
            PROCESS_MEMORY_COUNTERS_EX Memory {};
            Memory.cb = sizeof(Memory);
            // The function is declared for the shorter structure; cb and the size argument tell it
            // that the extended one, which begins with the same fields, is to be filled.
            if(!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&Memory), sizeof(Memory)))
                Memory = {};
            return Memory;
        }

        // Wine leaves PrivateUsage at 0; the commit charge is the same figure there.
        uint64_t PrivateBytesOf(const PROCESS_MEMORY_COUNTERS_EX& Memory)
        {
            return Memory.PrivateUsage ? Memory.PrivateUsage : Memory.PagefileUsage;
        }
    }

    uint64_t ProcessFigures::PrivateBytesNow() { return PrivateBytesOf(MemoryCounters()); }

    DWORD ProcessFigures::HandlesInSystemTable()
    {
        // Wine answers GetProcessHandleCount with 0; its system handle table lists every handle of
        // every process with its owner.
        using QueryFunction = LONG(WINAPI*)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);
        // Looked up at run time, so a platform without the function gives 0 here instead of
        // keeping the program from loading.
        const auto Query = reinterpret_cast<QueryFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
        if(!Query)
            return 0;
        constexpr LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004);
        std::vector<uint8_t> Buffer(256 * 1024);
        for(int Attempt = 0; Attempt < 8; ++Attempt)
        {
            ULONG Needed = 0;
            const LONG Status = Query(SystemHandleInformation, Buffer.data(), static_cast<ULONG>(Buffer.size()), &Needed);
            if(Status == InfoLengthMismatch)
            {
                // Takes the larger of twice the size and the reported need plus 64 KiB, as the
                // table may grow before the next call. From 256 KiB with 600 KiB needed, the
                // buffer becomes 664 KiB. Eight attempts bound the loop.
                Buffer.resize(std::max<size_t>(Buffer.size() * 2, Needed + 64 * 1024));
                continue;
            }
            if(Status < 0)
                return 0;
            const auto* Table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(Buffer.data());
            // The number of whole entries the buffer can hold. The loop stops at this or at the
            // table's own count, whichever is less, so it does not read past the buffer.
            const size_t Fits = (Buffer.size() - offsetof(SYSTEM_HANDLE_INFORMATION, Handle)) / sizeof(SYSTEM_HANDLE_ENTRY);
            const DWORD Self = GetCurrentProcessId();
            DWORD Count = 0;
            for(size_t Index = 0; Index < std::min<size_t>(Table->Count, Fits); ++Index)
                if(Table->Handle[Index].OwnerPid == Self)
                    ++Count;
            return Count;
        }
        // Still too small after the last attempt: the same 0 as for the other failures, so callers
        // must read 0 as "unknown".
        return 0;
    }

    ProcessFigures ProcessFigures::Now()
    {
        ProcessFigures Result;
        FILETIME Creation, Exit, Kernel, User;
        if(GetProcessTimes(GetCurrentProcess(), &Creation, &Exit, &Kernel, &User))
        {
            // Joins the two halves into one count of 100 ns units, 1e7 to the second. High 1 and
            // low 0 give 4294967296 units, about 429.5 seconds.
            const auto Ticks = [](const FILETIME& Time) { return (static_cast<uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime; };
            Result.CpuSeconds = static_cast<double>(Ticks(Kernel) + Ticks(User)) / 1e7;
        }
        // One reading serves both memory figures, so they describe the same moment.
        const PROCESS_MEMORY_COUNTERS_EX Memory = MemoryCounters();
        Result.WorkingSet = Memory.WorkingSetSize;
        Result.PrivateBytes = PrivateBytesOf(Memory);
        // An answer of 0 is treated like a failure, and the slower count through the system table
        // takes its place.
        if(!GetProcessHandleCount(GetCurrentProcess(), &Result.Handles) || Result.Handles == 0)
            Result.Handles = HandlesInSystemTable();
        return Result;
    }
}
