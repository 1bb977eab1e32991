// The feed frame's drawing into the camera's picture. Bilinear resampling is separable: for
// each picture row the two source rows it lies between are blended (a contiguous loop over the
// source row, skipped when the row falls on a source row), then each picture column takes its
// two neighbouring samples of that blended row from a column table made once per frame. YUV
// frames are resampled per plane (luma, and chroma at its own resolution) into a luma row and an
// interleaved chroma row of the picture's width, which one loop converts to BGRA.
//
// The contiguous loops (blend, copy, bars) are written so that the compilers vectorise them. The
// table lookups and the conversion have SSE2 forms (eight columns a step, the lookups with the
// multiply-add of 16-bit pairs) beside portable loops that compute the same bytes: the SSE2 form
// leaves a row's last few columns to the portable loop, and the tests hold the two to each other.
//
// Weights are in 1/256 of a sample, kept in pairs (first sample's weight in the low 16 bits,
// second's in the high) as SSE2's multiply-add takes them; every blend is exact in 16-bit
// arithmetic. A sample position is rounded to the nearest 1/256.

#include "Feed/FeedPicture.h"

#include "Common/Compiler.h"

#include <algorithm>
#include <cstring>

#if VELMORA_SSE2
#include <emmintrin.h>
#endif

namespace FeedPicture
{
    // Rows and tables for the largest frame and picture.
    struct Scratch::Buffers
    {
        static constexpr size_t RowBytes = static_cast<size_t>(Feed::MaximumWidth) * 4;
        uint8_t First[RowBytes];   // a blended row: luma, BGRA or packed YUY2
        uint8_t Second[RowBytes];  // a blended NV12 chroma row
        uint8_t Luma[MaximumTargetWidth];
        uint8_t Chroma[2 * MaximumTargetWidth];  // Cb Cr per picture column
        // For each picture column: the byte offset of its first sample in a row and the weight pair.
        uint32_t LumaOffset[MaximumTargetWidth];
        uint32_t LumaWeights[MaximumTargetWidth];
        uint32_t ChromaOffset[MaximumTargetWidth];
        uint32_t ChromaWeights[MaximumTargetWidth];
    };

    Scratch::Scratch() : m_Buffers(std::make_unique<Buffers>()) {}
    Scratch::~Scratch() = default;
}

namespace
{
    using FeedPicture::Scratch;

    constexpr uint32_t WeightOne = 256;
    constexpr uint32_t Opaque = 0xFF000000u;

    // Picture sample Index of Count, as a position among Samples source samples covering the same
    // extent (sample centres at half-sample offsets on both sides): the first of the two
    // samples it lies between and the weight of the second (0 to 256). Positions beyond the
    // outer sample centres take that sample. The second sample exists whenever Samples > 1
    // (First is at most Samples - 2, with weight 256 for the last sample); with one sample the
    // weight is 0.
    struct Tap
    {
        uint32_t First = 0;
        uint32_t Weight = 0;
    };
    Tap Map(uint32_t Index, uint32_t Count, uint32_t Samples) noexcept
    {
        if(Samples < 2)
            return {};
        // ((Index + 1/2) x Samples / Count - 1/2) x 256, rounded to the nearest.
        const int64_t Numerator = (static_cast<int64_t>(2 * Index + 1) * Samples - Count) * WeightOne;
        const int64_t Last = static_cast<int64_t>(Samples - 1) * WeightOne;
        const int64_t Position = Numerator <= 0 ? 0 : std::min<int64_t>((Numerator + Count) / (2 * static_cast<int64_t>(Count)), Last);
        const uint32_t First = std::min(static_cast<uint32_t>(Position / WeightOne), Samples - 2);
        return { First, static_cast<uint32_t>(Position - static_cast<int64_t>(First) * WeightOne) };
    }

    // The column table of one plane: Samples samples ElementBytes apart in a row, for Count
    // picture columns.
    void MakeColumns(uint32_t Count, uint32_t Samples, uint32_t ElementBytes, uint32_t* __restrict Offset, uint32_t* __restrict Weights) noexcept
    {
        for(uint32_t Column = 0; Column < Count; ++Column)
        {
            const Tap Position = Map(Column, Count, Samples);
            Offset[Column] = Position.First * ElementBytes;
            Weights[Column] = (WeightOne - Position.Weight) | Position.Weight << 16;
        }
    }

    // Blend of two rows, Weight (1 to 255) of Bottom.
    void BlendRows(const uint8_t* __restrict Top, const uint8_t* __restrict Bottom, uint32_t Weight, uint8_t* __restrict Out, size_t Count) noexcept
    {
        const auto BottomWeight = static_cast<uint16_t>(Weight);
        const auto TopWeight = static_cast<uint16_t>(WeightOne - Weight);
        for(size_t X = 0; X < Count; ++X)
            Out[X] = static_cast<uint8_t>(static_cast<uint16_t>(Top[X] * TopWeight + Bottom[X] * BottomWeight + 128) >> 8);
    }

    // Picture row Row of Count as a row of the plane at Plane (Samples rows, Stride apart,
    // RowBytes each): a source row itself where it falls on one, else the blend of the two it
    // lies between, written to Blended.
    const uint8_t* PlaneRow(const uint8_t* Plane, size_t Stride, uint32_t Samples, size_t RowBytes, uint32_t Row, uint32_t Count, uint8_t* Blended) noexcept
    {
        const Tap Position = Map(Row, Count, Samples);
        const uint8_t* Top = Plane + Position.First * Stride;
        if(Position.Weight == 0)
            return Top;
        if(Position.Weight == WeightOne)
            return Top + Stride;
        BlendRows(Top, Top + Stride, Position.Weight, Blended, RowBytes);
        return Blended;
    }

    inline uint8_t Weighted(uint32_t First, uint32_t Second, uint32_t Weights) noexcept
    {
        return static_cast<uint8_t>((First * (Weights & 0xFFFF) + Second * (Weights >> 16) + 128) >> 8);
    }

    // The portable lookups, for columns From to Count. Next is the distance from a column's
    // first sample to its second (0 for a plane of one sample a row).

    void ResampleLuma(const uint8_t* __restrict Row, size_t Next, const uint32_t* __restrict Offset, const uint32_t* __restrict Weights, uint8_t* __restrict Out,
                      size_t From, size_t Count) noexcept
    {
        for(size_t X = From; X < Count; ++X)
        {
            const uint8_t* Sample = Row + Offset[X];
            Out[X] = Weighted(Sample[0], Sample[Next], Weights[X]);
        }
    }

    // Cb at a column's offset and Cr Gap bytes after it, to Cb Cr pairs.
    void ResampleChroma(const uint8_t* __restrict Row, size_t Gap, size_t Next, const uint32_t* __restrict Offset, const uint32_t* __restrict Weights,
                        uint8_t* __restrict Out, size_t From, size_t Count) noexcept
    {
        for(size_t X = From; X < Count; ++X)
        {
            const uint8_t* Sample = Row + Offset[X];
            Out[2 * X] = Weighted(Sample[0], Sample[Next], Weights[X]);
            Out[2 * X + 1] = Weighted(Sample[Gap], Sample[Gap + Next], Weights[X]);
        }
    }

    // BGRA pixels, opaque.
    void ResampleBgra(const uint8_t* __restrict Row, size_t Next, const uint32_t* __restrict Offset, const uint32_t* __restrict Weights, uint8_t* __restrict Out,
                      size_t From, size_t Count) noexcept
    {
        for(size_t X = From; X < Count; ++X)
        {
            const uint8_t* Sample = Row + Offset[X];
            for(size_t Channel = 0; Channel < 3; ++Channel)
                Out[4 * X + Channel] = Weighted(Sample[Channel], Sample[Next + Channel], Weights[X]);
            Out[4 * X + 3] = 0xFF;
        }
    }

    // A BGRA row copied, opaque; rows may be at any byte offset.
    void CopyOpaque(const uint8_t* __restrict Row, uint8_t* __restrict Out, size_t Count) noexcept
    {
        for(size_t X = 0; X < Count; ++X)
        {
            uint32_t Pixel;
            std::memcpy(&Pixel, Row + 4 * X, 4);
            Pixel |= Opaque;
            std::memcpy(Out + 4 * X, &Pixel, 4);
        }
    }

    void FillBlack(uint8_t* __restrict Out, size_t Count) noexcept
    {
        for(size_t X = 0; X < Count; ++X)
            std::memcpy(Out + 4 * X, &Opaque, 4);
    }

    // Limited-range Y'CbCr to RGB: R = L + RCr (Cr - 128), G = L - GCb (Cb - 128) - GCr (Cr - 128),
    // B = L + BCb (Cb - 128), L = LumaScale (Y - 16), the inverse of ColorConversion's matrices
    // (the same luma weights Kr and Kb). In 16-bit lanes, as SSE2's high-half multiply takes
    // them: luma scaled by 2^7 times a coefficient of 14 fraction bits, chroma by 2^8 times
    // coefficients of 13, each product's high half a value of 5 fraction bits (its sums stay
    // within 17,200 in size); their sum is rounded and clamped. Each product is at most 1/32
    // below its exact value, so a result is within 0.6 of the exact inverse before clamping.
    struct Inverse
    {
        int16_t LumaScale, RCr, GCb, GCr, BCb;
    };
    constexpr int16_t Fixed(double Value, int Bits) { return static_cast<int16_t>(Value * (1 << Bits) + 0.5); }
    constexpr Inverse Make(double Kr, double Kb)
    {
        const double Kg = 1.0 - Kr - Kb;
        const double Red = 2.0 * (1.0 - Kr) * 255.0 / 224.0, Blue = 2.0 * (1.0 - Kb) * 255.0 / 224.0;
        return Inverse { Fixed(255.0 / 219.0, 14), Fixed(Red, 13), Fixed(Kb * Blue / Kg, 13), Fixed(Kr * Red / Kg, 13), Fixed(Blue, 13) };
    }
    constexpr Inverse Bt601 = Make(0.299, 0.114);
    constexpr Inverse Bt709 = Make(0.2126, 0.0722);
    constexpr int ResultFractionBits = 5;

    const Inverse& InverseFor(uint32_t FrameHeight) noexcept
    {
        return FeedPicture::MatrixFor(FrameHeight) == ColorConversion::Matrix::Bt709 ? Bt709 : Bt601;
    }

    // What SSE2's _mm_mulhi_epi16 computes in one lane.
    inline int32_t MultiplyHigh(int32_t A, int16_t B) noexcept { return (A * B) >> 16; }
    inline uint32_t Clamp(int32_t Value) noexcept
    {
        return static_cast<uint32_t>(std::clamp((Value + (1 << (ResultFractionBits - 1))) >> ResultFractionBits, 0, 255));
    }

    // Luma and Cb Cr pairs of columns From to Count to BGRA pixels.
    void ConvertRow(const Inverse& C, const uint8_t* __restrict Luma, const uint8_t* __restrict Chroma, uint8_t* __restrict Out, size_t From, size_t Count) noexcept
    {
        for(size_t X = From; X < Count; ++X)
        {
            const int32_t L = MultiplyHigh((Luma[X] - 16) * 128, C.LumaScale);
            const int32_t U = (Chroma[2 * X] - 128) * 256, V = (Chroma[2 * X + 1] - 128) * 256;
            const uint32_t Pixel = Clamp(L + MultiplyHigh(U, C.BCb)) | Clamp(L - MultiplyHigh(U, C.GCb) - MultiplyHigh(V, C.GCr)) << 8 |
                                   Clamp(L + MultiplyHigh(V, C.RCr)) << 16 | Opaque;
            std::memcpy(Out + 4 * X, &Pixel, 4);
        }
    }

#if VELMORA_SSE2
    // The SSE2 forms. Each returns the first column it left to the portable loop.

    inline __m128i Load32(const uint8_t* At) noexcept
    {
        int32_t Value;
        std::memcpy(&Value, At, 4);
        return _mm_cvtsi32_si128(Value);
    }
    inline __m128i Load64(const uint8_t* At) noexcept { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At)); }
    inline __m128i Load128(const void* At) noexcept { return _mm_loadu_si128(static_cast<const __m128i*>(At)); }
    inline uint16_t Load16(const uint8_t* At) noexcept
    {
        uint16_t Value;
        std::memcpy(&Value, At, 2);
        return Value;
    }

    // Sums of weighted pairs (32-bit lanes) rounded to whole samples.
    inline __m128i Round(__m128i Sums) noexcept { return _mm_srai_epi32(_mm_add_epi32(Sums, _mm_set1_epi32(128)), 8); }

    // Luma of NV12 (Spacing 1: the two samples side by side) or YUY2 (Spacing 2: every second byte).
    template <size_t Spacing>
    size_t ResampleLumaSse2(const uint8_t* __restrict Row, const uint32_t* __restrict Offset, const uint32_t* __restrict Weights, uint8_t* __restrict Out,
                            size_t Count) noexcept
    {
        size_t X = 0;
        for(; X + 8 <= Count; X += 8)
        {
            __m128i Sums[2];
            for(size_t Half = 0; Half < 2; ++Half)
            {
                const size_t At = X + 4 * Half;
                __m128i Pairs;
                if constexpr(Spacing == 1)
                {
                    // Both samples in one 16-bit load; bytes to 16-bit lanes.
                    __m128i Words = _mm_setzero_si128();
                    Words = _mm_insert_epi16(Words, Load16(Row + Offset[At]), 0);
                    Words = _mm_insert_epi16(Words, Load16(Row + Offset[At + 1]), 1);
                    Words = _mm_insert_epi16(Words, Load16(Row + Offset[At + 2]), 2);
                    Words = _mm_insert_epi16(Words, Load16(Row + Offset[At + 3]), 3);
                    Pairs = _mm_unpacklo_epi8(Words, _mm_setzero_si128());
                }
                else
                {
                    // Y0 Cb Y1 Cr: the low byte of each 16-bit lane is a sample.
                    const __m128i Low = _mm_unpacklo_epi32(Load32(Row + Offset[At]), Load32(Row + Offset[At + 1]));
                    const __m128i High = _mm_unpacklo_epi32(Load32(Row + Offset[At + 2]), Load32(Row + Offset[At + 3]));
                    Pairs = _mm_and_si128(_mm_unpacklo_epi64(Low, High), _mm_set1_epi16(0xFF));
                }
                Sums[Half] = Round(_mm_madd_epi16(Pairs, Load128(Weights + At)));
            }
            const __m128i Words = _mm_packs_epi32(Sums[0], Sums[1]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + X), _mm_packus_epi16(Words, Words));
        }
        return X;
    }

    // Chroma of NV12 (Cb Cr pairs side by side) or YUY2 (Y0 Cb Y1 Cr), to Cb Cr pairs: for each
    // column the lanes Cb, Cb', Cr, Cr' of its two samples.
    template <bool Packed>
    size_t ResampleChromaSse2(const uint8_t* __restrict Row, const uint32_t* __restrict Offset, const uint32_t* __restrict Weights, uint8_t* __restrict Out,
                              size_t Count) noexcept
    {
        size_t X = 0;
        for(; X + 8 <= Count; X += 8)
        {
            __m128i Sums[4];
            for(size_t Quarter = 0; Quarter < 4; ++Quarter)
            {
                const size_t At = X + 2 * Quarter;
                __m128i Words;
                if constexpr(!Packed)
                    Words = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load32(Row + Offset[At]), Load32(Row + Offset[At + 1])), _mm_setzero_si128());  // Cb Cr Cb' Cr'
                else
                    Words = _mm_srli_epi16(_mm_unpacklo_epi64(Load64(Row + Offset[At]), Load64(Row + Offset[At + 1])), 8);  // Cb Cr Cb' Cr'
                const __m128i Pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(Words, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
                const __m128i Weight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Weights + At));
                Sums[Quarter] = Round(_mm_madd_epi16(Pairs, _mm_unpacklo_epi32(Weight, Weight)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * X), _mm_packus_epi16(_mm_packs_epi32(Sums[0], Sums[1]), _mm_packs_epi32(Sums[2], Sums[3])));
        }
        return X;
    }

    // BGRA: the two pixels of a column in one 8-byte load, as the lanes B B' G G' R R' A A'.
    size_t ResampleBgraSse2(const uint8_t* __restrict Row, const uint32_t* __restrict Offset, const uint32_t* __restrict Weights, uint8_t* __restrict Out,
                            size_t Count) noexcept
    {
        const __m128i Alpha = _mm_set1_epi32(static_cast<int>(Opaque));
        size_t X = 0;
        for(; X + 4 <= Count; X += 4)
        {
            const __m128i Weight = Load128(Weights + X);
            const auto Pixel = [&](size_t Column, __m128i Pair) noexcept {
                const __m128i Words = _mm_unpacklo_epi8(Load64(Row + Offset[X + Column]), _mm_setzero_si128());
                return Round(_mm_madd_epi16(_mm_unpacklo_epi16(Words, _mm_srli_si128(Words, 8)), Pair));
            };
            const __m128i First = _mm_packs_epi32(Pixel(0, _mm_shuffle_epi32(Weight, 0x00)), Pixel(1, _mm_shuffle_epi32(Weight, 0x55)));
            const __m128i Second = _mm_packs_epi32(Pixel(2, _mm_shuffle_epi32(Weight, 0xAA)), Pixel(3, _mm_shuffle_epi32(Weight, 0xFF)));
            const __m128i Bytes = _mm_packus_epi16(First, Second);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 4 * X), _mm_or_si128(Bytes, Alpha));
        }
        return X;
    }

    size_t ConvertRowSse2(const Inverse& C, const uint8_t* __restrict Luma, const uint8_t* __restrict Chroma, uint8_t* __restrict Out, size_t Count) noexcept
    {
        const __m128i Zero = _mm_setzero_si128();
        const __m128i LumaOffset = _mm_set1_epi16(16), ChromaOffset = _mm_set1_epi16(128), Half = _mm_set1_epi16(1 << (ResultFractionBits - 1));
        const __m128i LumaScale = _mm_set1_epi16(C.LumaScale), RCr = _mm_set1_epi16(C.RCr), GCb = _mm_set1_epi16(C.GCb), GCr = _mm_set1_epi16(C.GCr),
                      BCb = _mm_set1_epi16(C.BCb);
        const __m128i Alpha = _mm_set1_epi8(static_cast<char>(0xFF));
        size_t X = 0;
        for(; X + 8 <= Count; X += 8)
        {
            const __m128i Y = _mm_unpacklo_epi8(Load64(Luma + X), Zero);
            const __m128i Pairs = Load128(Chroma + 2 * X);
            const __m128i U = _mm_slli_epi16(_mm_sub_epi16(_mm_and_si128(Pairs, _mm_set1_epi16(0xFF)), ChromaOffset), 8);
            const __m128i V = _mm_slli_epi16(_mm_sub_epi16(_mm_srli_epi16(Pairs, 8), ChromaOffset), 8);
            const __m128i L = _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(Y, LumaOffset), 7), LumaScale), Half);
            const __m128i B = _mm_srai_epi16(_mm_add_epi16(L, _mm_mulhi_epi16(U, BCb)), ResultFractionBits);
            const __m128i G = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(L, _mm_mulhi_epi16(U, GCb)), _mm_mulhi_epi16(V, GCr)), ResultFractionBits);
            const __m128i R = _mm_srai_epi16(_mm_add_epi16(L, _mm_mulhi_epi16(V, RCr)), ResultFractionBits);
            // The saturating packs clamp to 0-255; then B G R A for each pixel.
            const __m128i BlueGreen = _mm_unpacklo_epi8(_mm_packus_epi16(B, B), _mm_packus_epi16(G, G));
            const __m128i RedAlpha = _mm_unpacklo_epi8(_mm_packus_epi16(R, R), Alpha);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 4 * X), _mm_unpacklo_epi16(BlueGreen, RedAlpha));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 4 * X + 16), _mm_unpackhi_epi16(BlueGreen, RedAlpha));
        }
        return X;
    }
    constexpr bool HaveSse2 = true;
#else
    constexpr bool HaveSse2 = false;
#endif

    // One drawing's frame, picture, area and loops.
    struct Drawing
    {
        const FeedPicture::Frame& Source;
        const FeedPicture::Target& Picture;
        FeedPicture::Placement Area;
        bool Fast;  // the SSE2 forms

        // The picture's row Index of the frame's area, from the area's first column.
        uint8_t* AreaRow(uint32_t Index) const noexcept
        {
            return Picture.Pixels + static_cast<ptrdiff_t>(Area.Y + Index) * Picture.Stride + static_cast<ptrdiff_t>(Area.X) * 4;
        }

        void Convert(const uint8_t* Luma, const uint8_t* Chroma, uint32_t Index) const noexcept
        {
            const Inverse& C = InverseFor(Source.Height);
            uint8_t* Out = AreaRow(Index);
            size_t From = 0;
#if VELMORA_SSE2
            if(Fast)
                From = ConvertRowSse2(C, Luma, Chroma, Out, Area.Width);
#endif
            ConvertRow(C, Luma, Chroma, Out, From, Area.Width);
        }
    };

    void DrawBgra(const Drawing& At, Scratch::Buffers& Work) noexcept
    {
        const FeedPicture::Frame& Source = At.Source;
        const uint32_t Width = At.Area.Width, Height = At.Area.Height;
        if(Width == Source.Width && Height == Source.Height)
        {
            for(uint32_t Index = 0; Index < Height; ++Index)
                CopyOpaque(Source.Pixels + static_cast<size_t>(Index) * Source.Stride, At.AreaRow(Index), Width);
            return;
        }
        MakeColumns(Width, Source.Width, 4, Work.LumaOffset, Work.LumaWeights);
        const size_t Next = Source.Width > 1 ? 4 : 0;
        for(uint32_t Index = 0; Index < Height; ++Index)
        {
            const uint8_t* Line = PlaneRow(Source.Pixels, Source.Stride, Source.Height, static_cast<size_t>(Source.Width) * 4, Index, Height, Work.First);
            uint8_t* Out = At.AreaRow(Index);
            if(Width == Source.Width)
            {
                CopyOpaque(Line, Out, Width);
                continue;
            }
            size_t From = 0;
#if VELMORA_SSE2
            if(At.Fast && Next != 0)
                From = ResampleBgraSse2(Line, Work.LumaOffset, Work.LumaWeights, Out, Width);
#endif
            ResampleBgra(Line, Next, Work.LumaOffset, Work.LumaWeights, Out, From, Width);
        }
    }

    void DrawNv12(const Drawing& At, Scratch::Buffers& Work) noexcept
    {
        const FeedPicture::Frame& Source = At.Source;
        const uint32_t Width = At.Area.Width, Height = At.Area.Height;
        const uint32_t ChromaWidth = Source.Width / 2, ChromaHeight = Source.Height / 2;
        const uint8_t* ChromaPlane = Source.Pixels + static_cast<size_t>(Source.Height) * Source.Stride;
        const bool SameWidth = Width == Source.Width;
        if(!SameWidth)
            MakeColumns(Width, Source.Width, 1, Work.LumaOffset, Work.LumaWeights);
        MakeColumns(Width, ChromaWidth, 2, Work.ChromaOffset, Work.ChromaWeights);
        const size_t ChromaNext = ChromaWidth > 1 ? 2 : 0;
        for(uint32_t Index = 0; Index < Height; ++Index)
        {
            const uint8_t* Luma = PlaneRow(Source.Pixels, Source.Stride, Source.Height, Source.Width, Index, Height, Work.First);
            if(!SameWidth)
            {
                size_t From = 0;
#if VELMORA_SSE2
                if(At.Fast)
                    From = ResampleLumaSse2<1>(Luma, Work.LumaOffset, Work.LumaWeights, Work.Luma, Width);
#endif
                ResampleLuma(Luma, 1, Work.LumaOffset, Work.LumaWeights, Work.Luma, From, Width);
                Luma = Work.Luma;
            }
            // A chroma row holds ChromaWidth pairs: as many bytes as a luma row.
            const uint8_t* Chroma = PlaneRow(ChromaPlane, Source.Stride, ChromaHeight, Source.Width, Index, Height, Work.Second);
            size_t From = 0;
#if VELMORA_SSE2
            if(At.Fast && ChromaNext != 0)
                From = ResampleChromaSse2<false>(Chroma, Work.ChromaOffset, Work.ChromaWeights, Work.Chroma, Width);
#endif
            ResampleChroma(Chroma, 1, ChromaNext, Work.ChromaOffset, Work.ChromaWeights, Work.Chroma, From, Width);
            At.Convert(Luma, Work.Chroma, Index);
        }
    }

    void DrawYuy2(const Drawing& At, Scratch::Buffers& Work) noexcept
    {
        const FeedPicture::Frame& Source = At.Source;
        const uint32_t Width = At.Area.Width, Height = At.Area.Height;
        const uint32_t PairCount = Source.Width / 2;
        MakeColumns(Width, Source.Width, 2, Work.LumaOffset, Work.LumaWeights);
        MakeColumns(Width, PairCount, 4, Work.ChromaOffset, Work.ChromaWeights);
        const size_t ChromaNext = PairCount > 1 ? 4 : 0;
        for(uint32_t Index = 0; Index < Height; ++Index)
        {
            // Y0 Cb Y1 Cr: luma every second byte, Cb at 1 and Cr at 3 of each four.
            const uint8_t* Packed = PlaneRow(Source.Pixels, Source.Stride, Source.Height, static_cast<size_t>(Source.Width) * 2, Index, Height, Work.First);
            size_t LumaFrom = 0, ChromaFrom = 0;
#if VELMORA_SSE2
            if(At.Fast)
            {
                LumaFrom = ResampleLumaSse2<2>(Packed, Work.LumaOffset, Work.LumaWeights, Work.Luma, Width);
                if(ChromaNext != 0)
                    ChromaFrom = ResampleChromaSse2<true>(Packed, Work.ChromaOffset, Work.ChromaWeights, Work.Chroma, Width);
            }
#endif
            ResampleLuma(Packed, 2, Work.LumaOffset, Work.LumaWeights, Work.Luma, LumaFrom, Width);
            ResampleChroma(Packed + 1, 2, ChromaNext, Work.ChromaOffset, Work.ChromaWeights, Work.Chroma, ChromaFrom, Width);
            At.Convert(Work.Luma, Work.Chroma, Index);
        }
    }
}

namespace FeedPicture
{
    Placement Place(uint32_t FrameWidth, uint32_t FrameHeight, uint32_t TargetWidth, uint32_t TargetHeight) noexcept
    {
        const uint64_t Fw = FrameWidth, Fh = FrameHeight, Tw = TargetWidth, Th = TargetHeight;
        Placement Area;
        if(Fw * Th <= Tw * Fh)
        {
            // As tall as the picture (bars left and right, if any).
            Area.Height = TargetHeight;
            Area.Width = static_cast<uint32_t>(std::clamp<uint64_t>((2 * Fw * Th + Fh) / (2 * Fh), 1, Tw));
        }
        else
        {
            Area.Width = TargetWidth;
            Area.Height = static_cast<uint32_t>(std::clamp<uint64_t>((2 * Fh * Tw + Fw) / (2 * Fw), 1, Th));
        }
        Area.X = (TargetWidth - Area.Width) / 2;
        Area.Y = (TargetHeight - Area.Height) / 2;
        return Area;
    }

    ColorConversion::Matrix MatrixFor(uint32_t FrameHeight) noexcept
    {
        return FrameHeight >= 720 ? ColorConversion::Matrix::Bt709 : ColorConversion::Matrix::Bt601;
    }

    HRESULT Draw(const Frame& Source, const Target& Picture, Scratch& Work, Kernels Use) noexcept
    {
        if(Source.Pixels == nullptr || Picture.Pixels == nullptr)
            return E_POINTER;
        if(Feed::FrameBytes(static_cast<uint32_t>(Source.Format), Source.Width, Source.Height, Source.Stride) == 0)
            return E_INVALIDARG;
        const ptrdiff_t RowBytes = static_cast<ptrdiff_t>(Picture.Width) * 4;
        if(Picture.Width == 0 || Picture.Height == 0 || Picture.Width > MaximumTargetWidth || Picture.Height > MaximumTargetHeight ||
           (Picture.Stride < 0 ? -Picture.Stride : Picture.Stride) < RowBytes)
            return E_INVALIDARG;
        void (*DrawFrame)(const Drawing&, Scratch::Buffers&) noexcept = nullptr;
        switch(Source.Format)
        {
        case Feed::PixelFormat::Bgra:
            DrawFrame = DrawBgra;
            break;
        case Feed::PixelFormat::Nv12:
            DrawFrame = DrawNv12;
            break;
        case Feed::PixelFormat::Yuy2:
            DrawFrame = DrawYuy2;
            break;
        default:
            return E_INVALIDARG;
        }

        const Drawing At { Source, Picture, Place(Source.Width, Source.Height, Picture.Width, Picture.Height), HaveSse2 && Use == Kernels::Fastest };
        const uint32_t Bottom = At.Area.Y + At.Area.Height, Right = At.Area.X + At.Area.Width;
        for(uint32_t Index = 0; Index < Picture.Height; ++Index)
        {
            uint8_t* Line = Picture.Pixels + static_cast<ptrdiff_t>(Index) * Picture.Stride;
            if(Index < At.Area.Y || Index >= Bottom)
                FillBlack(Line, Picture.Width);
            else
            {
                FillBlack(Line, At.Area.X);
                FillBlack(Line + static_cast<size_t>(Right) * 4, Picture.Width - Right);
            }
        }
        DrawFrame(At, Work.Get());
        return S_OK;
    }
}
