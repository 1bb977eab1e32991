#include "Session.h"

#include "CameraFeeder.h"
#include "Common/AsyncCallback.h"
#include "Common/Compat.h"
#include "ConsoleWriter.h"
#include "Feed/CameraRecord.h"
#include "FeedLibrary.h"
#include "Common/Error.h"
#include "HostFormatting.h"
#include "MediaSourcePreflight.h"
#include "Common/NameTables.h"
#include "SourceUserNotice.h"

#include <mfapi.h>
#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <optional>

namespace
{
    struct ExtendedEventRow
    {
        GUID Type;
        const char* Name;
    };
    constexpr ExtendedEventRow ExtendedEventRows[] = {
        { GUID_FROM_TEXT("E52C4DFF-E46D-4D0B-BC75-DDD4C8723F96"), "MF_FRAMESERVER_VCAMEVENT_EXTENDED_SOURCE_INITIALIZE" },
        { GUID_FROM_TEXT("B1EEB989-B456-4F4A-AE40-079C28E24AF8"), "MF_FRAMESERVER_VCAMEVENT_EXTENDED_SOURCE_START" },
        { GUID_FROM_TEXT("B7FE7A61-FE91-415E-8608-D37DEDB1A58B"), "MF_FRAMESERVER_VCAMEVENT_EXTENDED_SOURCE_STOP" },
        { GUID_FROM_TEXT("A0EBABA7-A422-4E33-8401-B37D2800AA67"), "MF_FRAMESERVER_VCAMEVENT_EXTENDED_SOURCE_UNINITIALIZE" },
        { GUID_FROM_TEXT("45A81B31-43F8-4E5D-8CE2-22DCE026996D"), "MF_FRAMESERVER_VCAMEVENT_EXTENDED_PIPELINE_SHUTDOWN" },
        { GUID_FROM_TEXT("6E59489C-47D3-4467-83EF-12D34E871665"), "MF_FRAMESERVER_VCAMEVENT_EXTENDED_CUSTOM_EVENT" },
    };

    struct HstringTraits
    {
        using Type = HSTRING;
        static constexpr HSTRING Invalid() noexcept { return nullptr; }
        static void Close(HSTRING Value) noexcept { WindowsDeleteString(Value); }
    };
    using UniqueHstring = UniqueHandleT<HstringTraits>;

    UniqueHstring MakeHstring(std::wstring_view Text)
    {
        TRACE_SITE("MakeHstring");
        UniqueHstring Result;
        CHECK_TRACED(WindowsCreateString(Text.data(), static_cast<UINT32>(Text.size()), Result.put()));
        return Result;
    }

    constexpr wchar_t ContractName[] = L"Windows.Foundation.UniversalApiContract";
    constexpr UINT16 ContractMajor = 6;
    constexpr UINT16 ContractMinor = 0;

    // An absent contract only warns. A platform that does not implement the question (Wine
    // answers E_NOTIMPL) cannot confirm the contract either, so that counts as absent; any other
    // failure is a failure.
    void CheckApiContract()
    {
        TRACE_SITE("CheckApiContract");
        using ABI::Windows::Foundation::Metadata::IApiInformationStatics;
        const UniqueHstring ClassName = MakeHstring(L"Windows.Foundation.Metadata.ApiInformation");
        ComPtr<IApiInformationStatics> Statics;
        CHECK_TRACED(RoGetActivationFactory(ClassName.get(), __uuidof(IApiInformationStatics), Statics.put_void()));
        const UniqueHstring Contract = MakeHstring(ContractName);
        boolean Present = false;
        const HRESULT Result = Statics->IsApiContractPresentByMajorAndMinor(Contract.get(), ContractMajor, ContractMinor, &Present);
        if(Result != E_NOTIMPL)
            CHECK_TRACED(Result);
        if(Result == E_NOTIMPL || !Present)
            ConsoleWriter::WriteLineFormat(L"Warning, API contract %ls %u.%u is not present", ContractName, static_cast<unsigned>(ContractMajor),
                                           static_cast<unsigned>(ContractMinor));
    }

    // MFCreateVirtualCamera from the platform's sensor-group library, looked up in the system
    // folder only: the program's own folder is never searched, so no planted copy is loaded.
    // The library is never freed: its threads may still run after the camera is released, on
    // every way out of the session (a camera that was never shut down among them).
    MFCreateVirtualCameraFunction ResolveCreateVirtualCamera()
    {
        TRACE_SITE("ResolveCreateVirtualCamera");
        const HMODULE Library = LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if(!Library)
            FailTraced(Site, HresultFromLastError(), "LoadLibraryExW(L\"mfsensorgroup.dll\", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)");
        const auto Function = reinterpret_cast<MFCreateVirtualCameraFunction>(GetProcAddress(Library, "MFCreateVirtualCamera"));
        if(!Function)
            FailTraced(Site, HresultFromLastError(), "GetProcAddress(Library, \"MFCreateVirtualCamera\")");
        return Function;
    }

    // Media Foundation started for the session: the camera's callback and the platform's work
    // queues need it in this process, whether or not the platform also starts it inside its own
    // library (the start is counted). Shut down when the owner goes, after everything it served.
    class MediaFoundationStartup
    {
    public:
        MediaFoundationStartup()
        {
            TRACE_SITE("MediaFoundationStartup::MediaFoundationStartup");
            CHECK_TRACED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
        }
        ~MediaFoundationStartup() { MFShutdown(); }
        MediaFoundationStartup(const MediaFoundationStartup&) = delete;
        MediaFoundationStartup& operator=(const MediaFoundationStartup&) = delete;
    };
}

namespace
{
    // Sets the event when it goes.
    class SessionEndedSignal
    {
    public:
        explicit SessionEndedSignal(const UniqueEvent& Event) noexcept : m_Event(Event) {}
        ~SessionEndedSignal() { m_Event.SetEvent(); }
        SessionEndedSignal(const SessionEndedSignal&) = delete;
        SessionEndedSignal& operator=(const SessionEndedSignal&) = delete;

    private:
        const UniqueEvent& m_Event;
    };

    // A started camera that a failure leaves: stopped, removed and shut down on the way out, each
    // step tried whatever the one before answered, so nothing stays published. The session's own
    // way out takes these steps itself, reporting each, and disarms the guard first.
    class StartedCameraGuard
    {
    public:
        explicit StartedCameraGuard(IMFVirtualCamera* Camera) noexcept : m_Camera(Camera) {}
        ~StartedCameraGuard()
        {
            if(!m_Camera)
                return;
            TRACE_SITE("StartedCameraGuard::~StartedCameraGuard");
            const HRESULT Stopped = m_Camera->Stop();
            const HRESULT Removed = m_Camera->Remove();
            const HRESULT ShutDown = m_Camera->Shutdown();
            Trace(Site, L"after a failure: Stop 0x%08X, Remove 0x%08X, Shutdown 0x%08X\n", static_cast<unsigned>(Stopped), static_cast<unsigned>(Removed),
                  static_cast<unsigned>(ShutDown));
        }
        void Disarm() noexcept { m_Camera = nullptr; }
        StartedCameraGuard(const StartedCameraGuard&) = delete;
        StartedCameraGuard& operator=(const StartedCameraGuard&) = delete;

    private:
        IMFVirtualCamera* m_Camera;
    };

    // The symbolic link the platform gave the started camera, from its attributes.
    std::wstring ReadSymbolicLink(IMFVirtualCamera* Camera)
    {
        TRACE_SITE("ReadSymbolicLink");
        UniqueCoTaskMemory<wchar_t> Link;
        UINT32 Length = 0;
        CHECK_TRACED(Camera->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, Link.put(), &Length));
        return std::wstring(Link.get(), Length);
    }

    // The steps of the session. The failure of one reaches the user otherwise only as the exit
    // status, so it also gets a console line naming it and its HRESULT, and a hint where the code
    // has a usual cause.
    enum class SessionStep
    {
        Contract,
        FeedLibrary,  // writes its own error line
        Startup,
        Load,
        Create,
        Start,
        Publish,
        Stop,
        Remove,
        Shutdown,
    };

    struct SessionStepRow
    {
        SessionStep Step;
        const wchar_t* Text;
    };
    constexpr SessionStepRow SessionStepRows[] = {
        { SessionStep::Contract, L"the platform's API information could not be read" },
        { SessionStep::Startup, L"Media Foundation could not be started" },
        { SessionStep::Load, L"virtual cameras are not available on this system" },
        { SessionStep::Create, L"the virtual camera could not be created" },
        { SessionStep::Start, L"the virtual camera could not be started" },
        { SessionStep::Publish, L"the camera's record, by which programs find its feed, could not be published" },
        { SessionStep::Stop, L"the virtual camera could not be stopped" },
        { SessionStep::Remove, L"the virtual camera could not be removed" },
        { SessionStep::Shutdown, L"the virtual camera could not be shut down" },
    };

    // The fixes go through install.cmd, which installs under Program Files, elevated: a hint to
    // run regsvr32 where the DLL lies would invite an elevated load in a Downloads folder.
    struct SessionHintRow
    {
        SessionStep Step;
        HRESULT Result;
        const wchar_t* Text; // may hold one "%ls": the media source's class identifier
    };
    constexpr SessionHintRow SessionHintRows[] = {
        { SessionStep::Load, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"Hint, mfsensorgroup.dll is missing: virtual cameras need Windows 11 (build 22000 or later)" },
        { SessionStep::Load, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
          L"Hint, mfsensorgroup.dll has no MFCreateVirtualCamera: virtual cameras need Windows 11 (build 22000 or later)" },
        { SessionStep::Start, REGDB_E_CLASSNOTREG,
          L"Hint, the media source %ls is not registered: install it with install.cmd of the release package, then start Velmora again" },
        { SessionStep::Start, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
          L"Hint, the registered media source %ls cannot be loaded from its file: install it again with install.cmd of the release package" },
        { SessionStep::Start, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
          L"Hint, the registered media source %ls cannot be loaded from its file: install it again with install.cmd of the release package" },
        { SessionStep::Start, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
          L"Hint, the registered media source %ls cannot be loaded from its file: install it again with install.cmd of the release package" },
        { SessionStep::Publish, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
          L"Hint, another program publishes a camera of this name in this session: start Velmora with another -Name" },
    };

    void ReportSessionFailure(SessionStep Step, HRESULT Result) noexcept
    {
        for(const SessionStepRow& Row : SessionStepRows)
            if(Row.Step == Step)
                ConsoleWriter::WriteLineFormat(L"Error, %ls: 0x%08X", Row.Text, static_cast<unsigned>(Result));
        try
        {
            const std::wstring Source = GuidText(VelmoraMediaSourceClassIdentifier);
            for(const SessionHintRow& Row : SessionHintRows)
                if(Row.Step == Step && Row.Result == Result)
                    ConsoleWriter::WriteLineFormat(Row.Text, Source.c_str());
        }
        catch(...)
        {
            // Without memory for the hint, the error line has been written.
        }
    }
}

std::string_view ExtendedVirtualCameraEventName(const GUID& Type) noexcept
{
    for(const ExtendedEventRow& Row : ExtendedEventRows)
        if(IsEqualGUID(Row.Type, Type))
            return Row.Name;
    return {};
}

void Application::Context::EventHandler(const void* ContextAddress, MF::AsyncCallback*, IMFAsyncResult* Result) noexcept
{
    TRACE_SITE("Application::Context::Run::<lambda_1>::operator ()");
    try
    {
        REQUIRE_TRACED(Result, E_POINTER);
        ComPtr<IUnknown> Object;
        CHECK_HR(Result->GetObject(Object.put()));
        REQUIRE_TRACED(Object, E_POINTER);
        const ComPtr<IMFMediaEvent> Event = Object.as<IMFMediaEvent>();
        MediaEventType Type = MEUnknown;
        CHECK_HR(Event->GetType(&Type));
        void* Address = const_cast<void*>(ContextAddress);
        if(Type == MEExtendedType)
        {
            GUID ExtendedType = GUID_NULL;
            CHECK_HR(Event->GetExtendedType(&ExtendedType));
            const std::string Name(ExtendedVirtualCameraEventName(ExtendedType));
            Trace(Site, L"this 0x%p, %hs, MediaEvent %hs\n", Address, Name.c_str(), MediaEventDescription(Event.get()).c_str());
        }
        else
            Trace(Site, L"this 0x%p, MediaEvent %hs\n", Address, MediaEventDescription(Event.get()).c_str());
    }
    catch(...)
    {
        LogCaught(__FILE__, __LINE__);
    }
}

ComPtr<MF::AsyncCallback> Application::Context::CreateEventCallback(const void* ContextAddress)
{
    ComPtr<MF::AsyncCallback> Callback = MakeComObject<MF::AsyncCallback>();
    Callback->SetHandler([ContextAddress](MF::AsyncCallback* Caller, IMFAsyncResult* Result) { EventHandler(ContextAddress, Caller, Result); });
    return Callback;
}

SynchronousAction Application::Context::Run(const UniqueEvent& StopSignal)
{
    return SynchronousAction::Run([this, &StopSignal] {
        TRACE_SITE("Application::Context::Run");
        // Declared first, so it goes last: SessionEnded is set once the camera and Media
        // Foundation are released, on every way out (a console being closed waits for it).
        const SessionEndedSignal Ended(m_Application->SessionEnded);
        SessionStep Step = SessionStep::Contract;
        try
        {
            CheckApiContract();
            // A registration the frame server cannot follow gives a camera nobody can open: warn.
            Preflight::WarnAboutRegistration(VelmoraMediaSourceClassIdentifier);
            const std::wstring SourceIdentifier = GuidText(VelmoraMediaSourceClassIdentifier);
            // Only with "-Feed", and before any camera exists: a library that cannot be loaded
            // is refused as bad input is (it writes its own line).
            std::optional<FeedLibrary> Library;
            Step = SessionStep::FeedLibrary;
            if(m_Application->FeedSource)
                Library.emplace();
            // Declared before the camera and its callback: shut down after both are released.
            Step = SessionStep::Startup;
            const MediaFoundationStartup Startup;
            Step = SessionStep::Load;
            const MFCreateVirtualCameraFunction CreateVirtualCamera = ResolveCreateVirtualCamera();
            ComPtr<IMFVirtualCamera> VirtualCamera;
            Step = SessionStep::Create;
            CHECK_TRACED(CreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                                             m_Application->CameraName.c_str(), SourceIdentifier.c_str(), nullptr, 0, VirtualCamera.put()));
            const ComPtr<MF::AsyncCallback> Callback = CreateEventCallback(this);
            Step = SessionStep::Start;
            CHECK_TRACED(VirtualCamera->Start(Callback.get()));
            // Withdrawn once the camera is removed, or after the guard took it down.
            Feed::PublishedCameraRecord Record;
            StartedCameraGuard Started(VirtualCamera.get());
            Step = SessionStep::Publish;
            const std::wstring Link = ReadSymbolicLink(VirtualCamera.get());
            Record.Publish(m_Application->CameraName, Link);
            Trace(Site, L"camera \"%ls\" published as %ls\n", m_Application->CameraName.c_str(), Link.c_str());
            SourceUserNotice Notice(VirtualCamera);
            std::optional<CameraFeeder> Feeder;
            if(Library)
                Feeder.emplace(*Library, m_Application->CameraName, *m_Application->FeedSource);
            // Until stopped: the source is told the user, the feed written when due; the stop
            // ends any wait at once.
            bool Woken = false;
            for(;;)
            {
                DWORD Wait = Notice.Step(GetTickCount64());
                HANDLE Handles[2] = { StopSignal.get(), nullptr };
                DWORD Count = 1;
                if(Feeder)
                {
                    Wait = std::min(Wait, Feeder->Step(Woken));
                    if(const HANDLE Wake = Feeder->WakeEvent())
                        Handles[Count++] = Wake;
                }
                const DWORD Waited = WaitForMultipleObjectsEx(Count, Handles, FALSE, Wait, FALSE);
                if(Waited == WAIT_OBJECT_0)
                    break;
                if(Waited != WAIT_OBJECT_0 + 1 && Waited != WAIT_TIMEOUT)
                    FailFast(E_UNEXPECTED);
                Woken = Waited == WAIT_OBJECT_0 + 1;
            }
            // The producer goes before the camera: its feed is closed, the writer lock let go.
            Feeder.reset();
            Started.Disarm();
            Step = SessionStep::Stop;
            CHECK_TRACED(VirtualCamera->Stop());
            Step = SessionStep::Remove;
            CHECK_TRACED(VirtualCamera->Remove());
            Record.Withdraw();
            Step = SessionStep::Shutdown;
            CHECK_TRACED(VirtualCamera->Shutdown());
        }
        catch(...)
        {
            // Classified without a second report: the failure was reported where it was raised.
            ReportSessionFailure(Step, ClassifyCaught(E_FAIL));
            throw;
        }
    });
}
