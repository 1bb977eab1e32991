// VelmoraMediaSource.dll loaded as COM loads it: its export table, class objects, the unload
// check, self-registration (in a private copy of HKEY_LOCAL_MACHINE) and its resources.

#include "PlatformFixture.h"
#include "Common/ComPtr.h"
#include "Common/Handles.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
    const CLSID MediaSourceClass = MediaSourceIdentity::ClassIdentifier;
    const wchar_t* const MediaSourceClassText = MediaSourceIdentity::ClassIdentifierText;

    std::wstring DllPath()
    {
        // Each char is widened on its own, which keeps the path intact only while it is plain
        // ASCII. The separators become backslashes because LoadLibraryW asks for them.
        std::string Narrow = VELMORA_MEDIA_SOURCE_DLL;
        std::wstring Path(Narrow.begin(), Narrow.end());
        std::replace(Path.begin(), Path.end(), L'/', L'\\');
        return Path;
    }

    using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using PlainFunction = HRESULT(STDAPICALLTYPE*)();

    // Holds the loaded DLL and calls its exports, looked up by name on each call. Loaded has to be
    // true and the export present before a wrapper is used.
    class ServerDll
    {
    public:
        explicit ServerDll(const std::wstring& Path) : m_Module(LoadLibraryW(Path.c_str())) {}
        bool Loaded() const { return static_cast<bool>(m_Module); }
        HMODULE Handle() const { return m_Module.get(); }
        template <typename Function>
        Function Export(const char* Name) const { return reinterpret_cast<Function>(GetProcAddress(m_Module.get(), Name)); }
        HRESULT GetClassObject(REFCLSID Class, REFIID Interface, void** Object) const { return Export<GetClassObjectFunction>("DllGetClassObject")(Class, Interface, Object); }
        HRESULT CanUnloadNow() const { return Export<PlainFunction>("DllCanUnloadNow")(); }
        HRESULT Register() const { return Export<PlainFunction>("DllRegisterServer")(); }
        HRESULT Unregister() const { return Export<PlainFunction>("DllUnregisterServer")(); }

    private:
        UniqueModule m_Module;
    };

    // Redirects HKEY_LOCAL_MACHINE (or another predefined key) of this process to an empty private
    // key, so registration round trips neither see nor disturb the prefix's real registration.
    // A key of this process's own under HKEY_CURRENT_USER: test processes run side by side.
    std::wstring PrivateKeyPath(const wchar_t* Name)
    {
        return std::wstring(L"Software\\VelmoraTests\\") + Name + L"-" + std::to_wstring(GetCurrentProcessId());
    }

    // Holds the redirection for its lifetime. Only calls through the predefined key are
    // redirected; Root gives the private key itself, so a test can read it directly.
    class PrivateClassesRoot
    {
    public:
        explicit PrivateClassesRoot(HKEY Predefined = HKEY_LOCAL_MACHINE, const wchar_t* Name = L"MachineRoot")
            : m_Predefined(Predefined), m_KeyPath(PrivateKeyPath(Name))
        {
            const wchar_t* KeyPath = m_KeyPath.c_str();
            RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath);
            EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, m_Root.put(), nullptr), ERROR_SUCCESS);
            UniqueRegKey Clsid;
            // A real machine has this parent key already, so the empty root gets it before
            // registration looks for it.
            EXPECT_EQ(RegCreateKeyExW(m_Root.get(), L"SOFTWARE\\Classes\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Clsid.put(), nullptr), ERROR_SUCCESS);
            // Comes last: if Predefined is HKEY_CURRENT_USER, the key creation above still has to
            // reach the real one.
            EXPECT_EQ(RegOverridePredefKey(m_Predefined, m_Root.get()), ERROR_SUCCESS);
        }
        ~PrivateClassesRoot()
        {
            // The redirection ends first, so the delete below resolves HKEY_CURRENT_USER to the
            // real key and not to the private one. The handle is closed before its tree is
            // deleted.
            RegOverridePredefKey(m_Predefined, nullptr);
            m_Root.reset();
            RegDeleteTreeW(HKEY_CURRENT_USER, m_KeyPath.c_str());
        }
        HKEY Root() const { return m_Root.get(); }

    private:
        HKEY m_Predefined;
        std::wstring m_KeyPath;
        UniqueRegKey m_Root;
    };

    struct RegistryValue
    {
        DWORD Type = 0;
        std::vector<BYTE> Data;
    };
    // Every value under Key and its subkeys, by "subkey\\name".
    void ReadTree(HKEY Key, const std::wstring& Prefix, std::map<std::wstring, RegistryValue>& Values)
    {
        for(DWORD Index = 0;; ++Index)
        {
            wchar_t Name[256];
            DWORD NameLength = 256, Type = 0, Size = 0;
            // The first call passes no data buffer and only learns the name, type and size; the
            // second fetches the bytes into a buffer of that size.
            if(RegEnumValueW(Key, Index, Name, &NameLength, nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS)
                break;
            RegistryValue Value { Type, std::vector<BYTE>(Size) };
            // The call above overwrote NameLength with the length of the name it found; it has to
            // give the buffer's capacity again.
            NameLength = 256;
            RegEnumValueW(Key, Index, Name, &NameLength, nullptr, &Type, Value.Data.data(), &Size);
            Values[Prefix + L"\\" + Name] = Value;
        }
        for(DWORD Index = 0;; ++Index)
        {
            wchar_t Name[256];
            DWORD NameLength = 256;
            if(RegEnumKeyExW(Key, Index, Name, &NameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            UniqueRegKey Sub;
            ASSERT_EQ(RegOpenKeyExW(Key, Name, 0, KEY_READ, Sub.put()), ERROR_SUCCESS);
            ReadTree(Sub.get(), Prefix + L"\\" + Name, Values);
        }
    }
    std::map<std::wstring, RegistryValue> ReadClassKey(HKEY Root)
    {
        std::map<std::wstring, RegistryValue> Values;
        UniqueRegKey Key;
        // A missing class key gives an empty map, which the tests read as nothing being
        // registered.
        if(RegOpenKeyExW(Root, (std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + MediaSourceClassText).c_str(), 0, KEY_READ, Key.put()) == ERROR_SUCCESS)
            ReadTree(Key.get(), L"", Values);
        return Values;
    }
    std::wstring StringOf(const RegistryValue& Value)
    {
        // The length comes from the byte count, not from the first null, so a missing or doubled
        // terminator shows up in a comparison.
        return std::wstring(reinterpret_cast<const wchar_t*>(Value.Data.data()), Value.Data.size() / sizeof(wchar_t));
    }
    // REG_SZ data with its terminating null character counted in the size.
    std::wstring Terminated(const std::wstring& Text) { return Text + L'\0'; }

    // The DLL is loaded while the fixture is constructed, before SetUp runs, and SetUp only checks
    // the result. It stays loaded through TearDown, as gtest destroys the fixture after it.
    class ServerTest : public PlatformFixture
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(PlatformFixture::SetUp());
            ASSERT_TRUE(m_Dll.Loaded()) << "cannot load " << std::string(DllPath().begin(), DllPath().end());
        }
        ServerDll m_Dll { DllPath() };
    };
}

TEST_F(ServerTest, ExportsExactlyTheFourFunctionsWithOrdinalsOneToFour)
{
    // The loader has mapped the image, so the module handle is its base address and the header's
    // relative addresses can be added to it directly.
    auto* Base = reinterpret_cast<const BYTE*>(m_Dll.Handle());
    auto* Dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Base);
    auto* Nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(Base + Dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& Directory = Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(Directory.VirtualAddress, 0u);
    auto* Exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(Base + Directory.VirtualAddress);
    auto* Names = reinterpret_cast<const DWORD*>(Base + Exports->AddressOfNames);
    auto* NameOrdinals = reinterpret_cast<const WORD*>(Base + Exports->AddressOfNameOrdinals);
    std::map<std::string, DWORD> Found;
    // NameOrdinals holds indexes into the function table, and Base turns them into ordinals: with
    // Base 1, index 3 gives ordinal 4, which is expected for DllGetClassObject.
    for(DWORD Index = 0; Index < Exports->NumberOfNames; ++Index)
        Found[reinterpret_cast<const char*>(Base + Names[Index])] = Exports->Base + NameOrdinals[Index];
    const std::map<std::string, DWORD> Expected { { "DllRegisterServer", 1 }, { "DllUnregisterServer", 2 }, { "DllCanUnloadNow", 3 }, { "DllGetClassObject", 4 } };
    EXPECT_EQ(Found, Expected);
    // The map holds named exports only; this count would also show one exported by ordinal alone.
    EXPECT_EQ(Exports->NumberOfFunctions, 4u);
}

TEST_F(ServerTest, ClassObjectsAreFreshAndCountedUntilReleased)
{
    ASSERT_EQ(m_Dll.CanUnloadNow(), S_OK);
    ComPtr<IClassFactory> First, Second;
    ASSERT_EQ(m_Dll.GetClassObject(MediaSourceClass, __uuidof(IClassFactory), First.put_void()), S_OK);
    ASSERT_EQ(m_Dll.GetClassObject(MediaSourceClass, __uuidof(IClassFactory), Second.put_void()), S_OK);
    EXPECT_NE(First.get(), Second.get()) << "class objects are never shared";
    EXPECT_EQ(m_Dll.CanUnloadNow(), S_FALSE);
    First = nullptr;
    EXPECT_EQ(m_Dll.CanUnloadNow(), S_FALSE);
    // LockServer keeps the module loaded past the last factory.
    EXPECT_EQ(Second->LockServer(TRUE), S_OK);
    Second = nullptr;
    EXPECT_EQ(m_Dll.CanUnloadNow(), S_FALSE);
    // The factory that took the lock is gone. The lock belongs to the module, so another factory
    // can give it back.
    ComPtr<IClassFactory> Third;
    ASSERT_EQ(m_Dll.GetClassObject(MediaSourceClass, __uuidof(IClassFactory), Third.put_void()), S_OK);
    EXPECT_EQ(Third->LockServer(FALSE), S_OK);
    Third = nullptr;
    EXPECT_EQ(m_Dll.CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, ClassObjectRequestsFailAsTheirCallersNeed)
{
    // A non-null start value shows that the failing call itself cleared the pointer.
    void* Object = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_Dll.GetClassObject(MediaSourceClass, __uuidof(IClassFactory), nullptr), E_POINTER);
    EXPECT_EQ(m_Dll.GetClassObject(MediaSourceClass, __uuidof(IMFMediaSource), &Object), E_NOINTERFACE);
    EXPECT_EQ(Object, nullptr);

    Object = reinterpret_cast<void*>(1);
    // Clears error information left on the thread by earlier calls, so what GetErrorInfo finds
    // below comes from the failing request.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(m_Dll.GetClassObject(GUID_FROM_TEXT("00000000-0000-0000-0000-000000000001"), __uuidof(IClassFactory), &Object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(Object, nullptr);
    ComPtr<IErrorInfo> Info;
    EXPECT_EQ(GetErrorInfo(0, Info.put()), S_OK) << "the thread's error information is set for an unknown class";
    EXPECT_TRUE(Info);

    ComPtr<IClassFactory> Factory;
    ASSERT_EQ(m_Dll.GetClassObject(MediaSourceClass, __uuidof(IUnknown), Factory.put_void()), S_OK);
    EXPECT_TRUE(Factory.try_as<IAgileObject>());
    EXPECT_TRUE(Factory.try_as<IMarshal>());
    ComPtr<IUnknown> Instance;
    // Any non-null outer object asks for aggregation, so the factory itself serves as one.
    EXPECT_EQ(Factory->CreateInstance(reinterpret_cast<IUnknown*>(Factory.get()), __uuidof(IUnknown), Instance.put_void()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Factory->CreateInstance(nullptr, __uuidof(IUnknown), nullptr), E_POINTER);
    Factory = nullptr;
    EXPECT_EQ(m_Dll.CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, RegistrationWritesThreeValuesIdempotentlyAndUnregistersOnce)
{
    PrivateClassesRoot Classes;
    ASSERT_EQ(m_Dll.Register(), S_OK);
    const auto Values = ReadClassKey(Classes.Root());
    ASSERT_EQ(Values.size(), 3u);
    EXPECT_EQ(Values.at(L"\\").Type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(StringOf(Values.at(L"\\")), Terminated(L"Velmora Media Source"));
    EXPECT_EQ(Values.at(L"\\InprocServer32\\").Type, static_cast<DWORD>(REG_SZ));
    wchar_t Loaded[MAX_PATH];
    GetModuleFileNameW(m_Dll.Handle(), Loaded, MAX_PATH);
    EXPECT_EQ(StringOf(Values.at(L"\\InprocServer32\\")), Terminated(Loaded));
    EXPECT_EQ(StringOf(Values.at(L"\\InprocServer32\\ThreadingModel")), Terminated(L"Both"));

    ASSERT_EQ(m_Dll.Register(), S_OK);
    const auto Again = ReadClassKey(Classes.Root());
    // The loop visits only the names from the first read, so the sizes have to match first for an
    // added value to be noticed.
    ASSERT_EQ(Again.size(), Values.size());
    for(const auto& [Name, Value] : Values)
        EXPECT_EQ(Again.at(Name).Data, Value.Data);

    EXPECT_EQ(m_Dll.Unregister(), S_OK);
    EXPECT_TRUE(ReadClassKey(Classes.Root()).empty());
    // The first call removed the key, so the second has nothing to delete and reports a failure
    // instead of S_OK.
    EXPECT_EQ(m_Dll.Unregister(), static_cast<HRESULT>(0x80070002));
}

// The machine's classes are written, even where this user has a key of the class: through
// HKEY_CLASSES_ROOT the values would land in the user's key, which the frame server never reads.
// The user's key is left as it was, by registration and unregistration alike.
TEST_F(ServerTest, RegistrationGoesToTheMachineEvenBesideAUserKey)
{
    // Machine comes first so its private key is created under the real HKEY_CURRENT_USER.
    // Destruction runs in reverse: User lifts its redirection before Machine deletes its tree
    // there.
    PrivateClassesRoot Machine;
    PrivateClassesRoot User(HKEY_CURRENT_USER, L"UserRoot");
    const std::wstring UserKey = std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + MediaSourceClassText + L"\\InprocServer32";
    const std::wstring UserPath = L"C:\\Users\\me\\VelmoraMediaSource.dll";
    // Creates the subkey and, with a null name, writes its default value. The size counts the
    // terminator: 34 characters give (34 + 1) * 2 = 70 bytes.
    ASSERT_EQ(RegSetKeyValueW(User.Root(), UserKey.c_str(), nullptr, REG_SZ, UserPath.c_str(), static_cast<DWORD>((UserPath.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const auto UserBefore = ReadClassKey(User.Root());
    ASSERT_EQ(m_Dll.Register(), S_OK);
    EXPECT_EQ(ReadClassKey(Machine.Root()).size(), 3u);
    const auto UserAfter = ReadClassKey(User.Root());
    ASSERT_EQ(UserAfter.size(), UserBefore.size());
    EXPECT_EQ(StringOf(UserAfter.at(L"\\InprocServer32\\")), Terminated(UserPath));
    EXPECT_EQ(m_Dll.Unregister(), S_OK);
    EXPECT_TRUE(ReadClassKey(Machine.Root()).empty());
    EXPECT_EQ(ReadClassKey(User.Root()).size(), UserBefore.size());
}

TEST_F(ServerTest, RegistrationRefusesAPathThatDoesNotFitAndLeavesNothingBehind)
{
    // A copy of the DLL whose full path is longer than the 260-character buffer.
    wchar_t Temporary[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, Temporary), 0u);
    const std::wstring Root = std::wstring(L"\\\\?\\") + Temporary + L"velmora-long-path";
    std::vector<std::wstring> Directories { Root };
    // Six levels of 50 characters and a separator add 6 * 51 = 306 characters, past 260 whatever
    // the temporary path, while each name stays short enough for the file system.
    for(int Level = 0; Level < 6; ++Level)
        Directories.push_back(Directories.back() + L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + Level)));
    // CreateDirectoryW makes only the last component, so parents come before children. A directory
    // that already exists is fine, and the copy below fails if one is missing.
    for(const auto& Directory : Directories)
        CreateDirectoryW(Directory.c_str(), nullptr);
    const std::wstring Copy = Directories.back() + L"\\VelmoraMediaSource.dll";
    ASSERT_TRUE(CopyFileW(DllPath().c_str(), Copy.c_str(), FALSE)) << GetLastError();
    ASSERT_GT(Copy.size() - 4, static_cast<size_t>(MAX_PATH));
    {
        // The scope unloads the copy before DeleteFileW, since Windows does not delete the file of
        // a loaded DLL.
        ServerDll LongDll(Copy);
        ASSERT_TRUE(LongDll.Loaded());
        PrivateClassesRoot Classes;
        EXPECT_EQ(LongDll.Register(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_TRUE(ReadClassKey(Classes.Root()).empty()) << "a failed registration leaves no entry";
    }
    DeleteFileW(Copy.c_str());
    // Deepest first, as RemoveDirectoryW takes only empty directories.
    for(auto Directory = Directories.rbegin(); Directory != Directories.rend(); ++Directory)
        RemoveDirectoryW(Directory->c_str());
}

TEST_F(ServerTest, RegistrationFailureIsReportedWithItsHresult)
{
    // HKEY_LOCAL_MACHINE without a classes key and opened read-only: the writes are refused.
    UniqueRegKey ReadOnly;
    const std::wstring KeyPath = PrivateKeyPath(L"ReadOnlyRoot");
    RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath.c_str());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath.c_str(), 0, nullptr, 0, KEY_READ, nullptr, ReadOnly.put(), nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, ReadOnly.get()), ERROR_SUCCESS);
    // The result is kept and judged only after the redirection is lifted and the key deleted, so a
    // failed check cannot leave either behind.
    const HRESULT Result = m_Dll.Register();
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ReadOnly.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath.c_str());
    EXPECT_TRUE(FAILED(Result));
    // The Win32 facility shows that a system error code came through, not a general failure such
    // as E_FAIL.
    EXPECT_EQ(HRESULT_FACILITY(Result), FACILITY_WIN32) << std::hex << Result;
}

TEST_F(ServerTest, CarriesItsTypeLibraryAndVersionBlock)
{
    ComPtr<ITypeLib> Library;
    // REGKIND_NONE loads the library without registering it, so this call writes nothing to the
    // registry.
    ASSERT_EQ(LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, Library.put()), S_OK);
    TLIBATTR* Attributes = nullptr;
    ASSERT_EQ(Library->GetLibAttr(&Attributes), S_OK);
    EXPECT_EQ(Attributes->guid, GUID_FROM_TEXT("66EEB663-DA6B-4F4D-842F-DC7107952C4C"));
    EXPECT_EQ(Attributes->wMajorVerNum, 1);
    EXPECT_EQ(Attributes->wMinorVerNum, 0);
    EXPECT_EQ(Attributes->lcid, 0x0409u);
    EXPECT_EQ(Attributes->syskind, SYS_WIN64);
    // The attributes belong to the library and go back to the object that gave them; Type below
    // follows the same rule and is free for reuse after each release.
    Library->ReleaseTLibAttr(Attributes);

    ComPtr<ITypeInfo> Coclass;
    ASSERT_EQ(Library->GetTypeInfoOfGuid(MediaSourceClass, Coclass.put()), S_OK);
    TYPEATTR* Type = nullptr;
    ASSERT_EQ(Coclass->GetTypeAttr(&Type), S_OK);
    EXPECT_EQ(Type->typekind, TKIND_COCLASS);
    EXPECT_EQ(Type->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(Type->cImplTypes, 1);
    Coclass->ReleaseTypeAttr(Type);
    HREFTYPE Reference = 0;
    ASSERT_EQ(Coclass->GetRefTypeOfImplType(0, &Reference), S_OK);
    ComPtr<ITypeInfo> Interface;
    ASSERT_EQ(Coclass->GetRefTypeInfo(Reference, Interface.put()), S_OK);
    ASSERT_EQ(Interface->GetTypeAttr(&Type), S_OK);
    EXPECT_EQ(Type->guid, GUID_FROM_TEXT("4AB9F97E-4B1F-4D9D-A632-D76534C994BF"));
    EXPECT_EQ(Type->cFuncs, 0) << "the interface declares no methods of its own";
    Interface->ReleaseTypeAttr(Type);

    const std::wstring Path = DllPath();
    const DWORD Size = GetFileVersionInfoSizeW(Path.c_str(), nullptr);
    ASSERT_GT(Size, 0u);
    std::vector<BYTE> Block(Size);
    ASSERT_TRUE(GetFileVersionInfoW(Path.c_str(), 0, Size, Block.data()));
    auto Value = [&](const wchar_t* Name) {
        void* Text = nullptr;
        UINT Length = 0;
        const std::wstring SubBlock = std::wstring(L"\\StringFileInfo\\040904b0\\") + Name;
        // A missing entry gives an empty string, so the comparisons below fail without reading a
        // null pointer. Text points into Block, so the result is copied out.
        if(!VerQueryValueW(Block.data(), SubBlock.c_str(), &Text, &Length) || Length == 0)
            return std::wstring();
        return std::wstring(static_cast<const wchar_t*>(Text));
    };
    EXPECT_EQ(Value(L"FileDescription"), L"VelmoraMediaSource Library");
    EXPECT_EQ(Value(L"FileVersion"), L"1, 1, 1, 1");
    EXPECT_EQ(Value(L"ProductVersion"), L"1, 1, 1, 1");
    EXPECT_EQ(Value(L"OriginalFilename"), L"VelmoraMediaSource.dll");
    EXPECT_EQ(Value(L"Configuration"), L"Release");
    const std::wstring GitLog = Value(L"GitLog");
    // Two line breaks separate three lines; a missing entry would count 0.
    EXPECT_EQ(std::count(GitLog.begin(), GitLog.end(), L'\n'), 2) << "revision, branch and date lines";
}
