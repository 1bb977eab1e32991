/*
 * Finds out, before anyone opens the camera, whether the frame server can load the registered
 * media source, and words each obstacle as a warning line. CheckRegistration goes from the
 * registry to the path, the file, its image header and its access list, and stops early where the
 * next step would have nothing to judge. Registry, access list and drive queries go through Ports,
 * so a caller can replace them, while the file itself is opened directly. Evaluate and
 * CheckImageHeader judge only the data handed to them. WarnAboutRegistration prints the lines and
 * lets no exception out.
 */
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

namespace Preflight
{
    namespace
    {
        // Translates generic rights into the file rights they stand for. Both the wanted rights
        // and each entry's mask go through it, as their bits could not be compared otherwise.
        constexpr GENERIC_MAPPING FileMapping { FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS };
        // How much of the file's start is read. The PE signature and file header, 24 bytes
        // together, have to lie within it, so they can start at 4,072 at the latest.
        constexpr size_t HeaderBytes = 4096;

        // Every fix goes through install.cmd: it copies the files to a folder under Program Files
        // and registers them there, elevated. A hint to run regsvr32 on a DLL where it lies (a
        // Downloads folder) would invite an elevated load next to whatever else lies there.
        constexpr wchar_t NotRegisteredText[] =
            L"Warning, the media source %ls is not registered, so no application can open the camera: "
            L"install it with install.cmd of the release package (it asks for administrator rights)";
        // Takes the class identifier twice: for the message and for the command that removes the
        // key.
        constexpr wchar_t UserOnlyText[] =
            L"Warning, the media source %ls is registered for this user only (HKEY_CURRENT_USER\\Software\\Classes), which the frame server "
            L"cannot see, so no application can open the camera: install it with install.cmd of the release package, and remove the user's "
            L"registration with: reg delete \"HKCU\\Software\\Classes\\CLSID\\%ls\" /f";
        // Takes the user's path, the machine's path and the class identifier, in this order.
        constexpr wchar_t UserShadowText[] =
            L"Warning, a registration for this user only shadows the machine's: this user's programs load %ls, the frame server loads %ls; "
            L"remove the user's registration with: reg delete \"HKCU\\Software\\Classes\\CLSID\\%ls\" /f";
        // The second argument is the phrase UnreachablePlace returns, which has to read on after
        // "is".
        constexpr wchar_t UnreachableText[] =
            L"Warning, the registered media source %ls is %ls, which the frame server cannot reach (it loads the file in session 0, "
            L"without this user's drive letters and network credentials), so no application can open the camera: "
            L"unpack the release package to a local folder and install it with install.cmd";
        constexpr wchar_t FileGoneText[] =
            L"Warning, the media source is registered as %ls, which does not exist, so no application can open the camera: "
            L"install it again with install.cmd of the release package";
        // The second argument is the phrase from MachineText.
        constexpr wchar_t NotDll64Text[] =
            L"Warning, the registered media source %ls is not a 64-bit DLL (%ls), so no application can open the camera: "
            L"install the 64-bit release package with its install.cmd";
        constexpr wchar_t FileDeniedText[] =
            L"Warning, the frame server's account %ls (%ls) may not read and execute %ls, so no application can open the camera: "
            L"install with install.cmd, which copies VelmoraMediaSource.dll to a folder under Program Files and registers it there";
        // For Access::Unknown: neither a grant nor a refusal is certain, so the line claims
        // neither.
        constexpr wchar_t FileUnjudgedText[] =
            L"Warning, whether the frame server's account %ls (%ls) may read and execute %ls could not be judged: its access list has "
            L"entries this check does not evaluate (conditional or object entries, service or logon SIDs); should no application open "
            L"the camera, install with install.cmd, which copies VelmoraMediaSource.dll to a folder under Program Files";
        // Takes the step that failed, the object it was about and the HRESULT.
        constexpr wchar_t UncheckedText[] =
            L"Warning, the registration of the media source could not be checked (%ls %ls): 0x%08X";

        // The arguments must match the placeholders in type and order, as nothing here checks
        // them. A text longer than the buffer is cut.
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

        const wchar_t* HiveText(ClassesHive Hive) noexcept
        {
            return Hive == ClassesHive::Machine ? L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes" : L"HKEY_CURRENT_USER\\Software\\Classes";
        }

        // The registered server path of a hive, or empty when it has no InprocServer32 entry.
        // Other failures are thrown. A REG_EXPAND_SZ path is expanded as the loader does.
        std::wstring RegisteredServerPath(const Ports& System, ClassesHive Hive, const GUID& ClassIdentifier)
        {
            // The server path is the unnamed default value of this key, so no value name is passed
            // on.
            const std::wstring SubKey = L"CLSID\\" + GuidText(ClassIdentifier) + L"\\InprocServer32";
            DWORD Type = REG_NONE;
            std::wstring Value;
            const LSTATUS Status = System.ReadRegistry(Hive, SubKey, Type, Value);
            // A missing key and a key without a default value give the same error, so both count
            // as not registered.
            if(Status == ERROR_FILE_NOT_FOUND)
                return {};
            Check(HRESULT_FROM_WIN32(Status), __FILE__, __LINE__);
            if(Type != REG_SZ && Type != REG_EXPAND_SZ)
                Fail(HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH), __FILE__, __LINE__);
            // ReadClassesValue leaves zero characters behind the text. They have to go before the
            // last character is compared with a quote.
            Value.resize(std::wcslen(Value.c_str()));
            if(Type == REG_EXPAND_SZ && !Value.empty())
            {
                // Without a buffer the call returns the size it needs, terminator included; the
                // second call fills it, and the string is then cut at the terminator.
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

        // The platform's side of Ports::ReadRegistry. It returns the status instead of throwing,
        // so that RegisteredServerPath can tell a missing entry from a failure.
        LSTATUS ReadClassesValue(ClassesHive Hive, const std::wstring& SubKey, DWORD& Type, std::wstring& Value)
        {
            // The machine's classes in the 64-bit view, which the 64-bit frame server reads.
            const HKEY Root = Hive == ClassesHive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
            const REGSAM Rights = KEY_QUERY_VALUE | (Hive == ClassesHive::Machine ? KEY_WOW64_64KEY : 0);
            UniqueRegKey Key;
            LSTATUS Status = RegOpenKeyExW(Root, (L"SOFTWARE\\Classes\\" + SubKey).c_str(), 0, Rights, Key.put());
            if(Status != ERROR_SUCCESS)
                return Status;
            // Asks for the size, then reads. A value that grew in between makes the second call
            // report ERROR_MORE_DATA, and both steps are done again.
            for(;;)
            {
                DWORD Size = 0;
                Status = RegQueryValueExW(Key.get(), nullptr, nullptr, &Type, nullptr, &Size);
                if(Status != ERROR_SUCCESS)
                    return Status;
                // Room for a terminator the stored data may lack.
                Value.assign(Size / sizeof(wchar_t) + 1, L'\0');
                // The extra character is offered to the read as well: 40 stored bytes give 21
                // characters, so 42 bytes.
                Size = static_cast<DWORD>(Value.size() * sizeof(wchar_t));
                Status = RegQueryValueExW(Key.get(), nullptr, nullptr, &Type, reinterpret_cast<BYTE*>(Value.data()), &Size);
                if(Status != ERROR_MORE_DATA) // else changed between the two reads
                    return Status;
            }
        }

        // Returns null and sets Status on failure. The platform allocates the descriptor, and the
        // returned object owns it. Only the DACL is asked for, which is all Evaluate reads.
        UniqueSecurityDescriptor ReadFileSecurity(const std::wstring& Path, DWORD& Status)
        {
            PSECURITY_DESCRIPTOR Descriptor = nullptr;
            Status = GetNamedSecurityInfoW(Path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &Descriptor);
            if(Status != ERROR_SUCCESS)
                return nullptr;
            return UniqueSecurityDescriptor(Descriptor);
        }

        // Drive is written without a backslash, as in "C:". A failure gives an empty text, which
        // UnreachablePlace takes as not substituted.
        std::wstring DosDeviceTarget(const std::wstring& Drive)
        {
            std::wstring Target(1024, L'\0');
            const DWORD Length = QueryDosDeviceW(Drive.c_str(), Target.data(), static_cast<DWORD>(Target.size()));
            if(Length == 0)
                return {};
            // The call can return several texts, each with its own terminator; the first is the
            // mapping in force now.
            Target.resize(std::wcslen(Target.c_str()));
            return Target;
        }

        bool IsDriveLetter(wchar_t Letter) noexcept { return (Letter >= L'A' && Letter <= L'Z') || (Letter >= L'a' && Letter <= L'z'); }

        // Words why the image was turned down. Dll64 has no such reason and gives an empty text.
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

    // The SIDs by which access entries can apply to the account: its own and those of its token's
    // groups. Evaluate takes the list as complete except for service and logon SIDs.
    std::vector<UniqueSid> AccountSids(const ServiceAccount& Account)
    {
        std::vector<UniqueSid> Sids;
        auto Add = [&](const wchar_t* Text) {
            PSID Sid = nullptr;
            if(!ConvertStringSidToSidW(Text, &Sid))
                Fail(HresultFromLastError(), __FILE__, __LINE__);
            // The platform allocated the SID; from here on the list's element owns it.
            Sids.emplace_back(Sid);
        };
        Add(Account.Sid);
        for(const wchar_t* Group : ServiceTokenGroups)
            Add(Group);
        return Sids;
    }

    // Walks the access list the way Windows does: entries count in their stored order, and for
    // each right the first entry that decides it wins. Granted and Denied are returned only when
    // they are certain, and Unknown when an entry that cannot be judged could tip the result.
    Access Evaluate(PSECURITY_DESCRIPTOR Descriptor, std::span<const UniqueSid> Sids, ACCESS_MASK Desired)
    {
        GENERIC_MAPPING Mapping = FileMapping;
        MapGenericMask(&Desired, &Mapping);
        BOOL Present = FALSE;
        BOOL Defaulted = FALSE;
        PACL Dacl = nullptr;
        if(!GetSecurityDescriptorDacl(Descriptor, &Present, &Dacl, &Defaulted))
            Fail(HresultFromLastError(), __FILE__, __LINE__);
        // A missing or null DACL lets everyone in. An empty one is the opposite: the loop finds no
        // entry, all rights remain and the answer is Denied.
        if(!Present || !Dacl)
            return Access::Granted;
        // Remaining: rights surely not granted yet. MaybeGranted: rights an entry the check
        // cannot judge may have granted. MaybeDenied: such an entry may have refused a right.
        ACCESS_MASK Remaining = Desired;
        ACCESS_MASK MaybeGranted = 0;
        bool MaybeDenied = false;
        // Ends as soon as no right is open, because a refusal behind that point no longer counts.
        for(DWORD Index = 0; Index < Dacl->AceCount && Remaining; ++Index)
        {
            void* Entry = nullptr;
            if(!GetAce(Dacl, Index, &Entry))
                Fail(HresultFromLastError(), __FILE__, __LINE__);
            const auto* Header = static_cast<const ACE_HEADER*>(Entry);
            // Such an entry is only passed on to children and does not apply to the object itself.
            if(Header->AceFlags & INHERIT_ONLY_ACE)
                continue;
            bool Allows = false;
            bool Judged = true;
            ACCESS_MASK Mask = 0;
            switch(Header->AceType)
            {
            case ACCESS_ALLOWED_ACE_TYPE:
            case ACCESS_DENIED_ACE_TYPE:
            {
                // Allowed and denied entries share their layout: header, mask, SID.
                const auto* Ace = static_cast<const ACCESS_ALLOWED_ACE*>(Entry);
                // SidStart is the first part of a SID that continues inside the entry, so its
                // address serves as the SID.
                PSID Sid = const_cast<DWORD*>(&Ace->SidStart);
                Allows = Header->AceType == ACCESS_ALLOWED_ACE_TYPE;
                Mask = Ace->Mask;
                if(!ContainsSid(Sids, Sid))
                {
                    // A SID the token may hold without the check knowing it.
                    const SID_IDENTIFIER_AUTHORITY NtAuthority = SECURITY_NT_AUTHORITY;
                    // Service SIDs start with S-1-5-80 and logon SIDs with S-1-5-5. An entry for
                    // one of these is kept as unjudged; an entry for another unlisted SID does not
                    // concern the account and is skipped.
                    const bool NtSid = std::memcmp(GetSidIdentifierAuthority(Sid), &NtAuthority, sizeof(NtAuthority)) == 0;
                    // A SID may have no sub-authority at all, so the count is looked at before the
                    // first one is read.
                    const DWORD First = *GetSidSubAuthorityCount(Sid) > 0 ? *GetSidSubAuthority(Sid, 0) : 0;
                    if(!NtSid || (First != SECURITY_SERVICE_ID_BASE_RID && First != SECURITY_LOGON_IDS_RID))
                        continue;
                    Judged = false;
                }
                break;
            }
            // Conditional and object entries hold their mask in the same place as plain ones, so
            // it can be read through the plain type. Their SID and condition are not looked at,
            // which is why they can only cast doubt.
            case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
            case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
            case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
                Allows = true;
                Judged = false;
                Mask = static_cast<const ACCESS_ALLOWED_ACE*>(Entry)->Mask;
                break;
            case ACCESS_DENIED_CALLBACK_ACE_TYPE:
            case ACCESS_DENIED_OBJECT_ACE_TYPE:
            case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
                Judged = false;
                Mask = static_cast<const ACCESS_ALLOWED_ACE*>(Entry)->Mask;
                break;
            default:
                // Audit, alarm and label entries grant and refuse nothing.
                continue;
            }
            // An entry may store generic rights, which would not meet the mapped bits of
            // Remaining.
            MapGenericMask(&Mask, &Mapping);
            if(!(Mask & Remaining))
                continue;
            // Say 0x21 is wanted, read 0x1 and execute 0x20. A sure grant of 0x1 leaves 0x20, and
            // a sure refusal of 0x20 then gives Denied. Had an unjudged grant of 0x20 come before
            // the refusal, nothing surely refused would be left and the answer would be Unknown.
            // An unjudged refusal leaves Remaining alone, so a later grant can still clear it.
            if(Allows)
            {
                if(Judged)
                    Remaining &= ~Mask;
                else
                    MaybeGranted |= Mask & Remaining;
            }
            else if(!Judged)
                MaybeDenied = true;
            // A sure refusal, unless an entry before it may have granted the right already.
            else
                return (Mask & Remaining & ~MaybeGranted) ? Access::Denied : Access::Unknown;
        }
        // Each right was granted, but an unjudged refusal that came earlier may have taken one
        // away first.
        if(Remaining == 0)
            return MaybeDenied ? Access::Unknown : Access::Granted;
        // A right no entry grants is refused. Only when all the open rights may have been granted
        // does the answer stay Unknown.
        return (Remaining & ~MaybeGranted) ? Access::Denied : Access::Unknown;
    }

    // Reads as little of the PE format as it takes to tell a 64-bit DLL from other files. Each
    // offset is checked against Bytes before it is used, so cut or arbitrary content ends in an
    // early return of the initial Result.
    ImageCheck CheckImageHeader(std::span<const uint8_t> Bytes) noexcept
    {
        // Copies instead of casting, since the offset may not be aligned. It does not check the
        // range, so the caller has to.
        auto Load16 = [&](size_t Offset) {
            uint16_t Value;
            std::memcpy(&Value, Bytes.data() + Offset, sizeof(Value));
            return Value;
        };
        ImageCheck Result;
        if(Bytes.size() < sizeof(IMAGE_DOS_HEADER) || Load16(0) != IMAGE_DOS_SIGNATURE)
            return Result;
        // Read as unsigned, so a negative offset becomes a huge one and fails the size test. That
        // test comes before the subtraction, which would wrap around otherwise: of 4,096 bytes, an
        // offset of 0x100 leaves 3,840, enough for the 24 needed.
        uint32_t HeadersOffset;
        std::memcpy(&HeadersOffset, Bytes.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof(HeadersOffset));
        // Signature, then the file header: machine at 4, characteristics at 22.
        if(HeadersOffset > Bytes.size() || Bytes.size() - HeadersOffset < 4 + sizeof(IMAGE_FILE_HEADER)
           || std::memcmp(Bytes.data() + HeadersOffset, "PE\0\0", 4) != 0)
            return Result;
        // With headers at 0x80 the machine is read at 0x84 and the characteristics at 0x96.
        Result.Machine = Load16(HeadersOffset + 4 + offsetof(IMAGE_FILE_HEADER, Machine));
        const uint16_t Characteristics = Load16(HeadersOffset + 4 + offsetof(IMAGE_FILE_HEADER, Characteristics));
        // Tested before the machine, so a 32-bit program is reported as a program and not as a DLL
        // of the wrong kind.
        if(!(Characteristics & IMAGE_FILE_DLL))
            Result.Kind = ImageKind::NotDll;
        else
            Result.Kind = Result.Machine == IMAGE_FILE_MACHINE_AMD64 ? ImageKind::Dll64 : ImageKind::OtherMachine;
        return Result;
    }

    // The functions are matched to the members of Ports by position, so their order has to follow
    // its declaration.
    Ports PlatformPorts()
    {
        return Ports { ReadClassesValue, ReadFileSecurity, [](const std::wstring& Root) { return GetDriveTypeW(Root.c_str()); }, DosDeviceTarget };
    }

    // Judges the path by its text and its drive, without touching the file. The result is a phrase
    // for UnreachableText, or empty when nothing speaks against the place.
    std::wstring UnreachablePlace(const std::wstring& Path, const Ports& System)
    {
        std::wstring_view Rest(Path);
        // "\\?\C:\..." names the drive path it holds; "\\?\UNC\..." and "\\server\..." a network share.
        if(Rest.starts_with(L"\\\\?\\") || Rest.starts_with(L"\\??\\"))
        {
            // Both prefixes are four characters long. "\\?\C:\Folder" goes on as "C:\Folder" to
            // the drive tests below.
            Rest.remove_prefix(4);
            if(Rest.size() >= 4 && _wcsnicmp(Rest.data(), L"UNC\\", 4) == 0)
                return L"on a network share";
        }
        else if(Rest.starts_with(L"\\\\"))
            return L"on a network share";
        // Turns down relative names, "C:File.dll" without a backslash and paths with forward
        // slashes after the drive.
        if(Rest.size() < 3 || !IsDriveLetter(Rest[0]) || Rest[1] != L':' || Rest[2] != L'\\')
            return L"not a full local path";
        // DriveType needs the root "C:\", DriveTarget the bare "C:", so the backslash is added
        // only for the first.
        const std::wstring Drive(Rest.substr(0, 2));
        const UINT Type = System.DriveType(Drive + L"\\");
        if(Type == DRIVE_REMOTE)
            return L"on the network drive " + Drive;
        // Removable, optical and RAM drives end here, as do drives whose type cannot be told.
        if(Type != DRIVE_FIXED)
            return L"on the drive " + Drive + L", which is not a fixed local disk";
        // A SUBST drive stands for a folder ("\??\C:\Folder"); a volume is a device ("\Device\...").
        if(System.DriveTarget(Drive).starts_with(L"\\??\\"))
            return L"on the substituted drive " + Drive + L" (SUBST)";
        return {};
    }

    // Returns the warnings in the order they were found; an empty list means that no obstacle was
    // found. Failures to read the registry or the file become warnings, while those from
    // AccountSids and Evaluate are thrown to the caller.
    std::vector<std::wstring> CheckRegistration(const GUID& ClassIdentifier, const ServiceAccount& Account, const Ports& System)
    {
        std::vector<std::wstring> Warnings;
        const std::wstring ClassText = GuidText(ClassIdentifier);
        std::wstring Path;
        std::wstring UserPath;
        // Both hives are read before anything is judged, as the messages depend on the pair. A
        // failure in either one ends the check with a line naming its key.
        for(const ClassesHive Hive : { ClassesHive::Machine, ClassesHive::User })
            try
            {
                (Hive == ClassesHive::Machine ? Path : UserPath) = RegisteredServerPath(System, Hive, ClassIdentifier);
            }
            catch(...)
            {
                const std::wstring Key = std::wstring(HiveText(Hive)) + L"\\CLSID\\" + ClassText + L"\\InprocServer32";
                Warnings.push_back(Format(UncheckedText, L"reading", Key.c_str(), static_cast<unsigned>(ClassifyCaught(E_FAIL))));
                return Warnings;
            }
        // Only the machine's entry counts for the frame server. The user's merely decides which of
        // the two texts is given.
        if(Path.empty())
        {
            Warnings.push_back(UserPath.empty() ? Format(NotRegisteredText, ClassText.c_str()) : Format(UserOnlyText, ClassText.c_str(), ClassText.c_str()));
            return Warnings;
        }
        // No return here: the machine's registration may still work and is checked further.
        if(!UserPath.empty())
            Warnings.push_back(Format(UserShadowText, UserPath.c_str(), Path.c_str(), ClassText.c_str()));

        // Comes before the file is looked at, because a file on a mapped drive would be found from
        // here.
        const std::wstring Place = UnreachablePlace(Path, System);
        if(!Place.empty())
        {
            // Whatever this session sees there, the frame server does not.
            Warnings.push_back(Format(UnreachableText, Path.c_str(), Place.c_str()));
            return Warnings;
        }

        const DWORD Attributes = GetFileAttributesW(Path.c_str());
        if(Attributes == INVALID_FILE_ATTRIBUTES)
        {
            // Kept at once, before another call can replace the thread's last error.
            const DWORD Error = GetLastError();
            // These three mean that there is no such file. Other errors, such as a refused access,
            // leave it open whether the file exists.
            if(Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND || Error == ERROR_INVALID_NAME)
                Warnings.push_back(Format(FileGoneText, Path.c_str()));
            else
                Warnings.push_back(Format(UncheckedText, L"finding", Path.c_str(), static_cast<unsigned>(HRESULT_FROM_WIN32(Error))));
            return Warnings;
        }

        ImageCheck Image;
        // CreateFileW does not open a folder without a special flag, so a folder skips the reading
        // and keeps the initial Image.
        if(!(Attributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            // Sharing for reading lets a DLL in use be opened. Writing is not shared, so the
            // opening fails while another program holds the file open for writing.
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
            // A short file fills only part of the buffer. Without the cut, CheckImageHeader would
            // take the zeros behind it for content.
            Header.resize(Read);
            Image = CheckImageHeader(Header);
        }
        // No return here either: the access check does not need a valid image, so one run can
        // report both obstacles.
        if(Image.Kind != ImageKind::Dll64)
            Warnings.push_back(Format(NotDll64Text, Path.c_str(), MachineText(Image).c_str()));

        // The account's access: read and execute on the file.
        DWORD Status = ERROR_SUCCESS;
        const UniqueSecurityDescriptor Descriptor = System.ReadSecurity(Path, Status);
        // A null descriptor with a status of success would be printed as error 0, so it is given
        // an error code of its own.
        if(!Descriptor)
        {
            Warnings.push_back(Format(UncheckedText, L"reading the access rights of", Path.c_str(),
                                      static_cast<unsigned>(HRESULT_FROM_WIN32(Status != ERROR_SUCCESS ? Status : ERROR_INVALID_SECURITY_DESCR))));
            return Warnings;
        }
        // Granted adds no line. The other two name the account and its SID, so the reader can find
        // it in the file's access list.
        switch(Evaluate(Descriptor.get(), AccountSids(Account), FileAccess))
        {
        case Access::Granted:
            break;
        case Access::Denied:
            Warnings.push_back(Format(FileDeniedText, Account.Name, Account.Sid, Path.c_str()));
            break;
        case Access::Unknown:
            Warnings.push_back(Format(FileUnjudgedText, Account.Name, Account.Sid, Path.c_str()));
            break;
        }
        return Warnings;
    }

    // Meant for a caller that goes on whatever the outcome: a failure of the check is itself
    // printed as a warning.
    void WarnAboutRegistration(const GUID& ClassIdentifier) noexcept
    {
        try
        {
            // The list is complete before the first line is written. When the check throws, the
            // warnings it had gathered are lost and only the line below appears.
            for(const std::wstring& Line : CheckRegistration(ClassIdentifier))
                ConsoleWriter::WriteLine(Line);
        }
        catch(...)
        {
            // The two words fill the placeholders for step and object, so the line reads
            // "(checking the registration)".
            ConsoleWriter::WriteLineFormat(UncheckedText, L"checking", L"the registration", static_cast<unsigned>(ClassifyCaught(E_FAIL)));
        }
    }
}
