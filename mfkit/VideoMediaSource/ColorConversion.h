#pragma once

// Conversion of a drawn BGRA picture into the YUV layouts the camera offers: NV12 (a luma plane,
// then one plane of interleaved Cb Cr pairs at half width and half height) and YUY2 (Y0 Cb Y1 Cr
// per pixel pair). Limited range (luma 16-235, chroma 16-240) with the BT.601 or BT.709
// matrix. Chroma is the mean of the pixels it covers: centred between the two pixels of a pair
// and, for NV12, between the two rows of a row pair.
//
// Pure functions over caller-owned memory; strides are in bytes and may be negative (a bottom-up
// picture). Width and height must be even, which every offered size is; a row pair or column
// pair is never split. Exact to the matrix within one code value.

#include <cstddef>
#include <cstdint>

namespace ColorConversion
{
    enum class Matrix : uint8_t
    {
        Bt601,
        Bt709,
    };

    struct BgraPicture
    {
        const uint8_t* Pixels = nullptr;  // the top row's first pixel: B, G, R, X
        ptrdiff_t Stride = 0;
        uint32_t Width = 0;
        uint32_t Height = 0;
    };

    void BgraToNv12(const BgraPicture& Picture, Matrix Coefficients, uint8_t* Luma, ptrdiff_t LumaStride, uint8_t* Chroma, ptrdiff_t ChromaStride) noexcept;
    void BgraToYuy2(const BgraPicture& Picture, Matrix Coefficients, uint8_t* Packed, ptrdiff_t PackedStride) noexcept;
}
