#pragma once

// Conversion of a drawn BGRA picture into the YUV layouts the camera offers: NV12 (a luma plane,
// then one plane of interleaved Cb Cr pairs at half width and half height) and YUY2 (Y0 Cb Y1 Cr
// per pixel pair). Limited range (luma 16-235, chroma 16-240) with the BT.601 or BT.709
// matrix. Chroma is the mean of the pixels it covers: centred between the two pixels of a pair
// and, for NV12, between the two rows of a row pair.
//
// Pure functions over caller-owned memory; strides are in bytes and may be negative (a bottom-up
// picture). Every offered size is even; an odd width or height is converted as if the last
// column or row were repeated once more: the last chroma pair of a row (and, for NV12, the last
// chroma row) then covers that column or row alone, and a YUY2 row ends with a whole pair whose
// second luma repeats the first. A chroma row (NV12) and a YUY2 row therefore hold
// (Width + 1) / 2 pairs, and the chroma plane (Height + 1) / 2 rows. Exact to the matrix within
// one code value.
//
// The conversion runs in one of several variants of the same integer arithmetic, which give the
// same bytes: the scalar reference, SSE2 (the x64 baseline) and AVX2 (where the processor and the
// operating system support it, read once from CPUID and XGETBV). The functions without a variant
// use the fastest one this machine supports.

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

    enum class Variant : uint8_t
    {
        Scalar,
        Sse2,
        Avx2,
    };
    inline constexpr Variant Variants[] { Variant::Scalar, Variant::Sse2, Variant::Avx2 };

    const char* NameOf(Variant Which) noexcept;
    // Whether this machine runs the variant (the scalar reference runs everywhere).
    bool IsSupported(Variant Which) noexcept;
    // The fastest supported variant, which the functions without a variant use.
    Variant Chosen() noexcept;

    void BgraToNv12(const BgraPicture& Picture, Matrix Coefficients, uint8_t* Luma, ptrdiff_t LumaStride, uint8_t* Chroma, ptrdiff_t ChromaStride) noexcept;
    void BgraToYuy2(const BgraPicture& Picture, Matrix Coefficients, uint8_t* Packed, ptrdiff_t PackedStride) noexcept;

    // The same in the given variant; false, with nothing written, where this machine lacks it.
    bool BgraToNv12(Variant Which, const BgraPicture& Picture, Matrix Coefficients, uint8_t* Luma, ptrdiff_t LumaStride, uint8_t* Chroma,
                    ptrdiff_t ChromaStride) noexcept;
    bool BgraToYuy2(Variant Which, const BgraPicture& Picture, Matrix Coefficients, uint8_t* Packed, ptrdiff_t PackedStride) noexcept;
}
