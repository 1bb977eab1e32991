// The virtual camera, playing the platform's camera frame server: MFCreateVirtualCamera checks
// its arguments as the platform does, and the camera object keeps the order Start, Stop, Remove,
// Shutdown, reporting every call that comes out of order. See StandInReport.h for the settings
// and the report.
//
// What the platform's documentation states is played as stated: only the software camera type
// exists; a camera of the session lifetime disappears when its object is released or shut down;
// access for all users needs an administrator; the pipeline appends its own suffix to the
// friendly name. Every answer the documentation does not describe is marked "Guess:" where it
// is given, so no test or hint mistakes it for the platform's behaviour.

#include "Common/Compat.h"
#include "Common/ComObject.h"
#include "FrameServerSession.h"
#include "Common/Error.h"
#include "Common/Handles.h"
#include "StandInReport.h"

#include <mferror.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
    // Guess: one published camera per source and user (a second Start answers 0x800700B7); the
    // documentation says nothing of a second camera of the same source. The claim is a named
    // object, so it is seen across processes and goes with the process that holds it, however
    // that ends.
    std::wstring PublicationName(const std::wstring& SourceIdentifier)
    {
        wchar_t User[257] {};
        DWORD Size = static_cast<DWORD>(std::size(User));
        if(!GetUserNameW(User, &Size))
            User[0] = 0;
        std::wstring Name = L"Local\\VelmoraStandInCamera-" + std::wstring(User) + L"-" + SourceIdentifier;
        std::transform(Name.begin() + 6, Name.end(), Name.begin() + 6, [](wchar_t Character) {
            return Character == L'\\' ? L'_' : static_cast<wchar_t>(std::towupper(Character));
        });
        return Name;
    }

    constexpr wchar_t ListedNameSuffix[] = L" (Windows Virtual Camera)";

    // Guess: the shape of a virtual camera's symbolic link (a software device of the
    // virtual-camera enumerator with the camera interface class); one per camera object.
    std::wstring MakeSymbolicLink()
    {
        GUID Instance {};
        CoCreateGuid(&Instance);
        wchar_t Text[40] {};
        StringFromGUID2(Instance, Text, 40);
        return std::wstring(LR"(\\?\SWD#VCAMDEVAPI#)") + Text + LR"(#{E5323777-F976-4F5B-9B55-B94699C46E44}\GLOBAL)";
    }

    bool IsAdministrator()
    {
        SID_IDENTIFIER_AUTHORITY Authority = SECURITY_NT_AUTHORITY;
        PSID Administrators = nullptr;
        if(!AllocateAndInitializeSid(&Authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &Administrators))
            return false;
        BOOL Member = FALSE;
        if(!CheckTokenMembership(nullptr, Administrators, &Member))
            Member = FALSE;
        FreeSid(Administrators);
        return Member != FALSE;
    }

    // Whether Media Foundation is started in this process: a work queue can be allocated only
    // then (measured under Wine; after a shutdown the answer can stay yes while the platform's
    // pending items keep it alive).
    bool PlatformStarted()
    {
        DWORD Queue = 0;
        if(FAILED(MFAllocateWorkQueue(&Queue)))
            return false;
        MFUnlockWorkQueue(Queue);
        return true;
    }

    class VirtualCamera final : public ComObjectT<VirtualCamera, IMFVirtualCamera, QiAlias<IMFAttributes, IMFVirtualCamera>>
    {
    public:
        VirtualCamera(std::shared_ptr<StandInReport> Report, ComPtr<IMFAttributes> Attributes, std::wstring SourceIdentifier)
            : m_Report(std::move(Report)), m_Attributes(std::move(Attributes)), m_SourceIdentifier(std::move(SourceIdentifier)),
              m_SymbolicLink(MakeSymbolicLink())
        {
        }

        ~VirtualCamera() override
        {
            EndApplication();
            // Released without Shutdown: the frame server still takes the camera down.
            m_Session.reset();
            m_Publication.reset();
            m_Report->Set("released", "1");
            m_Report->Write();
        }

        // IMFAttributes, backed by a real attribute store.
        HRESULT STDMETHODCALLTYPE GetItem(REFGUID Key, PROPVARIANT* Value) override { return m_Attributes->GetItem(Key, Value); }
        HRESULT STDMETHODCALLTYPE GetItemType(REFGUID Key, MF_ATTRIBUTE_TYPE* Type) override { return m_Attributes->GetItemType(Key, Type); }
        HRESULT STDMETHODCALLTYPE CompareItem(REFGUID Key, REFPROPVARIANT Value, BOOL* Result) override { return m_Attributes->CompareItem(Key, Value, Result); }
        HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* Other, MF_ATTRIBUTES_MATCH_TYPE Type, BOOL* Result) override { return m_Attributes->Compare(Other, Type, Result); }
        HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID Key, UINT32* Value) override { return m_Attributes->GetUINT32(Key, Value); }
        HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID Key, UINT64* Value) override { return m_Attributes->GetUINT64(Key, Value); }
        HRESULT STDMETHODCALLTYPE GetDouble(REFGUID Key, double* Value) override { return m_Attributes->GetDouble(Key, Value); }
        HRESULT STDMETHODCALLTYPE GetGUID(REFGUID Key, GUID* Value) override { return m_Attributes->GetGUID(Key, Value); }
        HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID Key, UINT32* Length) override { return m_Attributes->GetStringLength(Key, Length); }
        HRESULT STDMETHODCALLTYPE GetString(REFGUID Key, LPWSTR Value, UINT32 Size, UINT32* Length) override { return m_Attributes->GetString(Key, Value, Size, Length); }
        HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID Key, LPWSTR* Value, UINT32* Length) override { return m_Attributes->GetAllocatedString(Key, Value, Length); }
        HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID Key, UINT32* Size) override { return m_Attributes->GetBlobSize(Key, Size); }
        HRESULT STDMETHODCALLTYPE GetBlob(REFGUID Key, UINT8* Buffer, UINT32 Size, UINT32* BlobSize) override { return m_Attributes->GetBlob(Key, Buffer, Size, BlobSize); }
        HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID Key, UINT8** Buffer, UINT32* Size) override { return m_Attributes->GetAllocatedBlob(Key, Buffer, Size); }
        HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID Key, REFIID Interface, LPVOID* Object) override { return m_Attributes->GetUnknown(Key, Interface, Object); }
        HRESULT STDMETHODCALLTYPE SetItem(REFGUID Key, REFPROPVARIANT Value) override { return m_Attributes->SetItem(Key, Value); }
        HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID Key) override { return m_Attributes->DeleteItem(Key); }
        HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return m_Attributes->DeleteAllItems(); }
        HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID Key, UINT32 Value) override { return m_Attributes->SetUINT32(Key, Value); }
        HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID Key, UINT64 Value) override { return m_Attributes->SetUINT64(Key, Value); }
        HRESULT STDMETHODCALLTYPE SetDouble(REFGUID Key, double Value) override { return m_Attributes->SetDouble(Key, Value); }
        HRESULT STDMETHODCALLTYPE SetGUID(REFGUID Key, REFGUID Value) override { return m_Attributes->SetGUID(Key, Value); }
        HRESULT STDMETHODCALLTYPE SetString(REFGUID Key, LPCWSTR Value) override { return m_Attributes->SetString(Key, Value); }
        HRESULT STDMETHODCALLTYPE SetBlob(REFGUID Key, const UINT8* Buffer, UINT32 Size) override { return m_Attributes->SetBlob(Key, Buffer, Size); }
        HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID Key, IUnknown* Object) override { return m_Attributes->SetUnknown(Key, Object); }
        HRESULT STDMETHODCALLTYPE LockStore() override { return m_Attributes->LockStore(); }
        HRESULT STDMETHODCALLTYPE UnlockStore() override { return m_Attributes->UnlockStore(); }
        HRESULT STDMETHODCALLTYPE GetCount(UINT32* Count) override { return m_Attributes->GetCount(Count); }
        HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 Index, GUID* Key, PROPVARIANT* Value) override { return m_Attributes->GetItemByIndex(Index, Key, Value); }
        HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* Destination) override { return m_Attributes->CopyAllItems(Destination); }

        // Guess: registration details are accepted and kept nowhere (this camera is never
        // published as a device), MF_E_SHUTDOWN after Shutdown.
        HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR DeviceSourceInfo) override { return DeviceSourceInfo ? Usable() : E_POINTER; }
        HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* Key, DEVPROPTYPE, const BYTE* Data, ULONG DataSize) override
        {
            return !Key || (!Data && DataSize) ? E_POINTER : Usable();
        }
        HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR EntryName, LPCWSTR, DWORD, const BYTE* Data, ULONG DataSize) override
        {
            return !EntryName || (!Data && DataSize) ? E_POINTER : Usable();
        }

        HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* Callback) override
        {
            std::lock_guard Guard(m_Mutex);
            return Finish("start", [&]() -> HRESULT {
                if(HRESULT Result = Expect({ State::Created, State::Stopped }, "Start"); FAILED(Result))
                    return Result;
                if(StandInShouldFail(StandInCall::Start))
                    return StandInFailureCode(StandInCall::Start);
                // A second camera of the same source for the same user is refused while the
                // first is published (from its Start to its Remove).
                UniqueHandle Publication;
                if(!m_Publication)
                {
                    const std::wstring Name = PublicationName(m_SourceIdentifier);
                    SetLastError(ERROR_SUCCESS);
                    Publication.reset(CreateEventW(nullptr, TRUE, FALSE, Name.c_str()));
                    if(!Publication)
                        return HresultFromLastError();
                    if(GetLastError() == ERROR_ALREADY_EXISTS)
                    {
                        m_Report->Set("published_elsewhere", "1");
                        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
                    }
                }
                m_Callback = Callback;
                std::unique_ptr<FrameServerSession> Session;
                if(m_OpenDelay.count() == 0)
                {
                    Session = std::make_unique<FrameServerSession>(m_Report, ComPtr<IMFAsyncCallback>(Callback));
                    const HRESULT Result = Session->Start(m_SourceIdentifier, m_SymbolicLink);
                    if(FAILED(Result))
                        return Result;
                }
                // The camera's attributes hold its symbolic link once it is started.
                if(const HRESULT Set = m_Attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, m_SymbolicLink.c_str()); FAILED(Set))
                    return Set;
                m_Report->Set("symbolic_link", StandInUtf8(m_SymbolicLink.c_str()));
                if(Publication)
                    m_Publication = std::move(Publication);
                m_Session = std::move(Session);
                m_State = State::Started;
                if((m_OpenDelay.count() != 0 || m_ReopenAfter.count() != 0) && !m_Application.joinable())
                    m_Application = std::thread([this] { PlayApplication(); });
                return S_OK;
            });
        }

        HRESULT STDMETHODCALLTYPE Stop() override
        {
            EndApplication();
            std::lock_guard Guard(m_Mutex);
            return Finish("stop", [&]() -> HRESULT {
                if(HRESULT Result = Expect({ State::Started }, "Stop"); FAILED(Result))
                    return Result;
                if(StandInShouldFail(StandInCall::Stop))
                    return StandInFailureCode(StandInCall::Stop);
                const HRESULT Result = m_Session ? m_Session->Stop() : S_OK;
                if(SUCCEEDED(Result))
                    m_State = State::Stopped;
                return Result;
            });
        }

        HRESULT STDMETHODCALLTYPE Remove() override
        {
            std::lock_guard Guard(m_Mutex);
            return Finish("remove", [&]() -> HRESULT {
                if(HRESULT Result = Expect({ State::Created, State::Stopped }, "Remove"); FAILED(Result))
                    return Result;
                if(StandInShouldFail(StandInCall::Remove))
                    return StandInFailureCode(StandInCall::Remove);
                m_Publication.reset();
                m_State = State::Removed;
                return S_OK;
            });
        }

        HRESULT STDMETHODCALLTYPE Shutdown() override
        {
            EndApplication();
            std::lock_guard Guard(m_Mutex);
            return Finish("shutdown", [&]() -> HRESULT {
                if(HRESULT Result = Expect({ State::Created, State::Removed }, "Shutdown"); FAILED(Result))
                    return Result;
                if(StandInShouldFail(StandInCall::Shutdown))
                    return StandInFailureCode(StandInCall::Shutdown);
                if(m_Session)
                {
                    m_Session->DeliverExtended(GUID_FROM_TEXT("45A81B31-43F8-4E5D-8CE2-22DCE026996D"), S_OK); // pipeline shutdown
                    m_Session->Close();
                }
                m_Session.reset();
                m_Publication.reset();
                m_State = State::ShutDown;
                return S_OK;
            });
        }

        HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** MediaSource) override
        {
            if(!MediaSource)
                return E_POINTER;
            *MediaSource = nullptr;
            std::lock_guard Guard(m_Mutex);
            if(m_State == State::ShutDown)
                return MF_E_SHUTDOWN;
            const ComPtr<IMFMediaSource> Source = m_Session ? m_Session->MediaSource() : nullptr;
            // Guess: MF_E_INVALIDREQUEST while no source runs, MF_E_SHUTDOWN after Shutdown.
            if(!Source)
                return MF_E_INVALIDREQUEST;
            Source.copy_to(MediaSource);
            return S_OK;
        }

        // A wrapper of the source's IKsControl::KsProperty, as documented: the property's
        // identifier with the payload appended after it. Guess: MF_E_INVALIDREQUEST while no
        // source runs, MF_E_SHUTDOWN after Shutdown, E_NOINTERFACE from a source without
        // IKsControl.
        HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID PropertySet, ULONG PropertyId, ULONG PropertyFlags, void* Payload, ULONG PayloadLength,
                                                     void* Data, ULONG DataLength, ULONG* DataWritten) override
        {
            if((!Payload && PayloadLength) || (!Data && DataLength))
                return E_POINTER;
            ComPtr<IMFMediaSource> Source;
            {
                std::lock_guard Guard(m_Mutex);
                if(m_State == State::ShutDown)
                    return MF_E_SHUTDOWN;
                if(m_Session)
                    Source = m_Session->MediaSource();
            }
            m_Report->Increment("camera_properties_sent");
            if(!Source)
                return MF_E_INVALIDREQUEST;
            ComPtr<IKsControl> Control = Source.try_as<IKsControl>();
            if(!Control)
                return E_NOINTERFACE;
            try
            {
                std::vector<BYTE> Property(sizeof(KSPROPERTY) + PayloadLength);
                KSPROPERTY Head {};
                Head.Set = PropertySet;
                Head.Id = PropertyId;
                Head.Flags = PropertyFlags;
                memcpy(Property.data(), &Head, sizeof(Head));
                if(PayloadLength)
                    memcpy(Property.data() + sizeof(Head), Payload, PayloadLength);
                ULONG Written = 0;
                const HRESULT Result = Control->KsProperty(reinterpret_cast<PKSPROPERTY>(Property.data()), static_cast<ULONG>(Property.size()), Data, DataLength, &Written);
                if(DataWritten)
                    *DataWritten = Written;
                return Result;
            }
            catch(...)
            {
                return E_OUTOFMEMORY;
            }
        }
        HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG, IMFCameraSyncObject**) override { return E_NOTIMPL; }

    private:
        // The camera application that VELMORA_STANDIN_OPEN_DELAY_MS and VELMORA_STANDIN_REOPEN_MS
        // play: it opens the camera that long after Start (the platform makes the media source only
        // then), and closes it that long after it opened it and opens it again (a new source),
        // VELMORA_STANDIN_REOPEN_GAP_MS later.
        void PlayApplication() noexcept
        {
            std::unique_lock Guard(m_Mutex);
            if(m_OpenDelay.count() != 0)
            {
                if(m_ApplicationChanged.wait_for(Guard, m_OpenDelay, [this] { return m_ApplicationEnds; }))
                    return;
                if(m_State == State::Started && !m_Session)
                    m_Session = OpenSession();
            }
            if(m_ReopenAfter.count() == 0 || m_ApplicationChanged.wait_for(Guard, m_ReopenAfter, [this] { return m_ApplicationEnds; }))
                return;
            if(m_State != State::Started || !m_Session)
                return;
            m_Session->Stop();
            m_Session->Close();
            m_Session.reset();
            m_Report->Set("closed_for_reopening", "1");
            m_Report->Write();
            if(m_ReopenGap.count() != 0 && m_ApplicationChanged.wait_for(Guard, m_ReopenGap, [this] { return m_ApplicationEnds; }))
                return;
            if(m_State != State::Started)
                return;
            m_Session = OpenSession();
            m_Report->Increment("reopened");
            m_Report->Write();
        }

        std::unique_ptr<FrameServerSession> OpenSession()
        {
            auto Session = std::make_unique<FrameServerSession>(m_Report, m_Callback);
            const HRESULT Result = Session->Start(m_SourceIdentifier, m_SymbolicLink);
            if(FAILED(Result))
            {
                m_Report->Failure(StandInFormat("the camera application could not open the camera: 0x%08X", static_cast<unsigned>(Result)));
                return nullptr;
            }
            return Session;
        }

        // Before any call that takes the camera down; never under m_Mutex.
        void EndApplication() noexcept
        {
            {
                std::lock_guard Guard(m_Mutex);
                m_ApplicationEnds = true;
            }
            m_ApplicationChanged.notify_all();
            if(m_Application.joinable() && m_Application.get_id() != std::this_thread::get_id())
                m_Application.join();
        }

        static std::chrono::milliseconds MillisecondsSetting(const wchar_t* Name)
        {
            const std::wstring Value = StandInSetting(Name);
            return std::chrono::milliseconds(Value.empty() ? 0 : wcstoul(Value.c_str(), nullptr, 10));
        }

        enum class State
        {
            Created,
            Started,
            Stopped,
            Removed,
            ShutDown,
        };

        HRESULT Usable() const
        {
            std::lock_guard Guard(m_Mutex);
            return m_State == State::ShutDown ? MF_E_SHUTDOWN : S_OK;
        }

        // A call out of order is refused and reported. Guess: the codes, MF_E_SHUTDOWN after
        // Shutdown and MF_E_INVALIDREQUEST otherwise.
        HRESULT Expect(std::initializer_list<State> Allowed, const char* Call)
        {
            for(State Item : Allowed)
                if(m_State == Item)
                    return S_OK;
            const HRESULT Result = m_State == State::ShutDown ? MF_E_SHUTDOWN : MF_E_INVALIDREQUEST;
            m_Report->Failure(StandInFormat("%s out of order (state %d)", Call, static_cast<int>(m_State)));
            return Result;
        }

        template <typename Body>
        HRESULT Finish(const char* Name, Body&& Work)
        {
            std::string Call = Name;
            Call[0] = static_cast<char>(Call[0] - 'a' + 'A');
            m_Report->AppendToList("calls", Call);
            HRESULT Result = E_UNEXPECTED;
            try
            {
                Result = Work();
            }
            catch(...)
            {
                Result = E_OUTOFMEMORY;
            }
            m_Report->SetHresult(Name, Result);
            m_Report->Write();
            return Result;
        }

        const std::shared_ptr<StandInReport> m_Report;
        const ComPtr<IMFAttributes> m_Attributes;
        const std::wstring m_SourceIdentifier;
        const std::wstring m_SymbolicLink;
        mutable std::mutex m_Mutex;
        State m_State = State::Created;                 // guarded by m_Mutex
        std::unique_ptr<FrameServerSession> m_Session;  // guarded by m_Mutex
        UniqueHandle m_Publication;                     // guarded by m_Mutex: the claim on the source while published
        ComPtr<IMFAsyncCallback> m_Callback;            // guarded by m_Mutex: Start's, for the sessions the application opens
        const std::chrono::milliseconds m_OpenDelay = MillisecondsSetting(L"VELMORA_STANDIN_OPEN_DELAY_MS");
        const std::chrono::milliseconds m_ReopenAfter = MillisecondsSetting(L"VELMORA_STANDIN_REOPEN_MS");
        const std::chrono::milliseconds m_ReopenGap = MillisecondsSetting(L"VELMORA_STANDIN_REOPEN_GAP_MS");
        std::condition_variable m_ApplicationChanged;
        bool m_ApplicationEnds = false;  // guarded by m_Mutex
        std::thread m_Application;
    };

    HRESULT CreateVirtualCamera(StandInReport& Report, const std::shared_ptr<StandInReport>& Shared, MFVirtualCameraType Type,
                                MFVirtualCameraLifetime Lifetime, MFVirtualCameraAccess Access, LPCWSTR FriendlyName, LPCWSTR SourceId,
                                const GUID* Categories, ULONG CategoryCount, IMFVirtualCamera** Camera)
    {
        if(!Camera)
            return E_POINTER;
        *Camera = nullptr;
        Report.Set("type", std::to_string(static_cast<int>(Type)));
        Report.Set("lifetime", std::to_string(static_cast<int>(Lifetime)));
        Report.Set("access", std::to_string(static_cast<int>(Access)));
        // As an application lists the camera: the pipeline appends its suffix to the name given.
        // Guess: the suffix's spelling; the documentation only says one is appended.
        if(FriendlyName)
            Report.Set("friendly_name", StandInUtf8((std::wstring(FriendlyName) + ListedNameSuffix).c_str()));
        Report.Set("source_id", StandInUtf8(SourceId));
        Report.Set("categories", std::to_string(CategoryCount));
        // The platform's checks: the one camera type, known lifetimes and access, a name and a
        // source, categories only with a count. Guess: E_INVALIDARG for each.
        if(Type != MFVirtualCameraType_SoftwareCameraSource || (Lifetime != MFVirtualCameraLifetime_Session && Lifetime != MFVirtualCameraLifetime_System) ||
           (Access != MFVirtualCameraAccess_CurrentUser && Access != MFVirtualCameraAccess_AllUsers) || !FriendlyName || !*FriendlyName || !SourceId ||
           !*SourceId || (CategoryCount && !Categories))
        {
            Report.Failure("MFCreateVirtualCamera with invalid arguments");
            return E_INVALIDARG;
        }
        // Access for all users needs an administrator. Guess: refused here, with E_ACCESSDENIED.
        if(Access == MFVirtualCameraAccess_AllUsers && !IsAdministrator())
        {
            Report.Set("access_denied", "1");
            return E_ACCESSDENIED;
        }
        if(StandInShouldFail(StandInCall::Create))
            return StandInFailureCode(StandInCall::Create);
        // The frame server runs in a process of its own with the platform started; this stand-in
        // runs in its caller's, where only the caller can start it. A caller that has not
        // started it would find the camera's callback and work queues missing on Windows.
        const bool Started = PlatformStarted();
        Report.Set("platform_started", Started ? "1" : "0");
        if(!Started)
            Report.Failure("MFCreateVirtualCamera called without Media Foundation started in the calling process");
        ComPtr<IMFAttributes> Attributes;
        if(const HRESULT Result = MFCreateAttributes(Attributes.put(), 4); FAILED(Result))
            return Result;
        *Camera = MakeComObject<VirtualCamera>(Shared, Attributes, SourceId).detach();
        return S_OK;
    }
}

extern "C" HRESULT WINAPI MFCreateVirtualCamera(MFVirtualCameraType Type, MFVirtualCameraLifetime Lifetime, MFVirtualCameraAccess Access,
                                                LPCWSTR FriendlyName, LPCWSTR SourceId, const GUID* Categories, ULONG CategoryCount,
                                                IMFVirtualCamera** VirtualCamera)
{
    try
    {
        const auto Report = std::make_shared<StandInReport>();
        const HRESULT Result = CreateVirtualCamera(*Report, Report, Type, Lifetime, Access, FriendlyName, SourceId, Categories, CategoryCount, VirtualCamera);
        Report->SetHresult("create", Result);
        Report->Write();
        return Result;
    }
    catch(...)
    {
        return E_OUTOFMEMORY;
    }
}
