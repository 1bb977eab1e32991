// The BGRA to YUV conversions. Integer arithmetic with 16 fraction bits (the benchmark reports
// the cost per frame).

#include "VideoMediaSource/ColorConversion.h"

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
}

// Row loops with size_t indices and restrict-qualified rows: in that form GCC and clang
// vectorise each of them (16-byte vectors with SSE2); a row stays in the cache between the loops
// over it, so the picture is still read once.
namespace
{
    void LumaRow(const Coefficients& C, const uint8_t* __restrict Source, uint8_t* __restrict Luma, size_t Width) noexcept
    {
        const int32_t YB = C.YB, YG = C.YG, YR = C.YR;
        for(size_t X = 0; X < Width; ++X)
            Luma[X] = static_cast<uint8_t>((YB * Source[4 * X] + YG * Source[4 * X + 1] + YR * Source[4 * X + 2] + LumaOffset) >> FractionBits);
    }

    // One Cb Cr pair per 2x2 block of the rows Top and Bottom.
    void ChromaRow(const Coefficients& C, const uint8_t* __restrict Top, const uint8_t* __restrict Bottom, uint8_t* __restrict Pairs, size_t PairCount) noexcept
    {
        const int32_t UB = C.UB, UG = C.UG, UR = C.UR, VB = C.VB, VG = C.VG, VR = C.VR;
        constexpr int Shift = FractionBits + 2;
        constexpr int32_t Offset = (128 << Shift) + (1 << (Shift - 1));
        for(size_t X = 0; X < PairCount; ++X)
        {
            const int32_t B = Top[8 * X] + Top[8 * X + 4] + Bottom[8 * X] + Bottom[8 * X + 4];
            const int32_t G = Top[8 * X + 1] + Top[8 * X + 5] + Bottom[8 * X + 1] + Bottom[8 * X + 5];
            const int32_t R = Top[8 * X + 2] + Top[8 * X + 6] + Bottom[8 * X + 2] + Bottom[8 * X + 6];
            Pairs[2 * X] = static_cast<uint8_t>((UB * B + UG * G + UR * R + Offset) >> Shift);
            Pairs[2 * X + 1] = static_cast<uint8_t>((VB * B + VG * G + VR * R + Offset) >> Shift);
        }
    }

    // Y0 Cb Y1 Cr per pixel pair of one row.
    void PackedRow(const Coefficients& C, const uint8_t* __restrict Source, uint8_t* __restrict Packed, size_t PairCount) noexcept
    {
        const int32_t YB = C.YB, YG = C.YG, YR = C.YR;
        const int32_t UB = C.UB, UG = C.UG, UR = C.UR, VB = C.VB, VG = C.VG, VR = C.VR;
        constexpr int Shift = FractionBits + 1;
        constexpr int32_t Offset = (128 << Shift) + (1 << (Shift - 1));
        for(size_t X = 0; X < PairCount; ++X)
        {
            const int32_t B0 = Source[8 * X], G0 = Source[8 * X + 1], R0 = Source[8 * X + 2];
            const int32_t B1 = Source[8 * X + 4], G1 = Source[8 * X + 5], R1 = Source[8 * X + 6];
            Packed[4 * X] = static_cast<uint8_t>((YB * B0 + YG * G0 + YR * R0 + LumaOffset) >> FractionBits);
            Packed[4 * X + 1] = static_cast<uint8_t>((UB * (B0 + B1) + UG * (G0 + G1) + UR * (R0 + R1) + Offset) >> Shift);
            Packed[4 * X + 2] = static_cast<uint8_t>((YB * B1 + YG * G1 + YR * R1 + LumaOffset) >> FractionBits);
            Packed[4 * X + 3] = static_cast<uint8_t>((VB * (B0 + B1) + VG * (G0 + G1) + VR * (R0 + R1) + Offset) >> Shift);
        }
    }
}

namespace ColorConversion
{
    void BgraToNv12(const BgraPicture& Picture, Matrix Matrix, uint8_t* Luma, ptrdiff_t LumaStride, uint8_t* Chroma, ptrdiff_t ChromaStride) noexcept
    {
        const Coefficients& C = Select(Matrix);
        for(uint32_t Row = 0; Row + 1 < Picture.Height; Row += 2)
        {
            const uint8_t* Top = Picture.Pixels + static_cast<ptrdiff_t>(Row) * Picture.Stride;
            const uint8_t* Bottom = Top + Picture.Stride;
            uint8_t* TopLuma = Luma + static_cast<ptrdiff_t>(Row) * LumaStride;
            LumaRow(C, Top, TopLuma, Picture.Width);
            LumaRow(C, Bottom, TopLuma + LumaStride, Picture.Width);
            ChromaRow(C, Top, Bottom, Chroma + static_cast<ptrdiff_t>(Row / 2) * ChromaStride, Picture.Width / 2);
        }
    }

    void BgraToYuy2(const BgraPicture& Picture, Matrix Matrix, uint8_t* Packed, ptrdiff_t PackedStride) noexcept
    {
        const Coefficients& C = Select(Matrix);
        for(uint32_t Row = 0; Row < Picture.Height; ++Row)
            PackedRow(C, Picture.Pixels + static_cast<ptrdiff_t>(Row) * Picture.Stride, Packed + static_cast<ptrdiff_t>(Row) * PackedStride, Picture.Width / 2);
    }
}
