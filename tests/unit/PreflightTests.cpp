// The check of the media source's registration before the camera is created: the access
// decisions on security descriptors built here (Wine grants everything on its own files, so its
// real descriptors prove nothing), the image header check, the places the frame server cannot
// reach, and the warning lines over registries and drives the tests fill, then once over a
// private copy of the real registry's two class hives.

#include "Common/Handles.h"
#include "MediaSourcePreflight.h"
#include "VideoMediaSource/MediaSourceIdentity.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <cwctype>
#include <map>
#include <optional>
#include <utility>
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

namespace
{
    // An ACL of raw entries: each a header, a mask and a SID, with the given type (callback
    // entries carry no condition here: the check does not read one).
    UniqueSecurityDescriptor FromEntries(const std::vector<std::pair<BYTE, const wchar_t*>>& Entries, ACCESS_MASK Mask = FILE_ALL_ACCESS)
    {
        std::vector<UniqueSid> Sids;
        DWORD Size = sizeof(ACL);
        for(const auto& [Type, SidText] : Entries)
        {
            PSID Sid = nullptr;
            EXPECT_TRUE(ConvertStringSidToSidW(SidText, &Sid));
            Sids.emplace_back(Sid);
            Size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(Sid));
        }
        auto* Memory = static_cast<uint8_t*>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH + Size));
        UniqueSecurityDescriptor Descriptor(Memory);
        auto* Acl = reinterpret_cast<PACL>(Memory + SECURITY_DESCRIPTOR_MIN_LENGTH);
        EXPECT_TRUE(InitializeAcl(Acl, Size, ACL_REVISION));
        size_t Index = 0;
        for(const auto& [Type, SidText] : Entries)
        {
            PSID Sid = Sids[Index++].get();
            std::vector<uint8_t> Ace(sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(Sid));
            auto* Header = reinterpret_cast<ACCESS_ALLOWED_ACE*>(Ace.data());
            Header->Header.AceType = Type;
            Header->Header.AceSize = static_cast<WORD>(Ace.size());
            Header->Mask = Mask;
            CopySid(GetLengthSid(Sid), &Header->SidStart, Sid);
            EXPECT_TRUE(AddAce(Acl, ACL_REVISION, MAXDWORD, Ace.data(), static_cast<DWORD>(Ace.size())));
        }
        EXPECT_TRUE(InitializeSecurityDescriptor(Memory, SECURITY_DESCRIPTOR_REVISION));
        EXPECT_TRUE(SetSecurityDescriptorDacl(Memory, TRUE, Acl, FALSE));
        return Descriptor;
    }
}

TEST(PreflightAccess, DecisionsOnDescriptors)
{
    const std::vector<UniqueSid> Sids = AccountSids(FrameServerAccount);
    struct Case
    {
        const wchar_t* Sddl;
        Access Expected;
    };
    const Case Cases[] {
        // Program Files as shipped: the account reads through BUILTIN\Users (the grant to the
        // TrustedInstaller service SID before it cannot be judged, and does not matter).
        { L"D:PAI(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)(A;;0x1200a9;;;BU)",
          Access::Granted },
        // A user's Downloads: the system, the administrators and the user only.
        { L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)", Access::Denied },
        { L"D:", Access::Denied },
        { L"D:(A;;FA;;;WD)", Access::Granted },
        { L"D:(A;;FA;;;NS)", Access::Denied },
        // Order decides: a deny before the grant refuses, a deny after it is too late.
        { L"D:(D;;FX;;;LS)(A;;FA;;;WD)", Access::Denied },
        { L"D:(A;;FA;;;WD)(D;;FA;;;LS)", Access::Granted },
        // A deny of a right nobody asks for, or for another account, refuses nothing.
        { L"D:(D;;WD;;;WD)(A;;FA;;;WD)", Access::Granted },
        { L"D:(D;;FA;;;NS)(A;;FA;;;LS)", Access::Granted },
        // Inherit-only entries apply to children, not to the object.
        { L"D:(A;OICIIO;FA;;;WD)", Access::Denied },
        // Generic rights count as what they map to for files.
        { L"D:(A;;GRGX;;;LS)", Access::Granted },
        { L"D:(A;;GR;;;LS)", Access::Denied },
        // Rights add up over entries for different SIDs of the token.
        { L"D:(A;;FR;;;LS)(A;;FX;;;AU)", Access::Granted },
        { L"D:(A;;FR;;;LS)", Access::Denied },
        // Service SIDs and logon SIDs may be in a service token without the check knowing: a
        // grant to one only may be the grant that reads the file, a deny to one before the
        // grant may refuse it; after a sure refusal, or a sure grant, they change nothing.
        { L"D:(A;;FA;;;S-1-5-80-1-2-3-4-5)", Access::Unknown },
        { L"D:(A;;FA;;;S-1-5-5-0-123456)", Access::Unknown },
        { L"D:(D;;FA;;;S-1-5-80-1-2-3-4-5)(A;;FA;;;WD)", Access::Unknown },
        { L"D:(A;;FA;;;S-1-5-80-1-2-3-4-5)(D;;FA;;;LS)", Access::Unknown },
        { L"D:(D;;FA;;;LS)(A;;FA;;;S-1-5-80-1-2-3-4-5)", Access::Denied },
        { L"D:(A;;FR;;;S-1-5-80-1-2-3-4-5)", Access::Denied },
        { L"D:(A;;FA;;;WD)(D;;FA;;;S-1-5-5-0-123456)", Access::Granted },
        // Other SIDs of other authorities that the token does not hold refuse and grant nothing.
        { L"D:(A;;FA;;;S-1-16-12288)", Access::Denied },
    };
    for(const Case& Item : Cases)
    {
        const UniqueSecurityDescriptor Descriptor = FromSddl(Item.Sddl);
        ASSERT_TRUE(Descriptor);
        EXPECT_EQ(Evaluate(Descriptor.get(), Sids, FileAccess), Item.Expected) << Item.Sddl;
    }
    // No DACL at all grants everything (Wine's SDDL reader makes "NO_ACCESS_CONTROL" an empty
    // one, so the descriptor is built by hand).
    SECURITY_DESCRIPTOR Open {};
    ASSERT_TRUE(InitializeSecurityDescriptor(&Open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&Open, TRUE, nullptr, FALSE));
    EXPECT_EQ(Evaluate(&Open, Sids, FileAccess), Access::Granted);
}

// Conditional (callback) and object entries need an evaluation the check does not make: where
// they could decide, the answer is Unknown, never a guess; the SDDL reader cannot write them, so
// the entries are built by hand.
TEST(PreflightAccess, EntriesTheCheckDoesNotEvaluate)
{
    const std::vector<UniqueSid> Sids = AccountSids(FrameServerAccount);
    struct Case
    {
        const char* Name;
        std::vector<std::pair<BYTE, const wchar_t*>> Entries;
        Access Expected;
    };
    const Case Cases[] {
        { "a conditional grant alone", { { ACCESS_ALLOWED_CALLBACK_ACE_TYPE, L"S-1-1-0" } }, Access::Unknown },
        { "a conditional deny before a grant", { { ACCESS_DENIED_CALLBACK_ACE_TYPE, L"S-1-1-0" }, { ACCESS_ALLOWED_ACE_TYPE, L"S-1-1-0" } }, Access::Unknown },
        { "an object grant alone", { { ACCESS_ALLOWED_OBJECT_ACE_TYPE, L"S-1-1-0" } }, Access::Unknown },
        { "a conditional grant after a sure one", { { ACCESS_ALLOWED_ACE_TYPE, L"S-1-1-0" }, { ACCESS_ALLOWED_CALLBACK_ACE_TYPE, L"S-1-1-0" } }, Access::Granted },
        { "a sure deny first", { { ACCESS_DENIED_ACE_TYPE, L"S-1-5-19" }, { ACCESS_ALLOWED_CALLBACK_ACE_TYPE, L"S-1-1-0" } }, Access::Denied },
        { "an audit entry grants nothing", { { SYSTEM_AUDIT_ACE_TYPE, L"S-1-1-0" } }, Access::Denied },
    };
    for(const Case& Item : Cases)
    {
        const UniqueSecurityDescriptor Descriptor = FromEntries(Item.Entries);
        EXPECT_EQ(Evaluate(Descriptor.get(), Sids, FileAccess), Item.Expected) << Item.Name;
    }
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

namespace
{
    // Drives as the test describes them: letter (upper case) to type and QueryDosDevice target;
    // the letters of the paths asked about are taken in either case, as the platform does.
    struct DriveRow
    {
        UINT Type;
        const wchar_t* Target;
    };
    void FillDrives(Ports& System, std::map<wchar_t, DriveRow> Drives)
    {
        System.DriveType = [Drives](const std::wstring& Root) -> UINT {
            const auto Found = Drives.find(static_cast<wchar_t>(towupper(Root.at(0))));
            return Found == Drives.end() ? DRIVE_NO_ROOT_DIR : Found->second.Type;
        };
        System.DriveTarget = [Drives](const std::wstring& Drive) -> std::wstring {
            const auto Found = Drives.find(static_cast<wchar_t>(towupper(Drive.at(0))));
            return Found == Drives.end() ? L"" : Found->second.Target;
        };
    }
}

// A path the frame server reaches only from a local fixed drive: it loads the file in session 0,
// without the user's drive letters and network credentials.
TEST(PreflightPlace, OnlyALocalFixedDriveIsReached)
{
    Ports System;
    FillDrives(System, { { L'C', { DRIVE_FIXED, L"\\Device\\HarddiskVolume3" } }, { L'D', { DRIVE_FIXED, L"\\??\\C:\\Users\\me\\Work" } },
                         { L'N', { DRIVE_REMOTE, L"\\Device\\LanmanRedirector\\;N:0000000000012345\\server\\share" } },
                         { L'E', { DRIVE_REMOVABLE, L"\\Device\\HarddiskVolume9" } }, { L'R', { DRIVE_CDROM, L"\\Device\\CdRom0" } } });
    struct Case
    {
        const wchar_t* Path;
        const wchar_t* Place; // empty: reached
    };
    const Case Cases[] {
        { L"C:\\Program Files\\Velmora\\VelmoraMediaSource.dll", L"" },
        { L"c:\\velmora\\VelmoraMediaSource.dll", L"" },
        { L"\\\\?\\C:\\Program Files\\Velmora\\VelmoraMediaSource.dll", L"" },
        { L"D:\\VelmoraMediaSource.dll", L"on the substituted drive D: (SUBST)" },
        { L"N:\\camera\\VelmoraMediaSource.dll", L"on the network drive N:" },
        { L"\\\\server\\share\\VelmoraMediaSource.dll", L"on a network share" },
        { L"\\\\?\\UNC\\server\\share\\VelmoraMediaSource.dll", L"on a network share" },
        { L"E:\\VelmoraMediaSource.dll", L"on the drive E:, which is not a fixed local disk" },
        { L"R:\\VelmoraMediaSource.dll", L"on the drive R:, which is not a fixed local disk" },
        { L"Q:\\VelmoraMediaSource.dll", L"on the drive Q:, which is not a fixed local disk" },
        { L"VelmoraMediaSource.dll", L"not a full local path" },
    };
    for(const Case& Item : Cases)
    {
        const std::wstring Path(Item.Path);
        EXPECT_EQ(UnreachablePlace(Path, System), Item.Place) << std::string(Path.begin(), Path.end());
    }
}

namespace
{
    // The registrations, drives and descriptors the check reads, filled by the test, and a folder
    // of files. Paths whose security is read are recorded.
    class PreflightRegistration : public testing::Test
    {
    protected:
        void SetUp() override
        {
            wchar_t Temp[MAX_PATH];
            ASSERT_NE(GetTempPathW(MAX_PATH, Temp), 0u);
            m_Folder = std::wstring(Temp) + L"VelmoraPreflight-" + std::to_wstring(GetCurrentProcessId());
            CreateDirectoryW(m_Folder.c_str(), nullptr);
            // The temporary folder lies on a local fixed drive here: the drives say so.
            FillDrives(m_System, { { static_cast<wchar_t>(towupper(m_Folder.at(0))), { DRIVE_FIXED, L"\\Device\\HarddiskVolume1" } } });
            m_System.ReadRegistry = [this](ClassesHive Hive, const std::wstring& SubKey, DWORD& Type, std::wstring& Value) -> LSTATUS {
                EXPECT_EQ(SubKey, std::wstring(L"CLSID\\") + TestClassText + L"\\InprocServer32");
                const auto Found = m_Registry.find(Hive);
                if(Found == m_Registry.end())
                    return ERROR_FILE_NOT_FOUND;
                Type = Found->second.Type;
                Value = Found->second.Value;
                return Found->second.Status;
            };
            m_System.ReadSecurity = [this](const std::wstring& Path, DWORD& Status) -> UniqueSecurityDescriptor {
                m_Read.push_back(Path);
                const auto Found = m_Security.find(Path);
                const wchar_t* Text = Found != m_Security.end() ? Found->second : L"D:(A;;FA;;;WD)";
                if(!Text)
                {
                    Status = ERROR_ACCESS_DENIED;
                    return nullptr;
                }
                Status = ERROR_SUCCESS;
                return FromSddl(Text);
            };
        }
        void TearDown() override
        {
            for(const std::wstring& File : m_Files)
                DeleteFileW(File.c_str());
            RemoveDirectoryW(m_Folder.c_str());
        }

        void Register(const std::wstring& Path, ClassesHive Hive = ClassesHive::Machine, DWORD Type = REG_SZ, LSTATUS Status = ERROR_SUCCESS)
        {
            m_Registry[Hive] = { Type, Path, Status };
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
        std::wstring WriteGoodDll() { return WriteFile(L"VelmoraMediaSource.dll", ImageHeader(IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_DLL)); }

        std::vector<std::wstring> Check(const ServiceAccount& Account = FrameServerAccount) { return CheckRegistration(TestClass, Account, m_System); }

        struct RegistryEntry
        {
            DWORD Type;
            std::wstring Value;
            LSTATUS Status;
        };
        std::map<ClassesHive, RegistryEntry> m_Registry;
        std::map<std::wstring, const wchar_t*> m_Security; // null: cannot be read; absent: open to Everyone
        Ports m_System;
        std::wstring m_Folder;
        std::vector<std::wstring> m_Files;
        std::vector<std::wstring> m_Read;
    };
}

TEST_F(PreflightRegistration, NotRegistered)
{
    const std::vector<std::wstring> Lines = Check();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], std::wstring(L"Warning, the media source ") + TestClassText
                            + L" is not registered, so no application can open the camera: install it with install.cmd of the release package "
                              L"(it asks for administrator rights)");
    EXPECT_TRUE(m_Read.empty());
}

// The user's classes come first in HKEY_CLASSES_ROOT, but the frame server reads only the
// machine's: a registration for this user alone is not seen by it, one beside the machine's
// shadows it for this user's programs. Both name the fix.
TEST_F(PreflightRegistration, RegistrationForThisUser)
{
    const std::wstring Path = WriteGoodDll();
    const std::wstring Fix = std::wstring(L"reg delete \"HKCU\\Software\\Classes\\CLSID\\") + TestClassText + L"\" /f";
    Register(L"C:\\Users\\me\\Downloads\\VelmoraMediaSource.dll", ClassesHive::User);
    std::vector<std::wstring> Lines = Check();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].rfind(std::wstring(L"Warning, the media source ") + TestClassText + L" is registered for this user only "
                                 L"(HKEY_CURRENT_USER\\Software\\Classes), which the frame server cannot see,", 0), 0u) << Lines[0];
    EXPECT_TRUE(Lines[0].ends_with(Fix)) << Lines[0];
    EXPECT_NE(Lines[0].find(L"install.cmd"), std::wstring::npos) << Lines[0];
    EXPECT_TRUE(m_Read.empty()) << "the user's file is not the frame server's to judge";

    Register(Path, ClassesHive::Machine);
    Lines = Check();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], L"Warning, a registration for this user only shadows the machine's: this user's programs load "
                        L"C:\\Users\\me\\Downloads\\VelmoraMediaSource.dll, the frame server loads " + Path + L"; remove the user's registration with: " + Fix);
    // The machine's registration is the one checked.
    EXPECT_EQ(m_Read, std::vector<std::wstring> { Path });
}

TEST_F(PreflightRegistration, RegistryThatCannotBeRead)
{
    Register(L"", ClassesHive::User, REG_SZ, ERROR_ACCESS_DENIED);
    Register(m_Folder + L"\\VelmoraMediaSource.dll", ClassesHive::Machine, REG_DWORD);
    std::vector<std::wstring> Lines = Check();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], std::wstring(L"Warning, the registration of the media source could not be checked (reading HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\")
                            + TestClassText + L"\\InprocServer32): 0x8007065D");
    Register(m_Folder + L"\\VelmoraMediaSource.dll", ClassesHive::Machine);
    Lines = Check();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], std::wstring(L"Warning, the registration of the media source could not be checked (reading HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\")
                            + TestClassText + L"\\InprocServer32): 0x80070005");
}

TEST_F(PreflightRegistration, RegisteredFileIsGone)
{
    const std::wstring Path = m_Folder + L"\\Gone\\VelmoraMediaSource.dll";
    Register(Path);
    const std::vector<std::wstring> Lines = Check();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], L"Warning, the media source is registered as " + Path
                            + L", which does not exist, so no application can open the camera: install it again with install.cmd of the release package");
}

// A file on a drive the frame server does not have is named for that, whatever this session
// finds there; nothing more is judged.
TEST_F(PreflightRegistration, UnreachablePlace)
{
    const std::wstring Path = WriteGoodDll();
    FillDrives(m_System, { { static_cast<wchar_t>(towupper(m_Folder.at(0))), { DRIVE_REMOTE, L"\\Device\\LanmanRedirector\\;X:0\\server\\share" } } });
    Register(Path);
    const std::vector<std::wstring> Lines = Check();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], L"Warning, the registered media source " + Path + L" is on the network drive " + Path.substr(0, 2)
                            + L", which the frame server cannot reach (it loads the file in session 0, without this user's drive letters and "
                              L"network credentials), so no application can open the camera: unpack the release package to a local folder and "
                              L"install it with install.cmd");
    EXPECT_TRUE(m_Read.empty());
}

// Not a 64-bit DLL: the file is named with what it is, and the access check still runs.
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
        const std::vector<std::wstring> Lines = Check();
        ASSERT_EQ(Lines.size(), 1u) << Item.Name;
        EXPECT_EQ(Lines[0], L"Warning, the registered media source " + Path + L" is not a 64-bit DLL " + Item.What
                                + L", so no application can open the camera: install the 64-bit release package with its install.cmd");
        EXPECT_EQ(m_Read, std::vector<std::wstring> { Path });
    }
}

// A good DLL open to the account: no line, and only the file's own access is read (the account
// passes through folders it may not list). A REG_EXPAND_SZ path is expanded as the loader does.
TEST_F(PreflightRegistration, ReadableDllDrawsNoWarning)
{
    const std::wstring Path = WriteGoodDll();
    for(const DWORD Type : { DWORD { REG_SZ }, DWORD { REG_EXPAND_SZ } })
    {
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_PREFLIGHT_FOLDER", m_Folder.c_str()));
        Register(Type == REG_SZ ? L"\"" + Path + L"\"" : std::wstring(L"%VELMORA_PREFLIGHT_FOLDER%\\VelmoraMediaSource.dll"), ClassesHive::Machine, Type);
        m_Read.clear();
        EXPECT_EQ(Check(), std::vector<std::wstring> {});
        EXPECT_EQ(m_Read, std::vector<std::wstring> { Path });
    }
}

// The file refused to the account, not judged, or its descriptor unreadable: one line each,
// naming the file and the fix; folders above it are never a cause.
TEST_F(PreflightRegistration, FileAccess)
{
    const std::wstring Path = WriteGoodDll();
    Register(Path);
    struct Case
    {
        const wchar_t* Sddl;
        std::wstring Line;
    };
    const Case Cases[] {
        { L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)",
          L"Warning, the frame server's account LOCAL SERVICE (S-1-5-19) may not read and execute " + Path
              + L", so no application can open the camera: install with install.cmd, which copies VelmoraMediaSource.dll to a folder under "
                L"Program Files and registers it there" },
        { L"D:(A;;FA;;;S-1-5-80-1-2-3-4-5)",
          L"Warning, whether the frame server's account LOCAL SERVICE (S-1-5-19) may read and execute " + Path
              + L" could not be judged: its access list has entries this check does not evaluate (conditional or object entries, service or "
                L"logon SIDs); should no application open the camera, install with install.cmd, which copies VelmoraMediaSource.dll to a "
                L"folder under Program Files" },
        { nullptr, L"Warning, the registration of the media source could not be checked (reading the access rights of " + Path + L"): 0x80070005" },
    };
    for(const Case& Item : Cases)
    {
        m_Security = { { Path, Item.Sddl } };
        for(const std::wstring& Folder : { m_Folder, m_Folder.substr(0, 3) })
            m_Security[Folder] = L"D:(A;;FA;;;SY)";
        m_Read.clear();
        EXPECT_EQ(Check(), std::vector<std::wstring> { Item.Line });
        EXPECT_EQ(m_Read, std::vector<std::wstring> { Path });
    }
}

// The account is a parameter: another one is judged by its own SID.
TEST_F(PreflightRegistration, AccountIsAParameter)
{
    const std::wstring Path = WriteGoodDll();
    Register(Path);
    m_Security = { { Path, L"D:(A;;FA;;;S-1-5-19)" } };
    const ServiceAccount NetworkService { L"S-1-5-20", L"NETWORK SERVICE" };
    EXPECT_TRUE(Check().empty());
    const std::vector<std::wstring> Lines = Check(NetworkService);
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_NE(Lines[0].find(L"account NETWORK SERVICE (S-1-5-20) may not read and execute"), std::wstring::npos) << Lines[0];
}

namespace
{
    // The real registry's two class hives, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of this
    // process redirected to private keys (Wine merges HKEY_CLASSES_ROOT from them as Windows does).
    class PreflightRealRegistry : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_KeyPath = L"Software\\VelmoraTests\\PreflightHives-" + std::to_wstring(GetCurrentProcessId());
            RegDeleteTreeW(HKEY_CURRENT_USER, m_KeyPath.c_str());
            for(auto& [Root, Name] : { std::pair { &m_Machine, L"\\Machine" }, std::pair { &m_User, L"\\User" } })
                ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (m_KeyPath + Name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Root->put(), nullptr),
                          ERROR_SUCCESS);
            ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_Machine.get()), ERROR_SUCCESS);
            ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, m_User.get()), ERROR_SUCCESS);
        }
        void TearDown() override
        {
            RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
            m_Machine.reset();
            m_User.reset();
            RegDeleteTreeW(HKEY_CURRENT_USER, m_KeyPath.c_str());
        }
        static void Register(HKEY Root, const std::wstring& Path)
        {
            const std::wstring Key = std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + TestClassText + L"\\InprocServer32";
            ASSERT_EQ(RegSetKeyValueW(Root, Key.c_str(), nullptr, REG_SZ, Path.c_str(), static_cast<DWORD>((Path.size() + 1) * sizeof(wchar_t))),
                      ERROR_SUCCESS);
        }

        std::wstring m_KeyPath;
        UniqueRegKey m_Machine;
        UniqueRegKey m_User;
    };
}

// The platform's registry port reads each hive's own value: the machine's in its 64-bit view,
// the user's apart, as the warnings need.
TEST_F(PreflightRealRegistry, ReadsEachHive)
{
    const Ports System = PlatformPorts();
    const std::wstring SubKey = std::wstring(L"CLSID\\") + TestClassText + L"\\InprocServer32";
    DWORD Type = 0;
    std::wstring Value;
    EXPECT_EQ(System.ReadRegistry(ClassesHive::Machine, SubKey, Type, Value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(System.ReadRegistry(ClassesHive::User, SubKey, Type, Value), ERROR_FILE_NOT_FOUND);
    Register(m_User.get(), L"C:\\Users\\me\\VelmoraMediaSource.dll");
    EXPECT_EQ(System.ReadRegistry(ClassesHive::Machine, SubKey, Type, Value), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(System.ReadRegistry(ClassesHive::User, SubKey, Type, Value), ERROR_SUCCESS);
    EXPECT_EQ(Type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(Value.c_str()), L"C:\\Users\\me\\VelmoraMediaSource.dll");
    Register(m_Machine.get(), L"C:\\Program Files\\Velmora\\VelmoraMediaSource.dll");
    ASSERT_EQ(System.ReadRegistry(ClassesHive::Machine, SubKey, Type, Value), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(Value.c_str()), L"C:\\Program Files\\Velmora\\VelmoraMediaSource.dll");
    // The whole check over the real hives: the user's registration shadows the machine's.
    const std::vector<std::wstring> Lines = CheckRegistration(TestClass, FrameServerAccount, System);
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines[0].rfind(L"Warning, a registration for this user only shadows the machine's: this user's programs load C:\\Users\\me\\VelmoraMediaSource.dll, "
                             L"the frame server loads C:\\Program Files\\Velmora\\VelmoraMediaSource.dll;", 0), 0u) << Lines[0];
}
