// The check of the media source's registration before the camera is created: the access
// decisions on security descriptors built here (Wine grants everything on its own files, so its
// real descriptors prove nothing), the image header check, the folder walk, and the warning
// lines over a private HKEY_CLASSES_ROOT.

#include "Common/Handles.h"
#include "MediaSourcePreflight.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Preflight;

namespace
{
    // The checks run for the media source's own class.
    constexpr GUID TestClass = MediaSourceIdentity::ClassIdentifier;
    constexpr const wchar_t* TestClassText = MediaSourceIdentity::ClassIdentifierText;

    UniqueSecurityDescriptor FromSddl(const wchar_t* Sddl)
    {
        PSECURITY_DESCRIPTOR Descriptor = nullptr;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(Sddl, SDDL_REVISION_1, &Descriptor, nullptr)) << Sddl;
        return UniqueSecurityDescriptor(Descriptor);
    }

    // A PE header: "MZ", e_lfanew 0x80, "PE\0\0", the machine and the characteristics.
    std::vector<uint8_t> ImageHeader(uint16_t Machine, uint16_t Characteristics, size_t Size = 0x200)
    {
        std::vector<uint8_t> Bytes(Size, 0);
        auto Put16 = [&](size_t Offset, uint16_t Value) {
            if(Offset + 2 <= Bytes.size())
                std::memcpy(Bytes.data() + Offset, &Value, 2);
        };
        Put16(0, IMAGE_DOS_SIGNATURE);
        if(Bytes.size() >= 0x40)
        {
            const uint32_t Offset = 0x80;
            std::memcpy(Bytes.data() + 0x3C, &Offset, 4);
        }
        if(Bytes.size() >= 0x84)
            std::memcpy(Bytes.data() + 0x80, "PE\0\0", 4);
        Put16(0x84, Machine);
        Put16(0x84 + 18, Characteristics);
        return Bytes;
    }
}

TEST(PreflightAccess, DecisionsOnDescriptors)
{
    const std::vector<UniqueSid> Sids = AccountSids(FrameServerAccount);
    struct Case
    {
        const wchar_t* Sddl;
        ACCESS_MASK Desired;
        bool Granted;
    };
    const Case Cases[] {
        // Program Files as shipped: the account reads through BUILTIN\Users.
        { L"D:PAI(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)(A;;0x1200a9;;;BU)",
          FileAccess, true },
        // A user's Downloads: the system, the administrators and the user only.
        { L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)", FileAccess, false },
        { L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)", FolderAccess, false },
        { L"D:", FileAccess, false },
        { L"D:(A;;FA;;;WD)", FileAccess, true },
        { L"D:(A;;FA;;;NS)", FileAccess, false },
        // Order decides: a deny before the grant refuses, a deny after it is too late.
        { L"D:(D;;FX;;;LS)(A;;FA;;;WD)", FileAccess, false },
        { L"D:(A;;FA;;;WD)(D;;FA;;;LS)", FileAccess, true },
        // A deny of a right nobody asks for, or for another account, refuses nothing.
        { L"D:(D;;WD;;;WD)(A;;FA;;;WD)", FileAccess, true },
        { L"D:(D;;FA;;;NS)(A;;FA;;;LS)", FileAccess, true },
        // Inherit-only entries apply to children, not to the object.
        { L"D:(A;OICIIO;FA;;;WD)", FileAccess, false },
        // Generic rights count as what they map to for files.
        { L"D:(A;;GRGX;;;LS)", FileAccess, true },
        { L"D:(A;;GR;;;LS)", FileAccess, false },
        // Rights add up over entries for different SIDs of the token.
        { L"D:(A;;FR;;;LS)(A;;FX;;;AU)", FileAccess, true },
        { L"D:(A;;FR;;;LS)", FileAccess, false },
        // Traverse on a folder: icacls (X) grants it, read alone does not.
        { L"D:(A;;FX;;;S-1-5-19)", FolderAccess, true },
        { L"D:(A;;FR;;;S-1-5-19)", FolderAccess, false },
        { L"D:(D;;0x20;;;WD)(A;;FA;;;BU)", FolderAccess, false },
    };
    for(const Case& Item : Cases)
    {
        const UniqueSecurityDescriptor Descriptor = FromSddl(Item.Sddl);
        ASSERT_TRUE(Descriptor);
        EXPECT_EQ(IsGranted(Descriptor.get(), Sids, Item.Desired), Item.Granted) << Item.Sddl;
    }
    // No DACL at all grants everything (Wine's SDDL reader makes "NO_ACCESS_CONTROL" an empty
    // one, so the descriptor is built by hand).
    SECURITY_DESCRIPTOR Open {};
    ASSERT_TRUE(InitializeSecurityDescriptor(&Open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&Open, TRUE, nullptr, FALSE));
    EXPECT_TRUE(IsGranted(&Open, Sids, FileAccess));
}

TEST(PreflightImage, HeaderKinds)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        ImageKind Kind;
        uint16_t Machine;
    };
    std::vector<uint8_t> FarHeaders = ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL);
    const uint32_t FarOffset = 0x10000;
    std::memcpy(FarHeaders.data() + 0x3C, &FarOffset, 4);
    std::vector<uint8_t> NoSignature = ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL);
    NoSignature[0x81] = 'X';
    const Case Cases[] {
        { "x64 DLL", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE), ImageKind::Dll64, IMAGE_FILE_MACHINE_AMD64 },
        { "x86 DLL", ImageHeader(IMAGE_FILE_MACHINE_I386, IMAGE_FILE_DLL | IMAGE_FILE_32BIT_MACHINE), ImageKind::OtherMachine, IMAGE_FILE_MACHINE_I386 },
        { "ARM64 DLL", ImageHeader(IMAGE_FILE_MACHINE_ARM64, IMAGE_FILE_DLL), ImageKind::OtherMachine, IMAGE_FILE_MACHINE_ARM64 },
        { "x64 program", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_EXECUTABLE_IMAGE), ImageKind::NotDll, IMAGE_FILE_MACHINE_AMD64 },
        { "text", { 'h', 'e', 'l', 'l', 'o' }, ImageKind::NotImage, 0 },
        { "empty", {}, ImageKind::NotImage, 0 },
        { "cut in the file header", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL, 0x90), ImageKind::NotImage, 0 },
        { "headers past the end", FarHeaders, ImageKind::NotImage, 0 },
        { "no PE signature", NoSignature, ImageKind::NotImage, 0 },
    };
    for(const Case& Item : Cases)
    {
        const ImageCheck Check = CheckImageHeader(Item.Bytes);
        EXPECT_EQ(Check.Kind, Item.Kind) << Item.Name;
        EXPECT_EQ(Check.Machine, Item.Machine) << Item.Name;
    }
}

TEST(PreflightFolders, FoldersAboveAPath)
{
    using Folders = std::vector<std::wstring>;
    EXPECT_EQ(FoldersAbove(L"C:\\Program Files\\Velmora\\VelmoraMediaSource.dll"), (Folders { L"C:\\Program Files\\Velmora", L"C:\\Program Files", L"C:\\" }));
    EXPECT_EQ(FoldersAbove(L"C:\\VelmoraMediaSource.dll"), (Folders { L"C:\\" }));
    EXPECT_EQ(FoldersAbove(L"\\\\server\\share\\camera\\VelmoraMediaSource.dll"), (Folders { L"\\\\server\\share\\camera", L"\\\\server\\share" }));
    EXPECT_EQ(FoldersAbove(L"VelmoraMediaSource.dll"), Folders {});
}

namespace
{
    // HKEY_CLASSES_ROOT of this process redirected to a private key, and a folder of files.
    class PreflightRegistration : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_KeyPath = L"Software\\VelmoraTests\\PreflightClasses-" + std::to_wstring(GetCurrentProcessId());
            RegDeleteTreeW(HKEY_CURRENT_USER, m_KeyPath.c_str());
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, m_KeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, m_Root.put(), nullptr), ERROR_SUCCESS);
            ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, m_Root.get()), ERROR_SUCCESS);
            wchar_t Temp[MAX_PATH];
            ASSERT_NE(GetTempPathW(MAX_PATH, Temp), 0u);
            m_Folder = std::wstring(Temp) + L"VelmoraPreflight-" + std::to_wstring(GetCurrentProcessId());
            CreateDirectoryW(m_Folder.c_str(), nullptr);
        }
        void TearDown() override
        {
            RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
            m_Root.reset();
            RegDeleteTreeW(HKEY_CURRENT_USER, m_KeyPath.c_str());
            for(const std::wstring& File : m_Files)
                DeleteFileW(File.c_str());
            RemoveDirectoryW(m_Folder.c_str());
        }

        void Register(const std::wstring& Path, DWORD Type = REG_SZ)
        {
            const std::wstring Key = std::wstring(L"CLSID\\") + TestClassText + L"\\InprocServer32";
            ASSERT_EQ(RegSetKeyValueW(m_Root.get(), Key.c_str(), nullptr, Type, Path.c_str(), static_cast<DWORD>((Path.size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        }

        std::wstring WriteFile(const wchar_t* Name, const std::vector<uint8_t>& Bytes)
        {
            const std::wstring Path = m_Folder + L"\\" + Name;
            const UniqueFileHandle File(CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            EXPECT_TRUE(File);
            DWORD Written = 0;
            EXPECT_TRUE(::WriteFile(File.get(), Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr));
            m_Files.push_back(Path);
            return Path;
        }

        // Descriptors by path: the listed ones, everything else open to Everyone. Paths read are
        // recorded.
        SecurityReader Reader(std::map<std::wstring, const wchar_t*> Sddl)
        {
            return [this, Sddl](const std::wstring& Path, DWORD& Status) -> UniqueSecurityDescriptor {
                m_Read.push_back(Path);
                const auto Found = Sddl.find(Path);
                const wchar_t* Text = Found != Sddl.end() ? Found->second : L"D:(A;;FA;;;WD)";
                if(!Text)
                {
                    Status = ERROR_ACCESS_DENIED;
                    return nullptr;
                }
                Status = ERROR_SUCCESS;
                return FromSddl(Text);
            };
        }

        std::wstring m_KeyPath;
        UniqueRegKey m_Root;
        std::wstring m_Folder;
        std::vector<std::wstring> m_Files;
        std::vector<std::wstring> m_Read;
    };
}

TEST_F(PreflightRegistration, NotRegistered)
{
    const std::vector<std::wstring> Lines = CheckRegistration(TestClass, FrameServerAccount, Reader({}));
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].rfind(std::wstring(L"Warning, the media source ") + TestClassText + L" is not registered,", 0), 0u) << Lines[0];
    EXPECT_NE(Lines[0].find(L"Program Files"), std::wstring::npos) << Lines[0];
    EXPECT_TRUE(m_Read.empty());
}

TEST_F(PreflightRegistration, RegisteredFileIsGone)
{
    const std::wstring Path = m_Folder + L"\\Gone\\VelmoraMediaSource.dll";
    Register(Path);
    const std::vector<std::wstring> Lines = CheckRegistration(TestClass, FrameServerAccount, Reader({}));
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].rfind(L"Warning, the media source is registered as " + Path + L", which does not exist,", 0), 0u) << Lines[0];
}

// Not a 64-bit DLL: the file is named with what it is, and the access checks still run.
TEST_F(PreflightRegistration, WrongImage)
{
    struct Case
    {
        const wchar_t* Name;
        std::vector<uint8_t> Bytes;
        const wchar_t* What;
    };
    const Case Cases[] {
        { L"x86.dll", ImageHeader(IMAGE_FILE_MACHINE_I386, IMAGE_FILE_DLL), L"(a 32-bit x86 DLL)" },
        { L"program.dll", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_EXECUTABLE_IMAGE), L"(a program, not a DLL)" },
        { L"text.dll", { 't', 'e', 'x', 't' }, L"(no executable image)" },
    };
    for(const Case& Item : Cases)
    {
        const std::wstring Path = WriteFile(Item.Name, Item.Bytes);
        Register(Path);
        m_Read.clear();
        const std::vector<std::wstring> Lines = CheckRegistration(TestClass, FrameServerAccount, Reader({}));
        ASSERT_EQ(Lines.size(), 1u) << Item.Name;
        EXPECT_EQ(Lines[0].rfind(L"Warning, the registered media source " + Path + L" is not a 64-bit DLL " + Item.What + L",", 0), 0u) << Lines[0];
        ASSERT_FALSE(m_Read.empty());
        EXPECT_EQ(m_Read.front(), Path);
    }
}

// A good DLL in a folder open to the account: no line; the file and every folder above it are
// read. A REG_EXPAND_SZ path is expanded as the loader does.
TEST_F(PreflightRegistration, ReadableDllDrawsNoWarning)
{
    const std::wstring Path = WriteFile(L"VelmoraMediaSource.dll", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL));
    for(const DWORD Type : { DWORD { REG_SZ }, DWORD { REG_EXPAND_SZ } })
    {
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_PREFLIGHT_FOLDER", m_Folder.c_str()));
        Register(Type == REG_SZ ? Path : std::wstring(L"%VELMORA_PREFLIGHT_FOLDER%\\VelmoraMediaSource.dll"), Type);
        m_Read.clear();
        EXPECT_EQ(CheckRegistration(TestClass, FrameServerAccount, Reader({})), std::vector<std::wstring> {});
        std::vector<std::wstring> Expected { Path };
        for(const std::wstring& Folder : FoldersAbove(Path))
            Expected.push_back(Folder);
        EXPECT_EQ(m_Read, Expected);
    }
}

// The file refused to the account and one folder above it closed: one line each, naming the item
// and the grant that mends it; a descriptor that cannot be read is said, not taken as a refusal.
TEST_F(PreflightRegistration, RefusedFileAndFolder)
{
    const std::wstring Path = WriteFile(L"VelmoraMediaSource.dll", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL));
    Register(Path);
    const std::vector<std::wstring> Folders = FoldersAbove(Path);
    ASSERT_GE(Folders.size(), 2u);
    const wchar_t* UserOnly = L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)";
    const std::vector<std::wstring> Lines =
        CheckRegistration(TestClass, FrameServerAccount, Reader({ { Path, UserOnly }, { Folders[1], UserOnly }, { Folders.back(), nullptr } }));
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_EQ(Lines[0], L"Warning, the frame server's account LOCAL SERVICE (S-1-5-19) may not read and execute " + Path
                            + L", so no application can open the camera: move VelmoraMediaSource.dll to a folder under Program Files and "
                              L"register it there, or grant access with: icacls \""
                            + Path + L"\" /grant *S-1-5-19:(RX)");
    EXPECT_EQ(Lines[1], L"Warning, the frame server's account LOCAL SERVICE (S-1-5-19) may not pass through the folder " + Folders[1]
                            + L", so no application can open the camera: move VelmoraMediaSource.dll to a folder under Program Files and "
                              L"register it there, or grant access with: icacls \""
                            + Folders[1] + L"\" /grant *S-1-5-19:(X)");
    EXPECT_EQ(Lines[2], L"Warning, the registration of the media source could not be checked (reading the access rights of " + Folders.back() + L"): 0x80070005");
}

// The account is a parameter: another one is judged by its own SID.
TEST_F(PreflightRegistration, AccountIsAParameter)
{
    const std::wstring Path = WriteFile(L"VelmoraMediaSource.dll", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL));
    Register(Path);
    const wchar_t* LocalServiceOnly = L"D:(A;;FA;;;S-1-5-19)";
    const ServiceAccount NetworkService { L"S-1-5-20", L"NETWORK SERVICE" };
    EXPECT_TRUE(CheckRegistration(TestClass, FrameServerAccount, Reader({ { Path, LocalServiceOnly } })).empty());
    const std::vector<std::wstring> Lines = CheckRegistration(TestClass, NetworkService, Reader({ { Path, LocalServiceOnly } }));
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find(L"account NETWORK SERVICE (S-1-5-20) may not read and execute"), std::wstring::npos) << Lines[0];
}
