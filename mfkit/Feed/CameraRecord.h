#pragma once

// The host's record of a camera it published, by the camera's friendly name, in the host's own
// session ("Local\Velmora.Camera.<hash of the name>", no privilege needed): which symbolic link
// the platform gave the camera, so the user's other programs find the camera's feed by its name.
// The host publishes one per camera once it has read the link from the camera's attributes and
// keeps it until the camera is removed; producers read it.

#include "Common/Handles.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace Feed
{
    // A record published for as long as the object lives (the mapping goes with its last handle).
    class PublishedCameraRecord
    {
    public:
        PublishedCameraRecord() noexcept = default;
        PublishedCameraRecord(PublishedCameraRecord&&) noexcept = default;
        PublishedCameraRecord& operator=(PublishedCameraRecord&&) noexcept = default;

        // Publishes FriendlyName's record holding Link (1 to MaximumLinkLength characters; the
        // name not empty: E_INVALIDARG). Throws HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when a
        // record of that name exists (another host's camera of the same name), the platform's
        // error otherwise. Replaces what this object published before.
        void Publish(std::wstring_view FriendlyName, std::wstring_view Link);
        void Withdraw() noexcept { m_Mapping.reset(); }
        bool IsPublished() const noexcept { return static_cast<bool>(m_Mapping); }

    private:
        UniqueHandle m_Mapping;
    };

    // The link of FriendlyName's record: S_OK; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when no
    // record of that name is published (or it is still being written); ERROR_INVALID_DATA for a
    // record that is not one (magic, version, length, terminator, or a mapping too small);
    // E_INVALIDARG for an empty name.
    HRESULT ReadCameraRecord(std::wstring_view FriendlyName, std::wstring& Link) noexcept;
}
