#pragma once

// What both ends of the feed do with the section once they hold a handle to it: map the whole of
// it, refusing one smaller than the layout (a section made by someone else under the name), and
// judge the source's constant fields of the header.

#include "Common/Handles.h"
#include "Feed/FeedLayout.h"

#include <windows.h>

namespace Feed
{
    // Maps Feed::SectionBytes of Section with Access (FILE_MAP_READ | FILE_MAP_WRITE for both
    // ends). Throws HRESULT_FROM_WIN32(ERROR_BAD_LENGTH) when the section is smaller, and the
    // platform's error for any other failure.
    UniqueMappedView MapSection(HANDLE Section, DWORD Access);

    enum class HeaderState
    {
        Blank,     // Magic is 0: a section whose source has not written its header yet
        Matching,  // Magic, Version and every size are those of this build's layout
        Foreign,   // anything else: another version, or not a feed section at all
    };
    // Reads the constant group of a mapped header (each field once).
    HeaderState JudgeHeader(const Header& Head) noexcept;
    // Writes the constant group of a new section; Magic last, so a reader that sees it sees the rest.
    void WriteHeaderConstants(Header& Head) noexcept;
}
