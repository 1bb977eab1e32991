#include "MediaSourcePreflight.h"

#include "ConsoleWriter.h"
#include "Common/Error.h"
#include "Common/Handles.h"
#include "Common/NameTables.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace Preflight
{
    namespace
    {
        constexpr GENERIC_MAPPING FileMapping { FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS };
        constexpr size_t HeaderBytes = 4096;

        constexpr wchar_t NotRegisteredText[] =
            L"Warning, the media source %ls is not registered, so no application can open the camera: "
            L"register VelmoraMediaSource.dll from a folder under Program Files with regsvr32 (install.cmd does this)";
        constexpr wchar_t FileGoneText[] =
            L"Warning, the media source is registered as %ls, which does not exist, so no application can open the camera: "
            L"copy VelmoraMediaSource.dll to a folder under Program Files and register it there with regsvr32 (install.cmd does this)";
        constexpr wchar_t NotDll64Text[] =
            L"Warning, the registered media source %ls is not a 64-bit DLL (%ls), so no application can open the camera: "
            L"register the 64-bit VelmoraMediaSource.dll with regsvr32";
        constexpr wchar_t FileDeniedText[] =
            L"Warning, the frame server's account %ls (%ls) may not read and execute %ls, so no application can open the camera: "
            L"move VelmoraMediaSource.dll to a folder under Program Files and register it there, or grant access with: icacls \"%ls\" /grant *%ls:(RX)";
        constexpr wchar_t FolderDeniedText[] =
            L"Warning, the frame server's account %ls (%ls) may not pass through the folder %ls, so no application can open the camera: "
            L"move VelmoraMediaSource.dll to a folder under Program Files and register it there, or grant access with: icacls \"%ls\" /grant *%ls:(X)";
        constexpr wchar_t UncheckedText[] =
            L"Warning, the registration of the media source could not be checked (%ls %ls): 0x%08X";

        std::wstring Format(const wchar_t* FormatText, ...)
        {
            wchar_t Buffer[8192];
            va_list Arguments;
            va_start(Arguments, FormatText);
            const size_t Length = FormatTruncated(Buffer, std::size(Buffer), FormatText, Arguments);
            va_end(Arguments);
            return std::wstring(Buffer, Length);
        }

        bool ContainsSid(std::span<const UniqueSid> Sids, PSID Sid)
        {
            return std::any_of(Sids.begin(), Sids.end(), [Sid](const UniqueSid& Candidate) { return EqualSid(Candidate.get(), Sid) != FALSE; });
        }

        // The registered server path, or empty when the class has no InprocServer32 entry.
        // Other failures are thrown. A REG_EXPAND_SZ path is expanded as the loader does.
        std::wstring RegisteredServerPath(const GUID& ClassIdentifier)
        {
            const std::wstring SubKey = L"CLSID\\" + GuidText(ClassIdentifier) + L"\\InprocServer32";
            UniqueRegKey Key;
            LSTATUS Status = RegOpenKeyExW(HKEY_CLASSES_ROOT, SubKey.c_str(), 0, KEY_QUERY_VALUE, Key.put());
            if(Status == ERROR_FILE_NOT_FOUND)
                return {};
            Check(HRESULT_FROM_WIN32(Status), __FILE__, __LINE__);
            std::wstring Value;
            DWORD Type = REG_NONE;
            for(;;)
            {
                DWORD Size = 0;
                Status = RegQueryValueExW(Key.get(), nullptr, nullptr, &Type, nullptr, &Size);
                if(Status == ERROR_FILE_NOT_FOUND)
                    return {};
                Check(HRESULT_FROM_WIN32(Status), __FILE__, __LINE__);
                if(Type != REG_SZ && Type != REG_EXPAND_SZ)
                    Fail(HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH), __FILE__, __LINE__);
                // Room for a terminator the stored data may lack.
                Value.assign(Size / sizeof(wchar_t) + 1, L'\0');
                Size = static_cast<DWORD>(Value.size() * sizeof(wchar_t));
                Status = RegQueryValueExW(Key.get(), nullptr, nullptr, &Type, reinterpret_cast<BYTE*>(Value.data()), &Size);
                if(Status != ERROR_MORE_DATA) // else changed between the two reads
                    break;
            }
            Check(HRESULT_FROM_WIN32(Status), __FILE__, __LINE__);
            Value.resize(std::wcslen(Value.c_str()));
            if(Type == REG_EXPAND_SZ && !Value.empty())
            {
                const DWORD Length = ExpandEnvironmentStringsW(Value.c_str(), nullptr, 0);
                if(Length == 0)
                    Fail(HresultFromLastError(), __FILE__, __LINE__);
                std::wstring Expanded(Length, L'\0');
                if(ExpandEnvironmentStringsW(Value.c_str(), Expanded.data(), Length) == 0)
                    Fail(HresultFromLastError(), __FILE__, __LINE__);
                Expanded.resize(std::wcslen(Expanded.c_str()));
                Value = std::move(Expanded);
            }
            // A path written with quotes is loaded without them.
            if(Value.size() >= 2 && Value.front() == L'"' && Value.back() == L'"')
                Value = Value.substr(1, Value.size() - 2);
            return Value;
        }

        std::wstring MachineText(const ImageCheck& Image)
        {
            switch(Image.Kind)
            {
            case ImageKind::NotImage:
                return L"no executable image";
            case ImageKind::NotDll:
                return L"a program, not a DLL";
            case ImageKind::OtherMachine:
                switch(Image.Machine)
                {
                case IMAGE_FILE_MACHINE_I386:
                    return L"a 32-bit x86 DLL";
                case IMAGE_FILE_MACHINE_ARM64:
                    return L"an ARM64 DLL";
                default:
                    return Format(L"a DLL for machine 0x%04X", static_cast<unsigned>(Image.Machine));
                }
            case ImageKind::Dll64:
                break;
            }
            return {};
        }
    }

    std::vector<UniqueSid> AccountSids(const ServiceAccount& Account)
    {
        std::vector<UniqueSid> Sids;
        auto Add = [&](const wchar_t* Text) {
            PSID Sid = nullptr;
            if(!ConvertStringSidToSidW(Text, &Sid))
                Fail(HresultFromLastError(), __FILE__, __LINE__);
            Sids.emplace_back(Sid);
        };
        Add(Account.Sid);
        for(const wchar_t* Group : ServiceTokenGroups)
            Add(Group);
        return Sids;
    }

    bool IsGranted(PSECURITY_DESCRIPTOR Descriptor, std::span<const UniqueSid> Sids, ACCESS_MASK Desired)
    {
        GENERIC_MAPPING Mapping = FileMapping;
        MapGenericMask(&Desired, &Mapping);
        BOOL Present = FALSE;
        BOOL Defaulted = FALSE;
        PACL Dacl = nullptr;
        if(!GetSecurityDescriptorDacl(Descriptor, &Present, &Dacl, &Defaulted))
            Fail(HresultFromLastError(), __FILE__, __LINE__);
        if(!Present || !Dacl)
            return true;
        ACCESS_MASK Remaining = Desired;
        for(DWORD Index = 0; Index < Dacl->AceCount && Remaining; ++Index)
        {
            void* Entry = nullptr;
            if(!GetAce(Dacl, Index, &Entry))
                Fail(HresultFromLastError(), __FILE__, __LINE__);
            const auto* Header = static_cast<const ACE_HEADER*>(Entry);
            if(Header->AceFlags & INHERIT_ONLY_ACE)
                continue;
            // Allowed and denied entries share their layout: header, mask, SID. Other kinds
            // (object, callback, audit) grant nothing here.
            if(Header->AceType != ACCESS_ALLOWED_ACE_TYPE && Header->AceType != ACCESS_DENIED_ACE_TYPE)
                continue;
            auto* Ace = static_cast<ACCESS_ALLOWED_ACE*>(Entry);
            if(!ContainsSid(Sids, &Ace->SidStart))
                continue;
            ACCESS_MASK Mask = Ace->Mask;
            MapGenericMask(&Mask, &Mapping);
            if(Header->AceType == ACCESS_DENIED_ACE_TYPE)
            {
                if(Mask & Remaining)
                    return false;
            }
            else
                Remaining &= ~Mask;
        }
        return Remaining == 0;
    }

    ImageCheck CheckImageHeader(std::span<const uint8_t> Bytes) noexcept
    {
        auto Load16 = [&](size_t Offset) {
            uint16_t Value;
            std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
            return Value;
        };
        ImageCheck Result;
        if(Bytes.size() < sizeof(IMAGE_DOS_HEADER) || Load16(0) != IMAGE_DOS_SIGNATURE)
            return Result;
        uint32_t HeadersOffset;
        std::memcpy(&HeadersOffset, Bytes.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof(HeadersOffset));
        // Signature, then the file header: machine at 4, characteristics at 22.
        if(HeadersOffset > Bytes.size() || Bytes.size() - HeadersOffset < 4 + sizeof(IMAGE_FILE_HEADER)
           || std::memcmp(Bytes.data() + HeadersOffset, "PE\0\0", 4) != 0)
            return Result;
        Result.Machine = Load16(HeadersOffset + 4 + offsetof(IMAGE_FILE_HEADER, Machine));
        const uint16_t Characteristics = Load16(HeadersOffset + 4 + offsetof(IMAGE_FILE_HEADER, Characteristics));
        if(!(Characteristics & IMAGE_FILE_DLL))
            Result.Kind = ImageKind::NotDll;
        else
            Result.Kind = Result.Machine == IMAGE_FILE_MACHINE_AMD64 ? ImageKind::Dll64 : ImageKind::OtherMachine;
        return Result;
    }

    std::vector<std::wstring> FoldersAbove(std::wstring_view Path)
    {
        // The root is kept whole: "C:\" (a folder of its own) or "\\server\share".
        size_t RootEnd = 0;
        if(Path.size() >= 3 && Path[1] == L':' && Path[2] == L'\\')
            RootEnd = 3;
        else if(Path.starts_with(L"\\\\"))
        {
            const size_t Server = Path.find(L'\\', 2);
            const size_t Share = Server == std::wstring_view::npos ? Server : Path.find(L'\\', Server + 1);
            RootEnd = Share == std::wstring_view::npos ? Path.size() : Share;
        }
        std::vector<std::wstring> Folders;
        size_t End = Path.size();
        while(End > RootEnd)
        {
            const size_t Separator = Path.rfind(L'\\', End - 1);
            if(Separator == std::wstring_view::npos || Separator + 1 < RootEnd)
                break;
            End = std::max(Separator, RootEnd);
            if(End == 0)
                break;
            Folders.emplace_back(Path.substr(0, End));
        }
        return Folders;
    }

    UniqueSecurityDescriptor ReadFileSecurity(const std::wstring& Path, DWORD& Status)
    {
        PSECURITY_DESCRIPTOR Descriptor = nullptr;
        Status = GetNamedSecurityInfoW(Path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &Descriptor);
        if(Status != ERROR_SUCCESS)
            return nullptr;
        return UniqueSecurityDescriptor(Descriptor);
    }

    std::vector<std::wstring> CheckRegistration(const GUID& ClassIdentifier, const ServiceAccount& Account, const SecurityReader& ReadSecurity)
    {
        std::vector<std::wstring> Warnings;
        std::wstring Path;
        try
        {
            Path = RegisteredServerPath(ClassIdentifier);
        }
        catch(...)
        {
            const std::wstring Key = L"HKEY_CLASSES_ROOT\\CLSID\\" + GuidText(ClassIdentifier) + L"\\InprocServer32";
            Warnings.push_back(Format(UncheckedText, L"reading", Key.c_str(), static_cast<unsigned>(ClassifyCaught(E_FAIL))));
            return Warnings;
        }
        if(Path.empty())
        {
            Warnings.push_back(Format(NotRegisteredText, GuidText(ClassIdentifier).c_str()));
            return Warnings;
        }

        const DWORD Attributes = GetFileAttributesW(Path.c_str());
        if(Attributes == INVALID_FILE_ATTRIBUTES)
        {
            const DWORD Error = GetLastError();
            if(Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND || Error == ERROR_INVALID_NAME)
                Warnings.push_back(Format(FileGoneText, Path.c_str()));
            else
                Warnings.push_back(Format(UncheckedText, L"finding", Path.c_str(), static_cast<unsigned>(HRESULT_FROM_WIN32(Error))));
            return Warnings;
        }

        ImageCheck Image;
        if(!(Attributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            const UniqueFileHandle File(CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
            if(!File)
            {
                Warnings.push_back(Format(UncheckedText, L"opening", Path.c_str(), static_cast<unsigned>(HresultFromLastError())));
                return Warnings;
            }
            std::vector<uint8_t> Header(HeaderBytes);
            DWORD Read = 0;
            if(!ReadFile(File.get(), Header.data(), static_cast<DWORD>(Header.size()), &Read, nullptr))
            {
                Warnings.push_back(Format(UncheckedText, L"reading", Path.c_str(), static_cast<unsigned>(HresultFromLastError())));
                return Warnings;
            }
            Header.resize(Read);
            Image = CheckImageHeader(Header);
        }
        if(Image.Kind != ImageKind::Dll64)
            Warnings.push_back(Format(NotDll64Text, Path.c_str(), MachineText(Image).c_str()));

        // The account's access: read and execute on the file, traverse on every folder above.
        const std::vector<UniqueSid> Sids = AccountSids(Account);
        auto Granted = [&](const std::wstring& Item, ACCESS_MASK Desired) -> std::optional<bool> {
            DWORD Status = ERROR_SUCCESS;
            const UniqueSecurityDescriptor Descriptor = ReadSecurity(Item, Status);
            if(!Descriptor)
            {
                Warnings.push_back(Format(UncheckedText, L"reading the access rights of", Item.c_str(),
                                          static_cast<unsigned>(HRESULT_FROM_WIN32(Status != ERROR_SUCCESS ? Status : ERROR_INVALID_SECURITY_DESCR))));
                return std::nullopt;
            }
            return IsGranted(Descriptor.get(), Sids, Desired);
        };
        if(Granted(Path, FileAccess) == false)
            Warnings.push_back(Format(FileDeniedText, Account.Name, Account.Sid, Path.c_str(), Path.c_str(), Account.Sid));
        for(const std::wstring& Folder : FoldersAbove(Path))
            if(Granted(Folder, FolderAccess) == false)
                Warnings.push_back(Format(FolderDeniedText, Account.Name, Account.Sid, Folder.c_str(), Folder.c_str(), Account.Sid));
        return Warnings;
    }

    void WarnAboutRegistration(const GUID& ClassIdentifier) noexcept
    {
        try
        {
            for(const std::wstring& Line : CheckRegistration(ClassIdentifier))
                ConsoleWriter::WriteLine(Line);
        }
        catch(...)
        {
            ConsoleWriter::WriteLineFormat(UncheckedText, L"checking", L"the registration", static_cast<unsigned>(ClassifyCaught(E_FAIL)));
        }
    }
}
