/*
 * Keeps the camera's fixed table of picture formats and translates between its entries and Media
 * Foundation media types. CreateAll builds one IMFMediaType per entry through Create, Find
 * recognises a client's type among types built that way, and Describe reads a type back into an
 * entry without asking whether it is in the table. Create takes stride, sample size and colour
 * description from the same size and matrix helpers that callers can use, so what a type declares
 * agrees with what they compute. The tables are constant and nothing here needs a lock.
 */
#include "VideoMediaSource/MediaTypeList.h"

#include "Common/Error.h"
#include "Common/PropVariant.h"

#include <mfapi.h>
#include <mferror.h>

#include <iterator>

namespace
{
    using MediaTypeList::Entry;
    using MediaTypeList::PixelFormat;

    // CreateAll keeps this order, so a position that Find returns for CreateAll's list is also an
    // index into Entries.
    constexpr Entry Offered[] {
        { PixelFormat::Argb32, 1280, 720, 25, 1 },
        { PixelFormat::Argb32, 1280, 720, 30, 1 },
        { PixelFormat::Argb32, 1280, 720, 60, 1 },
        { PixelFormat::Argb32, 1920, 1080, 30, 1 },
        { PixelFormat::Argb32, 640, 480, 30, 1 },
        { PixelFormat::Nv12, 1280, 720, 25, 1 },
        { PixelFormat::Nv12, 1280, 720, 30, 1 },
        { PixelFormat::Nv12, 1280, 720, 60, 1 },
        { PixelFormat::Nv12, 1920, 1080, 30, 1 },
        { PixelFormat::Nv12, 640, 480, 30, 1 },
        { PixelFormat::Yuy2, 1280, 720, 25, 1 },
        { PixelFormat::Yuy2, 1280, 720, 30, 1 },
        { PixelFormat::Yuy2, 1280, 720, 60, 1 },
        { PixelFormat::Yuy2, 1920, 1080, 30, 1 },
        { PixelFormat::Yuy2, 640, 480, 30, 1 },
    };

    struct SubtypeEntry
    {
        PixelFormat Format;
        const GUID& Subtype;
    };
    // Searched in both directions, by Subtype and by FormatOfSubtype. A pixel format without a row
    // here gets GUID_NULL as its subtype, and Describe refuses its types.
    const SubtypeEntry Subtypes[] {
        { PixelFormat::Argb32, MFVideoFormat_ARGB32 },
        { PixelFormat::Nv12, MFVideoFormat_NV12 },
        { PixelFormat::Yuy2, MFVideoFormat_YUY2 },
    };
}

namespace MediaTypeList
{
    std::span<const Entry> Entries() noexcept
    {
        return Offered;
    }

    // The reference is to a GUID with static lifetime, so callers may keep it.
    const GUID& Subtype(PixelFormat Format) noexcept
    {
        for(const SubtypeEntry& Item : Subtypes)
            if(Item.Format == Format)
                return Item.Subtype;
        return GUID_NULL;
    }

    std::optional<PixelFormat> FormatOfSubtype(const GUID& Subtype) noexcept
    {
        for(const SubtypeEntry& Item : Subtypes)
            if(Item.Subtype == Subtype)
                return Item.Format;
        return std::nullopt;
    }

    ColorConversion::Matrix MatrixFor(uint32_t Width, uint32_t Height) noexcept
    {
        // Both sides must reach the limit: 1280x720 and 1920x1080 give BT.709, 640x480 gives
        // BT.601, and so would 1280x700.
        return Width >= 1280 && Height >= 720 ? ColorConversion::Matrix::Bt709 : ColorConversion::Matrix::Bt601;
    }

    uint32_t RowBytes(PixelFormat Format, uint32_t Width) noexcept
    {
        // For a width of 1280 the row is 1280 bytes in NV12 (luma alone), 2560 in YUY2 and 5120 in
        // ARGB32, which leaves the switch for the last return.
        switch(Format)
        {
        case PixelFormat::Nv12:
            return Width;
        case PixelFormat::Yuy2:
            return Width * 2;
        case PixelFormat::Argb32:
            break;
        }
        return Width * 4;
    }

    // At 1280x720 an NV12 frame has 921600 luma and 460800 chroma bytes, 1382400 in all; YUY2 has
    // 1843200 and ARGB32 3686400. The halved height is why Describe takes only even sizes for the
    // YUV formats.
    uint32_t FrameBytes(PixelFormat Format, uint32_t Width, uint32_t Height) noexcept
    {
        // NV12: the luma plane and half as much again for the chroma pairs.
        return Format == PixelFormat::Nv12 ? Width * Height + Width * (Height / 2) : RowBytes(Format, Width) * Height;
    }

    // An ARGB32 type is complete after the frame rate and gets no stride, because its memory
    // frames go out bottom-up, unlike the YUV ones.
    ComPtr<IMFMediaType> Create(const Entry& Item)
    {
        ComPtr<IMFMediaType> Type;
        CHECK_HR(MFCreateMediaType(Type.put()));
        CHECK_HR(Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
        CHECK_HR(Type->SetGUID(MF_MT_SUBTYPE, Subtype(Item.Format)));
        CHECK_HR(MFSetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, Item.Width, Item.Height));
        CHECK_HR(MFSetAttributeRatio(Type.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1));
        CHECK_HR(Type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
        CHECK_HR(MFSetAttributeRatio(Type.get(), MF_MT_FRAME_RATE, Item.FrameRateNumerator, Item.FrameRateDenominator));
        if(Item.Format == PixelFormat::Argb32)
            return Type;
        // The YUV layouts are top-down in every buffer, GPU or memory, so their stride is fixed.
        CHECK_HR(Type->SetUINT32(MF_MT_DEFAULT_STRIDE, RowBytes(Item.Format, Item.Width)));
        CHECK_HR(Type->SetUINT32(MF_MT_SAMPLE_SIZE, FrameBytes(Item.Format, Item.Width, Item.Height)));
        CHECK_HR(Type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1));
        CHECK_HR(Type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1));
        // Matrix and primaries follow from this one decision, so they cannot disagree. The
        // transfer function needs no choice, as BT.601 and BT.709 share the same curve.
        const bool HighDefinition = MatrixFor(Item.Width, Item.Height) == ColorConversion::Matrix::Bt709;
        CHECK_HR(Type->SetUINT32(MF_MT_YUV_MATRIX, HighDefinition ? MFVideoTransferMatrix_BT709 : MFVideoTransferMatrix_BT601));
        CHECK_HR(Type->SetUINT32(MF_MT_VIDEO_PRIMARIES, HighDefinition ? MFVideoPrimaries_BT709 : MFVideoPrimaries_SMPTE170M));
        CHECK_HR(Type->SetUINT32(MF_MT_TRANSFER_FUNCTION, MFVideoTransFunc_709));
        CHECK_HR(Type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235));
        // Chroma centred between the pixels it averages (see ColorConversion.h).
        CHECK_HR(Type->SetUINT32(MF_MT_VIDEO_CHROMA_SITING, MFVideoChromaSubsampling_Vertically_AlignedChromaPlanes));
        return Type;
    }

    std::vector<ComPtr<IMFMediaType>> CreateAll()
    {
        std::vector<ComPtr<IMFMediaType>> Types;
        Types.reserve(std::size(Offered));
        for(const Entry& Item : Offered)
            Types.push_back(Create(Item));
        return Types;
    }

    // Works in two passes per type: first the four identifying attributes must be present and
    // equal, then the remaining shared ones must agree. The first match wins.
    std::optional<size_t> Find(std::span<const ComPtr<IMFMediaType>> Types, IMFMediaType* Candidate)
    {
        if(!Candidate)
            return std::nullopt;
        // What names a listed type: a candidate without one of these is none of them.
        static constexpr const GUID* Identifying[] { &MF_MT_MAJOR_TYPE, &MF_MT_SUBTYPE, &MF_MT_FRAME_SIZE, &MF_MT_FRAME_RATE };
        for(size_t Position = 0; Position < Types.size(); ++Position)
        {
            bool Named = true;
            for(const GUID* Key : Identifying)
            {
                MF::PropVariant Value;
                BOOL Same = FALSE;
                // GetItem fails when the candidate lacks the key, and CompareItem answers FALSE
                // for another value or another value type; either way this listed type is ruled
                // out and the next one is tried.
                if(FAILED(Candidate->GetItem(*Key, &Value)) || FAILED(Types[Position]->CompareItem(*Key, Value, &Same)) || !Same)
                {
                    Named = false;
                    break;
                }
            }
            if(!Named)
                continue;
            BOOL Same = FALSE;
            // The intersection match looks only at attributes that both sides carry. On its own it
            // would accept an empty candidate as the first type, which is why the identifying keys
            // are tested before it.
            CHECK_HR(Types[Position]->Compare(Candidate, MF_ATTRIBUTES_MATCH_INTERSECTION, &Same));
            if(Same)
                return Position;
        }
        return std::nullopt;
    }

    // For example, NV12 at 641x480 is refused for its odd width, while ARGB32 at that size is
    // accepted.
    Entry Describe(IMFMediaType* Type)
    {
        GUID Major = GUID_NULL, Sub = GUID_NULL;
        CHECK_HR(Type->GetGUID(MF_MT_MAJOR_TYPE, &Major));
        CHECK_HR(Type->GetGUID(MF_MT_SUBTYPE, &Sub));
        const std::optional<PixelFormat> Format = FormatOfSubtype(Sub);
        if(Major != MFMediaType_Video || !Format)
            FAIL_HR(MF_E_INVALIDMEDIATYPE);
        Entry Item;
        Item.Format = *Format;
        CHECK_HR(MFGetAttributeSize(Type, MF_MT_FRAME_SIZE, &Item.Width, &Item.Height));
        CHECK_HR(MFGetAttributeRatio(Type, MF_MT_FRAME_RATE, &Item.FrameRateNumerator, &Item.FrameRateDenominator));
        // The YUV layouts subsample chroma over column and row pairs.
        if(Item.Format != PixelFormat::Argb32 && (Item.Width % 2 != 0 || Item.Height % 2 != 0))
            FAIL_HR(MF_E_INVALIDMEDIATYPE);
        return Item;
    }
}
