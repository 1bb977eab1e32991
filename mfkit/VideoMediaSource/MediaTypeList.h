#pragma once

// The media types the camera offers, in the order its stream descriptor lists them: the default
// 1280x720 ARGB32 at 25 fps first, then for each of ARGB32, NV12 and YUY2 1280x720 at 25, 30
// and 60 fps, 1920x1080 at 30 fps and 640x480 at 30 fps (the default not twice). Each entry
// builds its IMFMediaType with every attribute; a type a client sets is matched against the
// built types, so an altered copy of one is not taken for it.

#include "VideoMediaSource/ColorConversion.h"
#include "Common/ComPtr.h"

#include <mfidl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace MediaTypeList
{
    enum class PixelFormat : uint8_t
    {
        Argb32,
        Nv12,
        Yuy2,
    };

    // One offered type: what the stream and the painter need to serve it.
    struct Entry
    {
        PixelFormat Format = PixelFormat::Argb32;
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t FrameRateNumerator = 0;
        uint32_t FrameRateDenominator = 1;
    };

    // The offered types in their order.
    std::span<const Entry> Entries() noexcept;

    const GUID& Subtype(PixelFormat Format) noexcept;
    std::optional<PixelFormat> FormatOfSubtype(const GUID& Subtype) noexcept;
    // BT.709 from 1280x720 up, BT.601 below (standard-definition pictures).
    ColorConversion::Matrix MatrixFor(uint32_t Width, uint32_t Height) noexcept;
    // Bytes of a row of the first plane, and of a whole frame, top-down and unpadded.
    uint32_t RowBytes(PixelFormat Format, uint32_t Width) noexcept;
    uint32_t FrameBytes(PixelFormat Format, uint32_t Width, uint32_t Height) noexcept;

    // The type of Item with all its attributes; the default carries exactly size, pixel aspect
    // ratio, interlace mode and rate, the YUV types also stride, sample size and colour
    // description. Failures are thrown.
    ComPtr<IMFMediaType> Create(const Entry& Item);
    std::vector<ComPtr<IMFMediaType>> CreateAll();

    // The position in Types of the type that Candidate is: the same major type, subtype, frame
    // size and frame rate, and every attribute that both carry with the same value. A client may
    // add attributes of its own or leave out ours (the platform's handler takes a type whose
    // attributes are a subset of a listed one's as supported, so such a type must start too), but
    // not change one. None when Candidate is no listed type.
    std::optional<size_t> Find(std::span<const ComPtr<IMFMediaType>> Types, IMFMediaType* Candidate);

    // What a type asks for, read from its attributes; MF_E_INVALIDMEDIATYPE is thrown for a
    // subtype or size the camera cannot draw.
    Entry Describe(IMFMediaType* Type);
}
