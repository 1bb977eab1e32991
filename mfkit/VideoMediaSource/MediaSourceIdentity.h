#pragma once

// Who the media source is and its fixed configuration, written once for the DLL, the host, the
// benchmark and the test clients. The build configures the type library from the class line
// below and scripts/env.sh reads it into VELMORA_SOURCE_CLASS, so keep it one line in this form.

#include "Common/Compiler.h"

#include <cstdint>

#define VELMORA_MEDIA_SOURCE_CLASS_TEXT "6B70DD2D-BD33-417F-91DC-DE72E314BB39"

namespace MediaSourceIdentity
{
    // The class the frame server creates the source with, and its braced registry text.
    inline constexpr GUID ClassIdentifier = GUID_FROM_TEXT(VELMORA_MEDIA_SOURCE_CLASS_TEXT);
    inline constexpr wchar_t ClassIdentifierText[] = L"{" VELMORA_MEDIA_SOURCE_CLASS_TEXT "}";
    // The class's registry name and the file that serves it.
    inline constexpr wchar_t FriendlyName[] = L"Velmora Media Source";
    inline constexpr wchar_t ModuleFileName[] = L"VelmoraMediaSource.dll";

    // The one video format every new source offers: ARGB32, progressive, square pixels.
    inline constexpr uint32_t FrameWidth = 1280;
    inline constexpr uint32_t FrameHeight = 720;
    inline constexpr uint32_t FrameRateNumerator = 25;
    inline constexpr uint32_t FrameRateDenominator = 1;
    // Frame resource sets a new source asks its stream for (the ResourceSetCount attribute).
    inline constexpr uint32_t ResourceSetCount = 4;
}
