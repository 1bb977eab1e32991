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

    // The loader maps the file for reading and execution; every folder above it is passed through.
    inline constexpr ACCESS_MASK FileAccess = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    inline constexpr ACCESS_MASK FolderAccess = FILE_TRAVERSE;

    struct LocalFreeDeleter
    {
        void operator()(void* Memory) const noexcept { LocalFree(Memory); }
    };
    using UniqueSecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;
    using UniqueSid = std::unique_ptr<void, LocalFreeDeleter>;

    // The SIDs a token of Account holds: the account's and the service groups'. Thrown on failure.
    std::vector<UniqueSid> AccountSids(const ServiceAccount& Account);

    // Whether a token holding Sids is granted all of Desired by the descriptor's DACL, by the
    // platform's rules for access control entries: no DACL grants everything, an empty one
    // nothing; entries are taken in order, inherit-only entries skipped, generic rights mapped
    // with the file mapping; a deny entry for a right not yet granted refuses it. A descriptor
    // that cannot be read is thrown.
    bool IsGranted(PSECURITY_DESCRIPTOR Descriptor, std::span<const UniqueSid> Sids, ACCESS_MASK Desired);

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

    // The folders above a full path, nearest first, down to its root ("C:\" or "\\server\share").
    std::vector<std::wstring> FoldersAbove(std::wstring_view Path);

    // Reads the DACL of a file or folder; returns null with the Win32 status on failure.
    using SecurityReader = std::function<UniqueSecurityDescriptor(const std::wstring& Path, DWORD& Status)>;
    UniqueSecurityDescriptor ReadFileSecurity(const std::wstring& Path, DWORD& Status);

    // The warning lines for the registration of ClassIdentifier under HKEY_CLASSES_ROOT\CLSID:
    // registered, the file exists, it is an x64 DLL, Account may read and execute it and pass
    // through every folder above it. Empty when all holds.
    std::vector<std::wstring> CheckRegistration(const GUID& ClassIdentifier, const ServiceAccount& Account = FrameServerAccount,
                                                const SecurityReader& ReadSecurity = ReadFileSecurity);

    // Writes the warning lines of CheckRegistration to the console; never fails the run.
    void WarnAboutRegistration(const GUID& ClassIdentifier) noexcept;
}
