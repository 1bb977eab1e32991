#pragma once

// A check of the media source's registration before the camera is created. The platform's frame
// server loads the media source in its own service process, under a service account that is not
// the user's; a registration that process cannot follow gives a camera that no application can
// open, and nobody says why. Each cause found is one warning line with its fix; the run goes on.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Preflight
{
    // The account the frame server loads media sources under (LOCAL SERVICE on current
    // Windows 11 builds): its SID text and the name the warnings give it.
    struct ServiceAccount
    {
        const wchar_t* Sid;
        const wchar_t* Name;
    };
    inline constexpr ServiceAccount FrameServerAccount { L"S-1-5-19", L"LOCAL SERVICE" };

    // The groups that every token of a service account holds besides the account itself:
    // Everyone, Users, SERVICE, Authenticated Users, This Organization, LOCAL. Grants to these
    // reach the account (Program Files is readable through Users).
    inline constexpr const wchar_t* ServiceTokenGroups[] { L"S-1-1-0", L"S-1-5-32-545", L"S-1-5-6", L"S-1-5-11", L"S-1-5-15", L"S-1-2-0" };

    // The loader maps the file for reading and execution. The folders above it are not judged:
    // LOCAL SERVICE holds the bypass-traverse privilege (SE_CHANGE_NOTIFY_NAME, enabled), so
    // folders it may not list are still passed through.
    inline constexpr ACCESS_MASK FileAccess = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

    struct LocalFreeDeleter
    {
        void operator()(void* Memory) const noexcept { LocalFree(Memory); }
    };
    using UniqueSecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;
    using UniqueSid = std::unique_ptr<void, LocalFreeDeleter>;

    // The SIDs a token of Account holds that the check knows: the account's and the service
    // groups'. Thrown on failure.
    std::vector<UniqueSid> AccountSids(const ServiceAccount& Account);

    // What a descriptor's DACL grants a token holding Sids. The check understands plain allow
    // and deny entries (ACCESS_ALLOWED_ACE_TYPE, ACCESS_DENIED_ACE_TYPE) for SIDs it knows to be
    // in the token or not. A service token also holds SIDs that cannot be known here (its
    // service SIDs, S-1-5-80-..., and its logon SID, S-1-5-5-...), and other entry kinds
    // (conditional callback entries, object entries) need an evaluation this check does not
    // make: such entries, where they could change the outcome, make it Unknown instead of a guess.
    enum class Access
    {
        Granted,
        Denied,
        Unknown,
    };

    // By the platform's rules for access control entries: no DACL grants everything, an empty
    // one nothing; entries are taken in order, inherit-only entries skipped, generic rights
    // mapped with the file mapping; a deny entry for a right not yet granted refuses it. A
    // descriptor that cannot be read is thrown.
    Access Evaluate(PSECURITY_DESCRIPTOR Descriptor, std::span<const UniqueSid> Sids, ACCESS_MASK Desired);

    // What the first bytes of a file say about it as an image for the frame server.
    enum class ImageKind
    {
        Dll64,       // a DLL for x64, as the frame server of 64-bit Windows loads
        NotImage,    // no PE image
        NotDll,      // an image, but a program, not a DLL
        OtherMachine // a DLL for another machine (32-bit x86, ARM, ...)
    };
    struct ImageCheck
    {
        ImageKind Kind = ImageKind::NotImage;
        uint16_t Machine = 0;
    };
    ImageCheck CheckImageHeader(std::span<const uint8_t> Bytes) noexcept;

    // The two class registrations that matter. HKEY_CLASSES_ROOT merges the user's classes
    // (HKEY_CURRENT_USER\Software\Classes) over the machine's (HKEY_LOCAL_MACHINE\SOFTWARE\Classes),
    // the user's first; the frame server's account has a HKEY_CURRENT_USER of its own and reads
    // the machine's only.
    enum class ClassesHive
    {
        Machine, // HKEY_LOCAL_MACHINE\SOFTWARE\Classes, the 64-bit view
        User,    // HKEY_CURRENT_USER\Software\Classes
    };

    // The ports the check reads the system through; tests give their own.
    struct Ports
    {
        // Reads the default value of SubKey (below the hive's Classes key): ERROR_SUCCESS with
        // its type and text, ERROR_FILE_NOT_FOUND when the key or value is absent, or the failure.
        std::function<LSTATUS(ClassesHive Hive, const std::wstring& SubKey, DWORD& Type, std::wstring& Value)> ReadRegistry;
        // Reads the DACL of a file; null with the Win32 status on failure.
        std::function<UniqueSecurityDescriptor(const std::wstring& Path, DWORD& Status)> ReadSecurity;
        // GetDriveTypeW of a root ("C:\"), and the QueryDosDeviceW target of a drive ("C:"),
        // empty when it cannot be read.
        std::function<UINT(const std::wstring& Root)> DriveType;
        std::function<std::wstring(const std::wstring& Drive)> DriveTarget;
    };
    // The platform's registry, file security and drives.
    Ports PlatformPorts();

    // Why the frame server cannot reach a path, or empty for a path on a local fixed drive. It
    // judges the path in this user's logon session but loads the file in session 0, under an
    // account without this user's drive letters (mapped network drives, SUBST drives) and
    // without network credentials, so only a local fixed drive is reached.
    std::wstring UnreachablePlace(const std::wstring& Path, const Ports& System);

    // The warning lines for the registration of ClassIdentifier: registered for the machine (and
    // not shadowed by a registration for this user), the file on a local fixed drive, there, an
    // x64 DLL, readable and executable by Account. Empty when all holds.
    std::vector<std::wstring> CheckRegistration(const GUID& ClassIdentifier, const ServiceAccount& Account = FrameServerAccount,
                                                const Ports& System = PlatformPorts());

    // Writes the warning lines of CheckRegistration to the console; never fails the run.
    void WarnAboutRegistration(const GUID& ClassIdentifier) noexcept;
}
