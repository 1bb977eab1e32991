#pragma once

// From a feed frame to the camera's picture: a producer's frame (BGRA, NV12 or YUY2, any size
// and stride the feed accepts) drawn into a BGRA picture of the camera's frame size, which the
// stream then sends or converts as it does its own drawn frames.
//
// - NV12 and YUY2 become RGB with the matrix the source itself uses for a frame of that height
//   (BT.709 from 720 rows up, BT.601 below; luma 16-235, chroma 16-240): the inverse of
//   ColorConversion, with chroma sited as that conversion sites it (centred between the pixels
//   and, for NV12, the rows it averages).
// - The frame is scaled with its aspect ratio kept, centred, and the rest of the picture is black
//   (bars above and below, or left and right). Scaling is bilinear, each plane in its own
//   resolution. A frame of the picture's size keeps its luma samples as they are (chroma is
//   interpolated to every pixel), and a BGRA one is copied exactly.
// - Every picture pixel has alpha 0xFF (the feed's alpha is ignored).
//
// The frame's bytes are read only within Feed::FrameBytes of its layout (the last row only up to
// its own bytes, not a whole stride), and only the picture's Width x 4 bytes of each of its rows
// are written. No allocation per frame: the working rows and tables live in a Scratch the caller
// makes once, sized for the largest frame and picture. One Scratch serves one drawing at a time.

#include "Feed/FeedLayout.h"
#include "VideoMediaSource/ColorConversion.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace FeedPicture
{
    // A frame as the reader took it from a slot: its fields, and at least
    // Feed::FrameBytes(Format, Width, Height, Stride) bytes at Pixels (the reader's own copy).
    struct Frame
    {
        Feed::PixelFormat Format = Feed::PixelFormat::None;
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t Stride = 0;
        const uint8_t* Pixels = nullptr;
    };

    // The camera's picture: BGRA, the top row at Pixels, row N at Pixels + N x Stride (a negative
    // stride for a bottom-up buffer); |Stride| at least Width x 4.
    struct Target
    {
        uint8_t* Pixels = nullptr;
        ptrdiff_t Stride = 0;
        uint32_t Width = 0;
        uint32_t Height = 0;
    };

    // The largest picture: the camera's largest frame size, which the scratch is sized for.
    constexpr uint32_t MaximumTargetWidth = Feed::MaximumWidth;
    constexpr uint32_t MaximumTargetHeight = Feed::MaximumHeight;

    // Where the frame lands in the picture, in pixels.
    struct Placement
    {
        uint32_t X = 0;
        uint32_t Y = 0;
        uint32_t Width = 0;
        uint32_t Height = 0;
    };

    // The largest rectangle of the frame's aspect ratio that fits the picture (its free side
    // rounded to the nearest pixel, at least one), centred; an odd remainder leaves the extra
    // pixel of bar on the right or at the bottom. Sizes are not 0.
    Placement Place(uint32_t FrameWidth, uint32_t FrameHeight, uint32_t TargetWidth, uint32_t TargetHeight) noexcept;

    // The matrix of a YUV frame of this height, as the source chooses it for its own types.
    ColorConversion::Matrix MatrixFor(uint32_t FrameHeight) noexcept;

    // The working rows and the resampling tables of a drawing, for any frame and picture up to
    // the maximums (about 52 KB). Made once (the constructor allocates; std::bad_alloc is
    // thrown), then reused; neither copied nor moved, so a drawing never meets an empty one.
    class Scratch
    {
    public:
        Scratch();
        ~Scratch();
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;

        struct Buffers;
        Buffers& Get() noexcept { return *m_Buffers; }

    private:
        std::unique_ptr<Buffers> m_Buffers;
    };
    static_assert(!std::is_copy_constructible_v<Scratch> && !std::is_move_constructible_v<Scratch> && !std::is_move_assignable_v<Scratch>);

    // Which loops do the work: SSE2 where the build has it (with the portable loops for the
    // few columns at a row's end), or the portable loops alone, which give the same bytes (the
    // reference the tests hold the fast loops to, and the path of a build without SSE2).
    enum class Kernels : uint8_t
    {
        Fastest,
        Portable,
    };

    // Draws Source into Picture. S_OK; E_POINTER for a null pointer; E_INVALIDARG, with nothing
    // written, for a frame layout that Feed::FrameBytes refuses, or a picture of no pixels,
    // larger than the maximum, or with a stride shorter than its row.
    HRESULT Draw(const Frame& Source, const Target& Picture, Scratch& Work, Kernels Use = Kernels::Fastest) noexcept;
}
