// The DLL's entry points: the class table, class objects, the unload check and self-registration.

#include "ClassFactory.h"
#include "MediaSourceFactory.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include "Common/Handles.h"
#include "Common/Trace.h"

#include <array>
#include <initializer_list>
#include <iterator>

namespace
{
    struct ClassEntry
    {
        const wchar_t* FriendlyName;
        CLSID ClassIdentifier;
        ComPtr<IClassFactory> (*CreateClassObject)();
    };

    ComPtr<IClassFactory> CreateMediaSourceClassObject()
    {
        return MakeComObject<ClassFactory>(&MediaSourceFactory::CreateInstance, "ClassFactory<class MediaSourceFactory>::LockServer");
    }

    // Built by static initialisation, read-only afterwards.
    const std::array<ClassEntry, 1> g_ClassTable { {
        { MediaSourceIdentity::FriendlyName, MediaSourceIdentity::ClassIdentifier, &CreateMediaSourceClassObject },
    } };

    HINSTANCE g_ModuleHandle = nullptr;

    // The machine's classes (64-bit view), written explicitly rather than through
    // HKEY_CLASSES_ROOT: "If you write values to a key under HKEY_CLASSES_ROOT, and the key
    // already exists under HKEY_CURRENT_USER\Software\Classes, the system will store the
    // information there instead of under HKEY_LOCAL_MACHINE\Software\Classes." The frame server
    // runs under an account with a HKEY_CURRENT_USER of its own and reads the machine's only.
    constexpr wchar_t MachineClassesKey[] = L"SOFTWARE\\Classes\\CLSID";
    constexpr REGSAM ClassesKeyAccess = 0x2001F | KEY_WOW64_64KEY; // KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE

    void CheckRegistry(LSTATUS Status, const char* File, int Line)
    {
        if(Status != ERROR_SUCCESS)
            Fail(static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(Status) & 0xFFFFu)), File, Line);
    }
#define CHECK_REGISTRY(Status) CheckRegistry((Status), __FILE__, __LINE__)

    struct ClassIdentifierText
    {
        wchar_t Text[40];
    };
    ClassIdentifierText FormatClassIdentifier(const CLSID& ClassIdentifier)
    {
        ClassIdentifierText Result {};
        VERIFY_THAT(StringFromGUID2(ClassIdentifier, Result.Text, static_cast<int>(std::size(Result.Text))) == 39);
        return Result;
    }

    void SetStringValue(HKEY Key, const wchar_t* Name, const wchar_t* Value)
    {
        // The data size counts the terminating null character.
        const DWORD Size = static_cast<DWORD>((wcslen(Value) + 1) * sizeof(wchar_t));
        CHECK_REGISTRY(RegSetValueExW(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value), Size));
    }

    // The DLL's own file as the loader reports it. A path that does not fit the buffer fails
    // rather than being written cut short.
    void ModulePath(wchar_t (&Path)[MAX_PATH])
    {
        SetLastError(ERROR_SUCCESS);
        const DWORD Length = GetModuleFileNameW(g_ModuleHandle, Path, static_cast<DWORD>(std::size(Path)));
        if(Length == 0)
            Fail(HresultFromLastError(), __FILE__, __LINE__);
        if(Length >= std::size(Path) || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
            Fail(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), __FILE__, __LINE__);
    }

    void RegisterEntry(const ClassEntry& Entry)
    {
        wchar_t Path[MAX_PATH];
        ModulePath(Path);
        UniqueRegKey Classes;
        CHECK_REGISTRY(RegOpenKeyExW(HKEY_LOCAL_MACHINE, MachineClassesKey, 0, ClassesKeyAccess, Classes.put()));
        UniqueRegKey ClassKey;
        CHECK_REGISTRY(RegCreateKeyExW(Classes.get(), FormatClassIdentifier(Entry.ClassIdentifier).Text, 0, nullptr, 0, ClassesKeyAccess, nullptr,
                                       ClassKey.put(), nullptr));
        SetStringValue(ClassKey.get(), nullptr, Entry.FriendlyName);
        UniqueRegKey ServerKey;
        CHECK_REGISTRY(RegCreateKeyExW(ClassKey.get(), L"InprocServer32", 0, nullptr, 0, ClassesKeyAccess, nullptr, ServerKey.put(), nullptr));
        SetStringValue(ServerKey.get(), nullptr, Path);
        SetStringValue(ServerKey.get(), L"ThreadingModel", L"Both");
        // The keys close in the reverse order of opening as the owners go.
    }

    enum class Absent
    {
        IsFailure,
        IsDone,
    };

    void UnregisterEntry(const ClassEntry& Entry, Absent WhenAbsent)
    {
        UniqueRegKey Classes;
        CHECK_REGISTRY(RegOpenKeyExW(HKEY_LOCAL_MACHINE, MachineClassesKey, 0, ClassesKeyAccess, Classes.put()));
        const LSTATUS Status = RegDeleteTreeW(Classes.get(), FormatClassIdentifier(Entry.ClassIdentifier).Text);
        if(Status == ERROR_FILE_NOT_FOUND && WhenAbsent == Absent::IsDone)
            return;
        CHECK_REGISTRY(Status);
    }

    HRESULT UnregisterAll(Absent WhenAbsent) noexcept
    {
        try
        {
            for(const ClassEntry& Entry : g_ClassTable)
                UnregisterEntry(Entry, WhenAbsent);
            return S_OK;
        }
        COM_CATCH_RETURN()
    }

    // d2d1, DWrite, mfplat and mfsensorgroup are delay-loaded (cmake/SystemLibraries.cmake) and
    // loaded here, from the system folder, before the first call into them. Imported the usual
    // way they would be looked for in this DLL's folder first, as COM loads it with the altered
    // search path, and a DLL of the same name beside it would run in the frame server. The
    // delay-load helper's own load by name then finds them: "If a DLL with the same module name
    // is already loaded in memory, the system checks only for redirection and a manifest before
    // resolving to the loaded DLL, no matter which directory it is in." Never freed.
    HRESULT LoadSystemLibraries() noexcept
    {
        static const HRESULT Result = [] {
            for(const wchar_t* Name : { L"mfplat.dll", L"mfsensorgroup.dll", L"d2d1.dll", L"dwrite.dll" })
                if(!LoadLibraryExW(Name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
                    return HresultFromLastError();
            return S_OK;
        }();
        return Result;
    }

    // The thread's COM error information for an unknown class.
    void SetClassNotAvailableErrorInfo(REFCLSID ClassIdentifier) noexcept
    {
        ComPtr<ICreateErrorInfo> Create;
        if(FAILED(CreateErrorInfo(Create.put())))
            return;
        wchar_t Description[256] {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), 0,
                       Description, static_cast<DWORD>(std::size(Description)), nullptr);
        Create->SetGUID(ClassIdentifier);
        Create->SetSource(const_cast<wchar_t*>(L"VelmoraMediaSource"));
        Create->SetDescription(Description[0] ? Description : const_cast<wchar_t*>(L"Class not available"));
        if(auto Info = Create.try_as<IErrorInfo>())
            SetErrorInfo(0, Info.get());
    }
}

extern "C" BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID)
{
    if(Reason == DLL_PROCESS_ATTACH)
    {
        g_ModuleHandle = Instance;
        DisableThreadLibraryCalls(Instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID ClassIdentifier, REFIID InterfaceIdentifier, LPVOID* Object)
{
    try
    {
        if(!Object)
            FAIL_HR(E_POINTER);
        *Object = nullptr;
        CHECK_HR(LoadSystemLibraries());
        for(const ClassEntry& Entry : g_ClassTable)
        {
            if(Entry.ClassIdentifier != ClassIdentifier)
                continue;
            ComPtr<IClassFactory> ClassObject = Entry.CreateClassObject();
            CHECK_HR(ClassObject->QueryInterface(InterfaceIdentifier, Object));
            return S_OK;
        }
        SetClassNotAvailableErrorInfo(ClassIdentifier);
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    COM_CATCH_RETURN()
}

STDAPI DllCanUnloadNow()
{
    TRACE_SITE("DllCanUnloadNow");
    Trace(Site, L"...\n");
    return Module::ObjectCount().load(std::memory_order_acquire) != 0 ? S_FALSE : S_OK;
}

STDAPI DllRegisterServer()
{
    TRACE_SITE("DllRegisterServer");
    Trace(Site, L"...\n");
    try
    {
        for(const ClassEntry& Entry : g_ClassTable)
            RegisterEntry(Entry);
        return S_OK;
    }
    catch(...)
    {
        const HRESULT Result = HresultFromCaught(__FILE__, __LINE__);
        // Leave nothing half-written: the whole table goes, and a failing rollback is what the
        // caller hears about. An entry that was never written needs no rollback, so its absence
        // does not hide the failure that stopped the registration.
        const HRESULT RollbackResult = UnregisterAll(Absent::IsDone);
        return FAILED(RollbackResult) ? RollbackResult : Result;
    }
}

STDAPI DllUnregisterServer()
{
    TRACE_SITE("DllUnregisterServer");
    Trace(Site, L"...\n");
    return UnregisterAll(Absent::IsFailure);
}
