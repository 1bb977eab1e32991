// The BGRA to YUV conversions: integer arithmetic with 15 fraction bits, so that every
// coefficient fits the 16-bit lanes of a multiply-add, in three variants that give the same bytes.
// The scalar reference is also what the vector variants run on the columns their vectors leave
// (the benchmark reports the cost per frame of each variant).

#include "VideoMediaSource/ColorConversion.h"

#include "Common/Compiler.h"

#if defined(VELMORA_X64)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace
{
    constexpr int FractionBits = 15;
    constexpr int NeighbourShift = FractionBits + 1;  // YUY2: chroma of a pixel pair
    constexpr int BlockShift = FractionBits + 2;      // NV12: chroma of a 2x2 block

    struct Coefficients
    {
        // Luma from R, G, B; chroma (Cb, Cr) from R, G, B, all scaled by 2^15.
        int16_t YR, YG, YB;
        int16_t UR, UG, UB;
        int16_t VR, VG, VB;
    };

    constexpr int16_t Fixed(double Value)
    {
        return static_cast<int16_t>(Value * (1 << FractionBits) + (Value < 0 ? -0.5 : 0.5));
    }

    // Limited range: luma spans 219 codes above 16, chroma 224 codes around 128.
    constexpr Coefficients Make(double Kr, double Kb)
    {
        const double Kg = 1.0 - Kr - Kb;
        const double YScale = 219.0 / 255.0;
        const double UScale = 224.0 / 255.0 / (2.0 * (1.0 - Kb));
        const double VScale = 224.0 / 255.0 / (2.0 * (1.0 - Kr));
        return Coefficients {
            Fixed(Kr * YScale),  Fixed(Kg * YScale),  Fixed(Kb * YScale),
            Fixed(-Kr * UScale), Fixed(-Kg * UScale), Fixed((1.0 - Kb) * UScale),
            Fixed((1.0 - Kr) * VScale), Fixed(-Kg * VScale), Fixed(-Kb * VScale),
        };
    }

    constexpr Coefficients Bt601 = Make(0.299, 0.114);
    constexpr Coefficients Bt709 = Make(0.2126, 0.0722);

    const Coefficients& Select(ColorConversion::Matrix Matrix) noexcept
    {
        return Matrix == ColorConversion::Matrix::Bt709 ? Bt709 : Bt601;
    }

    // The offsets with the rounding half of the last fraction bit.
    constexpr int32_t LumaOffset = (16 << FractionBits) + (1 << (FractionBits - 1));
    constexpr int32_t ChromaOffset(int Shift) { return (128 << Shift) + (1 << (Shift - 1)); }

    // What one variant does for one row pair (NV12) or one row (YUY2), all columns. For the
    // last row of an odd height, Bottom is Top and BottomLuma is TopLuma.
    using Nv12RowPair = void (*)(const Coefficients& C, const uint8_t* Top, const uint8_t* Bottom, uint8_t* TopLuma, uint8_t* BottomLuma,
                                 uint8_t* Chroma, uint32_t Width);
    using Yuy2Row = void (*)(const Coefficients& C, const uint8_t* Source, uint8_t* Packed, uint32_t Width);
}

// The scalar reference, pixel by pixel, from column From (even) to the end of the row; the last
// column of an odd width pairs with itself.
namespace
{
    uint8_t LumaOf(const Coefficients& C, const uint8_t* Pixel) noexcept
    {
        return static_cast<uint8_t>((C.YB * Pixel[0] + C.YG * Pixel[1] + C.YR * Pixel[2] + LumaOffset) >> FractionBits);
    }

    // Cb and Cr of the sums B, G, R of 2^(Shift - 15) pixels.
    void ChromaOf(const Coefficients& C, int32_t B, int32_t G, int32_t R, int Shift, uint8_t* Cb, uint8_t* Cr) noexcept
    {
        *Cb = static_cast<uint8_t>((C.UB * B + C.UG * G + C.UR * R + ChromaOffset(Shift)) >> Shift);
        *Cr = static_cast<uint8_t>((C.VB * B + C.VG * G + C.VR * R + ChromaOffset(Shift)) >> Shift);
    }

    void Nv12Columns(const Coefficients& C, const uint8_t* Top, const uint8_t* Bottom, uint8_t* TopLuma, uint8_t* BottomLuma, uint8_t* Chroma,
                     uint32_t From, uint32_t Width) noexcept
    {
        for(uint32_t X = From; X < Width; X += 2)
        {
            const uint32_t Right = X + 1 < Width ? X + 1 : X;
            const uint8_t *TopLeft = Top + 4 * X, *TopRight = Top + 4 * Right;
            const uint8_t *BottomLeft = Bottom + 4 * X, *BottomRight = Bottom + 4 * Right;
            TopLuma[X] = LumaOf(C, TopLeft);
            TopLuma[Right] = LumaOf(C, TopRight);
            BottomLuma[X] = LumaOf(C, BottomLeft);
            BottomLuma[Right] = LumaOf(C, BottomRight);
            int32_t Sums[3];
            for(int Channel = 0; Channel < 3; ++Channel)
                Sums[Channel] = TopLeft[Channel] + TopRight[Channel] + BottomLeft[Channel] + BottomRight[Channel];
            ChromaOf(C, Sums[0], Sums[1], Sums[2], BlockShift, Chroma + X, Chroma + X + 1);
        }
    }

    void Yuy2Columns(const Coefficients& C, const uint8_t* Source, uint8_t* Packed, uint32_t From, uint32_t Width) noexcept
    {
        for(uint32_t X = From; X < Width; X += 2)
        {
            const uint8_t *Left = Source + 4 * X, *Right = Source + 4 * (X + 1 < Width ? X + 1 : X);
            Packed[2 * X] = LumaOf(C, Left);
            Packed[2 * X + 2] = LumaOf(C, Right);
            ChromaOf(C, Left[0] + Right[0], Left[1] + Right[1], Left[2] + Right[2], NeighbourShift, Packed + 2 * X + 1, Packed + 2 * X + 3);
        }
    }

    void Nv12RowPairScalar(const Coefficients& C, const uint8_t* Top, const uint8_t* Bottom, uint8_t* TopLuma, uint8_t* BottomLuma, uint8_t* Chroma,
                           uint32_t Width)
    {
        Nv12Columns(C, Top, Bottom, TopLuma, BottomLuma, Chroma, 0, Width);
    }

    void Yuy2RowScalar(const Coefficients& C, const uint8_t* Source, uint8_t* Packed, uint32_t Width)
    {
        Yuy2Columns(C, Source, Packed, 0, Width);
    }
}

// The vector variants. A pixel is one 32-bit lane B G R X; as 16-bit lanes, masking keeps B and
// R (the "even" lanes) and a shift by 8 gives G and X (the "odd" lanes). One multiply-add of
// each with the coefficients of those channels (X's is 0) gives a pixel's weighted sum in its
// 32-bit lane: luma directly; chroma after the channel sums of a pair are spread to both of its
// lanes, one lane weighted for Cb, the other for Cr, which leaves the Cb Cr pairs in the order
// NV12 and YUY2 store them. Saturating packs bring the results (all within 0-255) to bytes.
#if defined(VELMORA_X64)
namespace
{
    constexpr int SwapNeighbours = _MM_SHUFFLE(2, 3, 0, 1);  // 32-bit lanes 1 0 3 2

    // The coefficients as multiply-add operands: per pixel (B, R) and (G, X) for luma, per pair
    // (B, R) and (G, X) weighted for Cb in the first lane and for Cr in the second.
    struct Operands
    {
        uint32_t LumaEven, LumaOdd;
        uint64_t ChromaEven, ChromaOdd;
    };

    Operands OperandsOf(const Coefficients& C) noexcept
    {
        const auto Pair = [](int16_t Low, int16_t High) { return static_cast<uint32_t>(static_cast<uint16_t>(Low)) | static_cast<uint32_t>(static_cast<uint16_t>(High)) << 16; };
        return Operands { Pair(C.YB, C.YR), Pair(C.YG, 0), Pair(C.UB, C.UR) | static_cast<uint64_t>(Pair(C.VB, C.VR)) << 32,
                          Pair(C.UG, 0) | static_cast<uint64_t>(Pair(C.VG, 0)) << 32 };
    }

    struct Sse2Constants
    {
        __m128i Mask, LumaEven, LumaOdd, LumaOffset, ChromaEven, ChromaOdd, ChromaOffset;
    };

    Sse2Constants Sse2ConstantsOf(const Coefficients& C, int ChromaShift) noexcept
    {
        const Operands Values = OperandsOf(C);
        return Sse2Constants { _mm_set1_epi32(0x00FF00FF),
                               _mm_set1_epi32(static_cast<int>(Values.LumaEven)),
                               _mm_set1_epi32(static_cast<int>(Values.LumaOdd)),
                               _mm_set1_epi32(LumaOffset),
                               _mm_set1_epi64x(static_cast<long long>(Values.ChromaEven)),
                               _mm_set1_epi64x(static_cast<long long>(Values.ChromaOdd)),
                               _mm_set1_epi32(ChromaOffset(ChromaShift)) };
    }

    __m128i Sse2Luma(const Sse2Constants& K, __m128i Even, __m128i Odd) noexcept
    {
        const __m128i Sum = _mm_add_epi32(_mm_madd_epi16(Even, K.LumaEven), _mm_madd_epi16(Odd, K.LumaOdd));
        return _mm_srai_epi32(_mm_add_epi32(Sum, K.LumaOffset), FractionBits);
    }

    // Cb Cr of the two pairs in Even and Odd, which hold the channel sums of each pixel.
    template <int Shift>
    __m128i Sse2Chroma(const Sse2Constants& K, __m128i Even, __m128i Odd) noexcept
    {
        Even = _mm_add_epi16(Even, _mm_shuffle_epi32(Even, SwapNeighbours));
        Odd = _mm_add_epi16(Odd, _mm_shuffle_epi32(Odd, SwapNeighbours));
        const __m128i Sum = _mm_add_epi32(_mm_madd_epi16(Even, K.ChromaEven), _mm_madd_epi16(Odd, K.ChromaOdd));
        return _mm_srai_epi32(_mm_add_epi32(Sum, K.ChromaOffset), Shift);
    }

    // 16 pixels of a row pair a step.
    void Nv12RowPairSse2(const Coefficients& C, const uint8_t* Top, const uint8_t* Bottom, uint8_t* TopLuma, uint8_t* BottomLuma, uint8_t* Chroma,
                         uint32_t Width)
    {
        const Sse2Constants K = Sse2ConstantsOf(C, BlockShift);
        uint32_t X = 0;
        for(; X + 16 <= Width; X += 16)
        {
            __m128i TopY[4], BottomY[4], CbCr[4];
            for(int Part = 0; Part < 4; ++Part)
            {
                const __m128i Upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Top + 4 * X) + Part);
                const __m128i Lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bottom + 4 * X) + Part);
                const __m128i UpperEven = _mm_and_si128(Upper, K.Mask), UpperOdd = _mm_srli_epi16(Upper, 8);
                const __m128i LowerEven = _mm_and_si128(Lower, K.Mask), LowerOdd = _mm_srli_epi16(Lower, 8);
                TopY[Part] = Sse2Luma(K, UpperEven, UpperOdd);
                BottomY[Part] = Sse2Luma(K, LowerEven, LowerOdd);
                CbCr[Part] = Sse2Chroma<BlockShift>(K, _mm_add_epi16(UpperEven, LowerEven), _mm_add_epi16(UpperOdd, LowerOdd));
            }
            const auto Pack = [](const __m128i* Four) { return _mm_packus_epi16(_mm_packs_epi32(Four[0], Four[1]), _mm_packs_epi32(Four[2], Four[3])); };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(TopLuma + X), Pack(TopY));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(BottomLuma + X), Pack(BottomY));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Chroma + X), Pack(CbCr));
        }
        Nv12Columns(C, Top, Bottom, TopLuma, BottomLuma, Chroma, X, Width);
    }

    // 8 pixels a step: each 4 give Y0..Y3 and (Cb Cr) of two pairs, interleaved as Y0 Cb Y1 Cr.
    void Yuy2RowSse2(const Coefficients& C, const uint8_t* Source, uint8_t* Packed, uint32_t Width)
    {
        const Sse2Constants K = Sse2ConstantsOf(C, NeighbourShift);
        uint32_t X = 0;
        for(; X + 8 <= Width; X += 8)
        {
            __m128i Words[2];
            for(int Part = 0; Part < 2; ++Part)
            {
                const __m128i Pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 4 * X) + Part);
                const __m128i Even = _mm_and_si128(Pixels, K.Mask), Odd = _mm_srli_epi16(Pixels, 8);
                const __m128i Y = Sse2Luma(K, Even, Odd), CbCr = Sse2Chroma<NeighbourShift>(K, Even, Odd);
                Words[Part] = _mm_packs_epi32(_mm_unpacklo_epi32(Y, CbCr), _mm_unpackhi_epi32(Y, CbCr));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Packed + 2 * X), _mm_packus_epi16(Words[0], Words[1]));
        }
        Yuy2Columns(C, Source, Packed, X, Width);
    }

    // AVX2: the same in two 128-bit lanes. The packs work within each lane, so the results come
    // out in lane order and are put back in pixel order by one permutation per store.
    struct Avx2Constants
    {
        __m256i Mask, LumaEven, LumaOdd, LumaOffset, ChromaEven, ChromaOdd, ChromaOffset, PackedOrder;
    };

    VELMORA_TARGET_AVX2 Avx2Constants Avx2ConstantsOf(const Coefficients& C, int ChromaShift) noexcept
    {
        const Operands Values = OperandsOf(C);
        return Avx2Constants { _mm256_set1_epi32(0x00FF00FF),
                               _mm256_set1_epi32(static_cast<int>(Values.LumaEven)),
                               _mm256_set1_epi32(static_cast<int>(Values.LumaOdd)),
                               _mm256_set1_epi32(LumaOffset),
                               _mm256_set1_epi64x(static_cast<long long>(Values.ChromaEven)),
                               _mm256_set1_epi64x(static_cast<long long>(Values.ChromaOdd)),
                               _mm256_set1_epi32(ChromaOffset(ChromaShift)),
                               // Four vectors of 32-bit results packed to bytes: lane 0 holds the
                               // first half of each, lane 1 the second.
                               _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7) };
    }

    VELMORA_TARGET_AVX2 inline __m256i Avx2Luma(const Avx2Constants& K, __m256i Even, __m256i Odd) noexcept
    {
        const __m256i Sum = _mm256_add_epi32(_mm256_madd_epi16(Even, K.LumaEven), _mm256_madd_epi16(Odd, K.LumaOdd));
        return _mm256_srai_epi32(_mm256_add_epi32(Sum, K.LumaOffset), FractionBits);
    }

    template <int Shift>
    VELMORA_TARGET_AVX2 inline __m256i Avx2Chroma(const Avx2Constants& K, __m256i Even, __m256i Odd) noexcept
    {
        Even = _mm256_add_epi16(Even, _mm256_shuffle_epi32(Even, SwapNeighbours));
        Odd = _mm256_add_epi16(Odd, _mm256_shuffle_epi32(Odd, SwapNeighbours));
        const __m256i Sum = _mm256_add_epi32(_mm256_madd_epi16(Even, K.ChromaEven), _mm256_madd_epi16(Odd, K.ChromaOdd));
        return _mm256_srai_epi32(_mm256_add_epi32(Sum, K.ChromaOffset), Shift);
    }

    VELMORA_TARGET_AVX2 inline __m256i Avx2Pack(const Avx2Constants& K, const __m256i* Four) noexcept
    {
        const __m256i Bytes = _mm256_packus_epi16(_mm256_packs_epi32(Four[0], Four[1]), _mm256_packs_epi32(Four[2], Four[3]));
        return _mm256_permutevar8x32_epi32(Bytes, K.PackedOrder);
    }

    // 32 pixels of a row pair a step.
    VELMORA_TARGET_AVX2 void Nv12RowPairAvx2(const Coefficients& C, const uint8_t* Top, const uint8_t* Bottom, uint8_t* TopLuma, uint8_t* BottomLuma,
                                             uint8_t* Chroma, uint32_t Width)
    {
        const Avx2Constants K = Avx2ConstantsOf(C, BlockShift);
        uint32_t X = 0;
        for(; X + 32 <= Width; X += 32)
        {
            __m256i TopY[4], BottomY[4], CbCr[4];
            for(int Part = 0; Part < 4; ++Part)
            {
                const __m256i Upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Top + 4 * X) + Part);
                const __m256i Lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Bottom + 4 * X) + Part);
                const __m256i UpperEven = _mm256_and_si256(Upper, K.Mask), UpperOdd = _mm256_srli_epi16(Upper, 8);
                const __m256i LowerEven = _mm256_and_si256(Lower, K.Mask), LowerOdd = _mm256_srli_epi16(Lower, 8);
                TopY[Part] = Avx2Luma(K, UpperEven, UpperOdd);
                BottomY[Part] = Avx2Luma(K, LowerEven, LowerOdd);
                CbCr[Part] = Avx2Chroma<BlockShift>(K, _mm256_add_epi16(UpperEven, LowerEven), _mm256_add_epi16(UpperOdd, LowerOdd));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(TopLuma + X), Avx2Pack(K, TopY));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(BottomLuma + X), Avx2Pack(K, BottomY));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(Chroma + X), Avx2Pack(K, CbCr));
        }
        // Not every compiler clears the upper halves on its own; code without AVX after a dirty
        // upper state runs slower on some processors.
        _mm256_zeroupper();
        Nv12Columns(C, Top, Bottom, TopLuma, BottomLuma, Chroma, X, Width);
    }

    // 16 pixels a step; each 8 give Y0 Cb Y1 Cr words in pixel order within their lanes.
    VELMORA_TARGET_AVX2 void Yuy2RowAvx2(const Coefficients& C, const uint8_t* Source, uint8_t* Packed, uint32_t Width)
    {
        const Avx2Constants K = Avx2ConstantsOf(C, NeighbourShift);
        uint32_t X = 0;
        for(; X + 16 <= Width; X += 16)
        {
            __m256i Words[2];
            for(int Part = 0; Part < 2; ++Part)
            {
                const __m256i Pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Source + 4 * X) + Part);
                const __m256i Even = _mm256_and_si256(Pixels, K.Mask), Odd = _mm256_srli_epi16(Pixels, 8);
                const __m256i Y = Avx2Luma(K, Even, Odd), CbCr = Avx2Chroma<NeighbourShift>(K, Even, Odd);
                Words[Part] = _mm256_packs_epi32(_mm256_unpacklo_epi32(Y, CbCr), _mm256_unpackhi_epi32(Y, CbCr));
            }
            // Lane 0 holds pixels 0-3 and 8-11, lane 1 pixels 4-7 and 12-15: 8-byte quarters 0 2 1 3.
            const __m256i Bytes = _mm256_packus_epi16(Words[0], Words[1]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(Packed + 2 * X), _mm256_permute4x64_epi64(Bytes, _MM_SHUFFLE(3, 1, 2, 0)));
        }
        _mm256_zeroupper();
        Yuy2Columns(C, Source, Packed, X, Width);
    }
}
#endif

namespace
{
    struct Kernels
    {
        Nv12RowPair Nv12 = nullptr;
        Yuy2Row Yuy2 = nullptr;
    };

    // What the processor offers and the operating system saves, read once.
    struct Support
    {
        bool Sse2 = false;
        bool Avx2 = false;
    };

    Support Detect() noexcept
    {
        Support Result;
#if defined(VELMORA_X64)
        const Compiler::CpuIdRegisters Features = Compiler::CpuId(1, 0);
        Result.Sse2 = (Features.Edx & (1u << 26)) != 0;
        const bool OsSavesRegisters = (Features.Ecx & (1u << 27)) != 0, Avx = (Features.Ecx & (1u << 28)) != 0;
        // The operating system must save the vector registers in full: XMM (bit 1) and YMM (bit 2).
        if(OsSavesRegisters && Avx && (Compiler::ExtendedControlRegister0() & 0x6) == 0x6 && Compiler::CpuId(0, 0).Eax >= 7)
            Result.Avx2 = (Compiler::CpuId(7, 0).Ebx & (1u << 5)) != 0;
#endif
        return Result;
    }

    const Support& Machine() noexcept
    {
        static const Support Value = Detect();
        return Value;
    }

    Kernels KernelsOf(ColorConversion::Variant Which) noexcept
    {
        switch(Which)
        {
#if defined(VELMORA_X64)
        case ColorConversion::Variant::Avx2:
            return { Nv12RowPairAvx2, Yuy2RowAvx2 };
        case ColorConversion::Variant::Sse2:
            return { Nv12RowPairSse2, Yuy2RowSse2 };
#endif
        default:
            return { Nv12RowPairScalar, Yuy2RowScalar };
        }
    }

    void Nv12Picture(Nv12RowPair Kernel, const ColorConversion::BgraPicture& Picture, const Coefficients& C, uint8_t* Luma, ptrdiff_t LumaStride,
                     uint8_t* Chroma, ptrdiff_t ChromaStride) noexcept
    {
        for(uint32_t Row = 0; Row < Picture.Height; Row += 2)
        {
            const bool Pair = Row + 1 < Picture.Height;  // the last row of an odd height pairs with itself
            const uint8_t* Top = Picture.Pixels + static_cast<ptrdiff_t>(Row) * Picture.Stride;
            uint8_t* TopLuma = Luma + static_cast<ptrdiff_t>(Row) * LumaStride;
            Kernel(C, Top, Pair ? Top + Picture.Stride : Top, TopLuma, Pair ? TopLuma + LumaStride : TopLuma,
                   Chroma + static_cast<ptrdiff_t>(Row / 2) * ChromaStride, Picture.Width);
        }
    }

    void Yuy2Picture(Yuy2Row Kernel, const ColorConversion::BgraPicture& Picture, const Coefficients& C, uint8_t* Packed, ptrdiff_t PackedStride) noexcept
    {
        for(uint32_t Row = 0; Row < Picture.Height; ++Row)
            Kernel(C, Picture.Pixels + static_cast<ptrdiff_t>(Row) * Picture.Stride, Packed + static_cast<ptrdiff_t>(Row) * PackedStride, Picture.Width);
    }
}

namespace ColorConversion
{
    const char* NameOf(Variant Which) noexcept
    {
        switch(Which)
        {
        case Variant::Scalar:
            return "scalar";
        case Variant::Sse2:
            return "SSE2";
        case Variant::Avx2:
            return "AVX2";
        }
        return "unknown";
    }

    bool IsSupported(Variant Which) noexcept
    {
        switch(Which)
        {
        case Variant::Scalar:
            return true;
        case Variant::Sse2:
            return Machine().Sse2;
        case Variant::Avx2:
            return Machine().Avx2;
        }
        return false;
    }

    Variant Chosen() noexcept
    {
        static const Variant Fastest = IsSupported(Variant::Avx2) ? Variant::Avx2 : IsSupported(Variant::Sse2) ? Variant::Sse2 : Variant::Scalar;
        return Fastest;
    }

    void BgraToNv12(const BgraPicture& Picture, Matrix Matrix, uint8_t* Luma, ptrdiff_t LumaStride, uint8_t* Chroma, ptrdiff_t ChromaStride) noexcept
    {
        Nv12Picture(KernelsOf(Chosen()).Nv12, Picture, Select(Matrix), Luma, LumaStride, Chroma, ChromaStride);
    }

    void BgraToYuy2(const BgraPicture& Picture, Matrix Matrix, uint8_t* Packed, ptrdiff_t PackedStride) noexcept
    {
        Yuy2Picture(KernelsOf(Chosen()).Yuy2, Picture, Select(Matrix), Packed, PackedStride);
    }

    bool BgraToNv12(Variant Which, const BgraPicture& Picture, Matrix Matrix, uint8_t* Luma, ptrdiff_t LumaStride, uint8_t* Chroma, ptrdiff_t ChromaStride) noexcept
    {
        if(!IsSupported(Which))
            return false;
        Nv12Picture(KernelsOf(Which).Nv12, Picture, Select(Matrix), Luma, LumaStride, Chroma, ChromaStride);
        return true;
    }

    bool BgraToYuy2(Variant Which, const BgraPicture& Picture, Matrix Matrix, uint8_t* Packed, ptrdiff_t PackedStride) noexcept
    {
        if(!IsSupported(Which))
            return false;
        Yuy2Picture(KernelsOf(Which).Yuy2, Picture, Select(Matrix), Packed, PackedStride);
        return true;
    }
}
