// The BGRA to YUV conversions. Integer arithmetic with 16 fraction bits; each loop walks its
// rows once and keeps to plain indexed loads and stores so that the compiler's vectoriser can
// take it (the benchmark reports the cost per frame).

#include "ColorConversion.h"

namespace
{
    constexpr int FractionBits = 16;

    struct Coefficients
    {
        // Luma from R, G, B; chroma (Cb, Cr) from R, G, B, all scaled by 2^16.
        int32_t YR, YG, YB;
        int32_t UR, UG, UB;
        int32_t VR, VG, VB;
    };

    constexpr int32_t Fixed(double Value)
    {
        return static_cast<int32_t>(Value * (1 << FractionBits) + (Value < 0 ? -0.5 : 0.5));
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

    constexpr int32_t LumaOffset = (16 << FractionBits) + (1 << (FractionBits - 1));

    inline uint8_t Luma(const Coefficients& C, const uint8_t* Pixel) noexcept
    {
        return static_cast<uint8_t>((C.YB * Pixel[0] + C.YG * Pixel[1] + C.YR * Pixel[2] + LumaOffset) >> FractionBits);
    }

    // Chroma from sums of 2^SumBits pixels' channels.
    template <int SumBits>
    inline uint8_t ChromaU(const Coefficients& C, int32_t B, int32_t G, int32_t R) noexcept
    {
        constexpr int Shift = FractionBits + SumBits;
        return static_cast<uint8_t>((C.UB * B + C.UG * G + C.UR * R + (128 << Shift) + (1 << (Shift - 1))) >> Shift);
    }

    template <int SumBits>
    inline uint8_t ChromaV(const Coefficients& C, int32_t B, int32_t G, int32_t R) noexcept
    {
        constexpr int Shift = FractionBits + SumBits;
        return static_cast<uint8_t>((C.VB * B + C.VG * G + C.VR * R + (128 << Shift) + (1 << (Shift - 1))) >> Shift);
    }
}

namespace ColorConversion
{
    void BgraToNv12(const BgraPicture& Picture, Matrix Matrix, uint8_t* Luma, ptrdiff_t LumaStride, uint8_t* Chroma, ptrdiff_t ChromaStride) noexcept
    {
        const Coefficients& C = Select(Matrix);
        for(uint32_t Row = 0; Row + 1 < Picture.Height; Row += 2)
        {
            const uint8_t* __restrict Top = Picture.Pixels + static_cast<ptrdiff_t>(Row) * Picture.Stride;
            const uint8_t* __restrict Bottom = Top + Picture.Stride;
            uint8_t* __restrict TopLuma = Luma + static_cast<ptrdiff_t>(Row) * LumaStride;
            uint8_t* __restrict BottomLuma = TopLuma + LumaStride;
            uint8_t* __restrict Pairs = Chroma + static_cast<ptrdiff_t>(Row / 2) * ChromaStride;
            for(uint32_t Column = 0; Column + 1 < Picture.Width; Column += 2)
            {
                const uint8_t* A = Top + Column * 4;
                const uint8_t* B = Bottom + Column * 4;
                TopLuma[Column] = ::Luma(C, A);
                TopLuma[Column + 1] = ::Luma(C, A + 4);
                BottomLuma[Column] = ::Luma(C, B);
                BottomLuma[Column + 1] = ::Luma(C, B + 4);
                const int32_t SumB = A[0] + A[4] + B[0] + B[4];
                const int32_t SumG = A[1] + A[5] + B[1] + B[5];
                const int32_t SumR = A[2] + A[6] + B[2] + B[6];
                Pairs[Column] = ChromaU<2>(C, SumB, SumG, SumR);
                Pairs[Column + 1] = ChromaV<2>(C, SumB, SumG, SumR);
            }
        }
    }

    void BgraToYuy2(const BgraPicture& Picture, Matrix Matrix, uint8_t* Packed, ptrdiff_t PackedStride) noexcept
    {
        const Coefficients& C = Select(Matrix);
        for(uint32_t Row = 0; Row < Picture.Height; ++Row)
        {
            const uint8_t* __restrict Source = Picture.Pixels + static_cast<ptrdiff_t>(Row) * Picture.Stride;
            uint8_t* __restrict Target = Packed + static_cast<ptrdiff_t>(Row) * PackedStride;
            for(uint32_t Column = 0; Column + 1 < Picture.Width; Column += 2)
            {
                const uint8_t* A = Source + Column * 4;
                const int32_t SumB = A[0] + A[4];
                const int32_t SumG = A[1] + A[5];
                const int32_t SumR = A[2] + A[6];
                uint8_t* Out = Target + Column * 2;
                Out[0] = ::Luma(C, A);
                Out[1] = ChromaU<1>(C, SumB, SumG, SumR);
                Out[2] = ::Luma(C, A + 4);
                Out[3] = ChromaV<1>(C, SumB, SumG, SumR);
            }
        }
    }
}
