#include "Application.h"

#include "AsyncCallback.h"
#include "CommandLine.h"
#include "Compat.h"
#include "ConsoleWriter.h"
#include "Error.h"
#include "Formatting.h"
#include "MediaSourcePreflight.h"
#include "NameTables.h"

#include <mfapi.h>
#include <roapi.h>
#include <winstring.h>

#include <atomic>
#include <iterator>

namespace
{
    // The Application the console control handler signals. Written before the handler is
    // registered and emptied before the Application goes; the handler holds the lock shared
    // while it uses the object, so emptying waits for a handler that is signalling.
    SrwLock g_ApplicationLock;
    Application* g_Application = nullptr; // guarded by g_ApplicationLock

    struct OptionRow
    {
        const wchar_t* Name;
        bool Application::*Flag; // null: handled elsewhere, nothing to do here
    };
    constexpr OptionRow OptionRows[] = {
        { L"DisableDebugOutput", nullptr },
        { L"Debug", nullptr },
        { L"DebugLayers", &Application::DebugLayers },
        { L"dl", &Application::DebugLayers },
    };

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
    // The steps of the session. The failure of one reaches the user otherwise only as the exit
    // status, so it also gets a console line naming it and its HRESULT, and a hint where the code
    // has a usual cause.
    enum class SessionStep
    {
        Contract,
        Startup,
        Load,
        Create,
        Start,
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
        { SessionStep::Stop, L"the virtual camera could not be stopped" },
        { SessionStep::Remove, L"the virtual camera could not be removed" },
        { SessionStep::Shutdown, L"the virtual camera could not be shut down" },
    };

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
          L"Hint, the media source %ls is not registered: register VelmoraMediaSource.dll with regsvr32, then start Velmora again" },
        { SessionStep::Start, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
          L"Hint, the registered media source %ls cannot be loaded from its file: register VelmoraMediaSource.dll again where it is now, with regsvr32" },
        { SessionStep::Start, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
          L"Hint, the registered media source %ls cannot be loaded from its file: register VelmoraMediaSource.dll again where it is now, with regsvr32" },
        { SessionStep::Start, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
          L"Hint, the registered media source %ls cannot be loaded from its file: register VelmoraMediaSource.dll again where it is now, with regsvr32" },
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

Application::Application() : StopEvent(UniqueEvent::Create(UniqueEvent::Kind::ManualReset))
{
}

Application::~Application()
{
    auto Guard = g_ApplicationLock.lock_exclusive();
    if(g_Application == this)
        g_Application = nullptr;
}

void Application::ReadOptions(const std::vector<std::wstring>& Arguments)
{
    for(size_t Index = 1; Index < Arguments.size(); ++Index)
    {
        const SplitOptionResult Option = SplitOption(Arguments[Index]);
        if(!Option.IsOption)
        {
            ConsoleWriter::WriteLineFormat(L"Warning, command line argument not recognized: %ls", Arguments[Index].c_str());
            continue;
        }
        const std::wstring Name(Option.Name);
        const OptionRow* Row = nullptr;
        for(const OptionRow& Candidate : OptionRows)
            if(_wcsicmp(Name.c_str(), Candidate.Name) == 0)
            {
                Row = &Candidate;
                break;
            }
        if(!Row)
            ConsoleWriter::WriteLineFormat(L"Warning, command line option argument not recognized: %ls", Name.c_str());
        else if(Row->Flag)
            this->*(Row->Flag) = true;
    }
}

void Application::RegisterHandler(Application* Instance)
{
    {
        auto Guard = g_ApplicationLock.lock_exclusive();
        g_Application = Instance;
    }
    CHECK_LAST_ERROR(SetConsoleCtrlHandler(&Application::InternalHandlerRoutine, TRUE));
}

BOOL WINAPI Application::InternalHandlerRoutine(DWORD Type)
{
    TRACE_SITE("Application::InternalHandlerRoutine");
    auto Guard = g_ApplicationLock.lock_shared();
    if(!g_Application)
        return TRUE;
    try
    {
        const std::string Name = ConsoleControlEventName(Type);
        Trace(Site, L"Type %hs\n", Name.c_str());
        ConsoleWriter::WriteLineFormat(L"Stopping: %hs", Name.c_str());
    }
    catch(...)
    {
        // Without memory for the name the session must still stop.
        LogCaught(__FILE__, __LINE__);
    }
    // A failure is not checked: the handler answers TRUE in every case.
    ::SetEvent(g_Application->StopEvent.get());
    return TRUE;
}

Application::KeepAwake::KeepAwake() noexcept
    : m_PreviousState(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)), m_Held(true)
{
}

void Application::KeepAwake::Release() noexcept
{
    if(!m_Held)
        return;
    // A zero previous state (the request had failed) is put back like any other.
    SetThreadExecutionState(m_PreviousState);
    m_Held = false;
}

void RequestDpiAwareness() noexcept
{
    DWORDLONG ConditionMask = 0;
    ConditionMask = VerSetConditionMask(ConditionMask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    ConditionMask = VerSetConditionMask(ConditionMask, VER_MINORVERSION, VER_GREATER_EQUAL);
    ConditionMask = VerSetConditionMask(ConditionMask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    OSVERSIONINFOEXW Version {};
    Version.dwOSVersionInfoSize = sizeof(Version);
    Version.dwMajorVersion = 10;
    Version.dwMinorVersion = 0;
    Version.wServicePackMajor = 0;
    if(!VerifyVersionInfoW(&Version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, ConditionMask))
        return;
    const HMODULE User = GetModuleHandleW(L"user32.dll");
    if(!User)
        return;
    using SetThreadDpiAwarenessContextFunction = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto SetContext = reinterpret_cast<SetThreadDpiAwarenessContextFunction>(GetProcAddress(User, "SetThreadDpiAwarenessContext"));
    if(SetContext)
        SetContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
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

AsyncAction Application::Context::Run(const UniqueEvent& StopEvent)
{
    return AsyncAction::Run([this, &StopEvent] {
        TRACE_SITE("Application::Context::Run");
        SessionStep Step = SessionStep::Contract;
        try
        {
            CheckApiContract();
            // A registration the frame server cannot follow gives a camera nobody can open: warn.
            Preflight::WarnAboutRegistration(VelmoraMediaSourceClassIdentifier);
            const std::wstring SourceIdentifier = GuidText(VelmoraMediaSourceClassIdentifier);
            // Declared before the camera and its callback: shut down after both are released.
            Step = SessionStep::Startup;
            const MediaFoundationStartup Startup;
            Step = SessionStep::Load;
            const MFCreateVirtualCameraFunction CreateVirtualCamera = ResolveCreateVirtualCamera();
            ComPtr<IMFVirtualCamera> VirtualCamera;
            Step = SessionStep::Create;
            CHECK_TRACED(CreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_Session, MFVirtualCameraAccess_CurrentUser,
                                             L"Virtual Camera", SourceIdentifier.c_str(), nullptr, 0, VirtualCamera.put()));
            const ComPtr<MF::AsyncCallback> Callback = CreateEventCallback(this);
            Step = SessionStep::Start;
            CHECK_TRACED(VirtualCamera->Start(Callback.get()));
            const DWORD Wait = WaitForSingleObjectEx(StopEvent.get(), INFINITE, FALSE);
            if(Wait != WAIT_OBJECT_0 && Wait != WAIT_TIMEOUT)
                FailFast(E_UNEXPECTED);
            Step = SessionStep::Stop;
            CHECK_TRACED(VirtualCamera->Stop());
            Step = SessionStep::Remove;
            CHECK_TRACED(VirtualCamera->Remove());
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

AsyncOperationT<int> StartApplicationOperation(Application* Instance)
{
    return AsyncOperationT<int>::Run([Instance] {
        Application::RegisterHandler(Instance);
        RequestDpiAwareness();
        // The context gives its keep-awake request back on every way out.
        Application::Context Context(Instance);
        Context.Run(Instance->StopEvent).get();
        return 0;
    });
}
