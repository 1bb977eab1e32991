// The offered media types and the BGRA to YUV conversion, checked against the colour equations
// evaluated in double precision here (not against the conversion's own constants).

#include "VideoMediaSource/ColorConversion.h"
#include "Common/Error.h"
#include "VideoMediaSource/MediaTypeList.h"

#include <mfapi.h>
#include <mferror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ColorConversion
{
    // The variant's name in a failed test's parameter.
    void PrintTo(Variant Which, std::ostream* Stream) { *Stream << NameOf(Which); }
}

namespace
{
    using ColorConversion::Matrix;
    using MediaTypeList::PixelFormat;

    struct Rgb
    {
        const char* Name;
        int R, G, B;
    };
    // The picture's colours (background, box, text) and the extremes.
    const Rgb Colours[] {
        { "black", 0, 0, 0 },     { "box blue", 0x00, 0x00, 0x8B }, { "khaki", 240, 230, 140 }, { "white", 255, 255, 255 },
        { "red", 255, 0, 0 },     { "green", 0, 255, 0 },           { "blue", 0, 0, 255 },
    };

    struct Yuv
    {
        double Y, U, V;
    };

    // Limited-range Y'CbCr from the matrix's luma weights.
    Yuv Reference(Matrix Coefficients, double R, double G, double B)
    {
        const double Kr = Coefficients == Matrix::Bt709 ? 0.2126 : 0.299;
        const double Kb = Coefficients == Matrix::Bt709 ? 0.0722 : 0.114;
        const double Luma = (Kr * R + (1.0 - Kr - Kb) * G + Kb * B) / 255.0;
        return { 16.0 + 219.0 * Luma, 128.0 + 224.0 * (B / 255.0 - Luma) / (2.0 * (1.0 - Kb)), 128.0 + 224.0 * (R / 255.0 - Luma) / (2.0 * (1.0 - Kr)) };
    }

    std::string NameOf(Matrix Coefficients) { return Coefficients == Matrix::Bt709 ? "BT.709" : "BT.601"; }

    // A picture whose neighbours all differ, so that every chroma value is a mean of unlike
    // pixels: pixel (X, Y) has colour (X + 3 Y) mod 7; rows padded.
    struct TestPicture
    {
        uint32_t Width, Height;
        ptrdiff_t Stride;
        std::vector<uint8_t> Pixels;

        TestPicture(uint32_t PictureWidth, uint32_t PictureHeight)
            : Width(PictureWidth), Height(PictureHeight), Stride(PictureWidth * 4 + 12), Pixels(static_cast<size_t>(Stride) * PictureHeight, 0x55)
        {
            for(uint32_t Y = 0; Y < Height; ++Y)
                for(uint32_t X = 0; X < Width; ++X)
                {
                    const Rgb& Colour = ColourAt(X, Y);
                    uint8_t* Pixel = &Pixels[Y * Stride + X * 4];
                    Pixel[0] = static_cast<uint8_t>(Colour.B);
                    Pixel[1] = static_cast<uint8_t>(Colour.G);
                    Pixel[2] = static_cast<uint8_t>(Colour.R);
                    Pixel[3] = static_cast<uint8_t>(X * 37 + Y);  // the fourth byte must not matter
                }
        }
        ColorConversion::BgraPicture View() const { return { Pixels.data(), Stride, Width, Height }; }
        static const Rgb& ColourAt(uint32_t X, uint32_t Y) { return Colours[(X + 3 * Y) % std::size(Colours)]; }
        Yuv ReferenceAt(Matrix Coefficients, uint32_t X, uint32_t Y) const
        {
            const Rgb& Colour = ColourAt(X, Y);
            return Reference(Coefficients, Colour.R, Colour.G, Colour.B);
        }
        // The chroma of the pixels of columns X, X + 1 and rows Y up to Y + Rows - 1 that exist:
        // the last column or row of an odd size stands alone.
        Yuv ChromaReference(Matrix Coefficients, uint32_t X, uint32_t Y, uint32_t Rows) const
        {
            Yuv Sum { 0, 0, 0 };
            int Count = 0;
            for(uint32_t Row = Y; Row < std::min(Y + Rows, Height); ++Row)
                for(uint32_t Column = X; Column < std::min(X + 2, Width); ++Column, ++Count)
                {
                    const Yuv Pixel = ReferenceAt(Coefficients, Column, Row);
                    Sum.U += Pixel.U;
                    Sum.V += Pixel.V;
                }
            return { 0.0, Sum.U / Count, Sum.V / Count };
        }
        std::string Where(Matrix Coefficients, uint32_t X, uint32_t Y) const
        {
            const bool Last = X + 2 >= Width || Y + 2 >= Height;
            return NameOf(Coefficients) + " at " + std::to_string(X) + "," + std::to_string(Y) + " of " + std::to_string(Width) + "x" +
                   std::to_string(Height) + " (" + ColourAt(X, Y).Name + (Last ? ", last pair" : "") + ")";
        }
    };

    constexpr uint8_t Untouched = 0xEE;

    // Wider than a step of the widest variant and not a multiple of it, so the vector loops and
    // the columns they leave both run; odd in both directions; a single pixel.
    const std::pair<uint32_t, uint32_t> TableSizes[] { { 70, 6 }, { 71, 7 }, { 1, 1 } };

    // Every variant against the equations and against the reference; one the processor lacks
    // refuses to run (nothing written) and is skipped with a message.
    class ColorConversionVariant : public testing::TestWithParam<ColorConversion::Variant>
    {
    protected:
        void SetUp() override
        {
            const ColorConversion::Variant Which = GetParam();
            if(ColorConversion::IsSupported(Which))
                return;
            const TestPicture Picture(2, 2);
            uint8_t Target[8] { Untouched, Untouched, Untouched, Untouched, Untouched, Untouched, Untouched, Untouched };
            EXPECT_FALSE(ColorConversion::BgraToNv12(Which, Picture.View(), Matrix::Bt709, Target, 2, Target + 4, 2));
            EXPECT_FALSE(ColorConversion::BgraToYuy2(Which, Picture.View(), Matrix::Bt709, Target, 4));
            EXPECT_EQ(std::count(std::begin(Target), std::end(Target), Untouched), 8) << "written by a variant the processor lacks";
            GTEST_SKIP() << ColorConversion::NameOf(Which) << " is not supported by this processor or operating system: not tested here";
        }
    };

    std::string VariantName(const testing::TestParamInfo<ColorConversion::Variant>& Info) { return ColorConversion::NameOf(Info.param); }

    // Every colour, both matrices: luma per pixel and chroma per pair (YUY2) or block (NV12, the
    // mean of the two rows) within one code value, the last column and row of an odd size
    // included; padding past the rows and the chroma plane stays as it was.
    TEST_P(ColorConversionVariant, Nv12MatchesTheEquations)
    {
        for(const auto& [Width, Height] : TableSizes)
        {
            const TestPicture Picture(Width, Height);
            const uint32_t Pairs = (Width + 1) / 2, ChromaRows = (Height + 1) / 2;
            for(const Matrix Coefficients : { Matrix::Bt601, Matrix::Bt709 })
            {
                const ptrdiff_t LumaStride = Width + 4, ChromaStride = 2 * Pairs + 6;
                std::vector<uint8_t> Luma(LumaStride * Height, Untouched), Chroma(ChromaStride * (ChromaRows + 1), Untouched);
                ASSERT_TRUE(ColorConversion::BgraToNv12(GetParam(), Picture.View(), Coefficients, Luma.data(), LumaStride, Chroma.data(), ChromaStride));
                for(uint32_t Y = 0; Y < Height; ++Y)
                {
                    for(uint32_t X = 0; X < Width; ++X)
                        EXPECT_NEAR(Luma[Y * LumaStride + X], Picture.ReferenceAt(Coefficients, X, Y).Y, 1.0) << Picture.Where(Coefficients, X, Y);
                    EXPECT_EQ(Luma[Y * LumaStride + Width], Untouched);
                }
                for(uint32_t Row = 0; Row < ChromaRows; ++Row)
                {
                    for(uint32_t Pair = 0; Pair < Pairs; ++Pair)
                    {
                        const Yuv Expected = Picture.ChromaReference(Coefficients, Pair * 2, Row * 2, 2);
                        const uint8_t* Values = &Chroma[Row * ChromaStride + Pair * 2];
                        EXPECT_NEAR(Values[0], Expected.U, 1.0) << "Cb " << Picture.Where(Coefficients, Pair * 2, Row * 2);
                        EXPECT_NEAR(Values[1], Expected.V, 1.0) << "Cr " << Picture.Where(Coefficients, Pair * 2, Row * 2);
                    }
                    EXPECT_EQ(Chroma[Row * ChromaStride + 2 * Pairs], Untouched);
                }
                EXPECT_EQ(std::count(Chroma.end() - ChromaStride, Chroma.end(), Untouched), ChromaStride) << "a chroma row past the plane";
            }
        }
    }

    TEST_P(ColorConversionVariant, Yuy2MatchesTheEquations)
    {
        for(const auto& [Width, Height] : TableSizes)
        {
            const TestPicture Picture(Width, Height);
            const uint32_t Pairs = (Width + 1) / 2;
            for(const Matrix Coefficients : { Matrix::Bt601, Matrix::Bt709 })
            {
                const ptrdiff_t Stride = 4 * Pairs + 8;
                std::vector<uint8_t> Packed(Stride * Height, Untouched);
                ASSERT_TRUE(ColorConversion::BgraToYuy2(GetParam(), Picture.View(), Coefficients, Packed.data(), Stride));
                for(uint32_t Y = 0; Y < Height; ++Y)
                {
                    for(uint32_t Pair = 0; Pair < Pairs; ++Pair)
                    {
                        const uint32_t Left = Pair * 2, Right = std::min(Left + 1, Width - 1);  // the lone last pixel repeated
                        const uint8_t* Quad = &Packed[Y * Stride + Pair * 4];
                        const Yuv Chroma = Picture.ChromaReference(Coefficients, Left, Y, 1);
                        EXPECT_NEAR(Quad[0], Picture.ReferenceAt(Coefficients, Left, Y).Y, 1.0) << "Y0 " << Picture.Where(Coefficients, Left, Y);
                        EXPECT_NEAR(Quad[1], Chroma.U, 1.0) << "Cb " << Picture.Where(Coefficients, Left, Y);
                        EXPECT_NEAR(Quad[2], Picture.ReferenceAt(Coefficients, Right, Y).Y, 1.0) << "Y1 " << Picture.Where(Coefficients, Right, Y);
                        EXPECT_NEAR(Quad[3], Chroma.V, 1.0) << "Cr " << Picture.Where(Coefficients, Left, Y);
                    }
                    EXPECT_EQ(Packed[Y * Stride + 4 * Pairs], Untouched);
                }
            }
        }
    }

    // The vector variants give the reference's bytes for noise (the fourth byte too) at every
    // width up to three steps of the widest one and every height up to four, top-down and
    // bottom-up, both layouts and matrices: a lane out of order or a column left over shows.
    class ColorConversionVectorVariant : public ColorConversionVariant
    {
    };

    TEST_P(ColorConversionVectorVariant, SameBytesAsTheReference)
    {
        std::vector<uint8_t> Noise(100 * 4 * 4);
        uint32_t State = 12345;
        for(uint8_t& Byte : Noise)
        {
            State = State * 1664525u + 1013904223u;
            Byte = static_cast<uint8_t>(State >> 24);
        }
        const auto Describe = [](uint32_t Width, uint32_t Height, bool BottomUp, Matrix Coefficients) {
            return std::to_string(Width) + "x" + std::to_string(Height) + (BottomUp ? " bottom-up " : " ") + NameOf(Coefficients);
        };
        for(uint32_t Height = 1; Height <= 4; ++Height)
            for(uint32_t Width = 1; Width <= 100; ++Width)
                for(const bool BottomUp : { false, true })
                    for(const Matrix Coefficients : { Matrix::Bt601, Matrix::Bt709 })
                    {
                        const ptrdiff_t Stride = BottomUp ? -400 : 400;
                        const ColorConversion::BgraPicture Picture { Noise.data() + (BottomUp ? 400 * (Height - 1) : 0), Stride, Width, Height };
                        const uint32_t Pairs = (Width + 1) / 2;
                        const size_t Nv12Bytes = static_cast<size_t>(Width) * Height + 2 * Pairs * ((Height + 1) / 2), Yuy2Bytes = 4 * Pairs * Height;
                        std::vector<uint8_t> Expected(Nv12Bytes + 16, Untouched), Actual(Nv12Bytes + 16, Untouched);
                        ColorConversion::BgraToNv12(ColorConversion::Variant::Scalar, Picture, Coefficients, Expected.data(), Width,
                                                    Expected.data() + Width * Height, 2 * Pairs);
                        ASSERT_TRUE(ColorConversion::BgraToNv12(GetParam(), Picture, Coefficients, Actual.data(), Width, Actual.data() + Width * Height, 2 * Pairs));
                        ASSERT_EQ(Actual, Expected) << "NV12 " << Describe(Width, Height, BottomUp, Coefficients);
                        std::vector<uint8_t> ExpectedPacked(Yuy2Bytes + 16, Untouched), ActualPacked(Yuy2Bytes + 16, Untouched);
                        ColorConversion::BgraToYuy2(ColorConversion::Variant::Scalar, Picture, Coefficients, ExpectedPacked.data(), 4 * Pairs);
                        ASSERT_TRUE(ColorConversion::BgraToYuy2(GetParam(), Picture, Coefficients, ActualPacked.data(), 4 * Pairs));
                        ASSERT_EQ(ActualPacked, ExpectedPacked) << "YUY2 " << Describe(Width, Height, BottomUp, Coefficients);
                    }
    }

    INSTANTIATE_TEST_SUITE_P(AllVariants, ColorConversionVariant, testing::ValuesIn(ColorConversion::Variants), VariantName);
    INSTANTIATE_TEST_SUITE_P(VectorVariants, ColorConversionVectorVariant, testing::Values(ColorConversion::Variant::Sse2, ColorConversion::Variant::Avx2), VariantName);

    struct Offered
    {
        const GUID& Subtype;
        uint32_t Width, Height, Rate;
    };
    // The order the stream descriptor lists.
    const Offered Expected[] {
        { MFVideoFormat_ARGB32, 1280, 720, 25 }, { MFVideoFormat_ARGB32, 1280, 720, 30 }, { MFVideoFormat_ARGB32, 1280, 720, 60 },
        { MFVideoFormat_ARGB32, 1920, 1080, 30 }, { MFVideoFormat_ARGB32, 640, 480, 30 },  { MFVideoFormat_NV12, 1280, 720, 25 },
        { MFVideoFormat_NV12, 1280, 720, 30 },   { MFVideoFormat_NV12, 1280, 720, 60 },   { MFVideoFormat_NV12, 1920, 1080, 30 },
        { MFVideoFormat_NV12, 640, 480, 30 },    { MFVideoFormat_YUY2, 1280, 720, 25 },   { MFVideoFormat_YUY2, 1280, 720, 30 },
        { MFVideoFormat_YUY2, 1280, 720, 60 },   { MFVideoFormat_YUY2, 1920, 1080, 30 },  { MFVideoFormat_YUY2, 640, 480, 30 },
    };

    // Each type in its place with its attributes: the default exactly as before (six), the YUV
    // types with stride, sample size as the platform computes it, and their colour description.
    TEST(MediaTypeList, TypesInOrderWithTheirAttributes)
    {
        const std::vector<ComPtr<IMFMediaType>> Types = MediaTypeList::CreateAll();
        ASSERT_EQ(Types.size(), std::size(Expected));
        for(size_t Position = 0; Position < Types.size(); ++Position)
        {
            IMFMediaType* Type = Types[Position].get();
            const Offered& Item = Expected[Position];
            SCOPED_TRACE("type " + std::to_string(Position));
            GUID Major = GUID_NULL, Subtype = GUID_NULL;
            EXPECT_EQ(Type->GetGUID(MF_MT_MAJOR_TYPE, &Major), S_OK);
            EXPECT_EQ(Major, MFMediaType_Video);
            EXPECT_EQ(Type->GetGUID(MF_MT_SUBTYPE, &Subtype), S_OK);
            EXPECT_EQ(Subtype, Item.Subtype);
            UINT32 Width = 0, Height = 0, Numerator = 0, Denominator = 0, ParX = 0, ParY = 0;
            EXPECT_EQ(MFGetAttributeSize(Type, MF_MT_FRAME_SIZE, &Width, &Height), S_OK);
            EXPECT_EQ(Width, Item.Width);
            EXPECT_EQ(Height, Item.Height);
            EXPECT_EQ(MFGetAttributeRatio(Type, MF_MT_FRAME_RATE, &Numerator, &Denominator), S_OK);
            EXPECT_EQ(Numerator, Item.Rate);
            EXPECT_EQ(Denominator, 1u);
            EXPECT_EQ(MFGetAttributeRatio(Type, MF_MT_PIXEL_ASPECT_RATIO, &ParX, &ParY), S_OK);
            EXPECT_EQ(ParX * 1000 + ParY, 1001u);
            EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_INTERLACE_MODE, 0), static_cast<UINT32>(MFVideoInterlace_Progressive));
            UINT32 Count = 0;
            EXPECT_EQ(Type->GetCount(&Count), S_OK);
            if(Item.Subtype == MFVideoFormat_ARGB32)
            {
                EXPECT_EQ(Count, 6u);
                continue;
            }
            UINT32 ImageSize = 0;
            ASSERT_EQ(MFCalculateImageSize(Item.Subtype, Width, Height, &ImageSize), S_OK);
            EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_SAMPLE_SIZE, 0), ImageSize);
            EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_DEFAULT_STRIDE, 0), Item.Subtype == MFVideoFormat_NV12 ? Width : Width * 2);
            const bool Hd = Height >= 720;
            EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_YUV_MATRIX, 0), static_cast<UINT32>(Hd ? MFVideoTransferMatrix_BT709 : MFVideoTransferMatrix_BT601));
            EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_VIDEO_PRIMARIES, 0), static_cast<UINT32>(Hd ? MFVideoPrimaries_BT709 : MFVideoPrimaries_SMPTE170M));
            EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_VIDEO_NOMINAL_RANGE, 0), static_cast<UINT32>(MFNominalRange_16_235));
            EXPECT_EQ(MFGetAttributeUINT32(Type, MF_MT_VIDEO_CHROMA_SITING, 0), static_cast<UINT32>(MFVideoChromaSubsampling_Vertically_AlignedChromaPlanes));
        }
    }

    // A listed type is found in its place, with attributes of a client's own added too, and so is
    // a client's own type that carries only what names a listed one (its major type, subtype, size
    // and rate); a copy with one of ours changed, or without what names it, is no listed type.
    TEST(MediaTypeList, FindTakesOnlyListedTypes)
    {
        const std::vector<ComPtr<IMFMediaType>> Types = MediaTypeList::CreateAll();
        for(size_t Position = 0; Position < Types.size(); ++Position)
        {
            ComPtr<IMFMediaType> Copy;
            ASSERT_EQ(MFCreateMediaType(Copy.put()), S_OK);
            ASSERT_EQ(Types[Position]->CopyAllItems(Copy.get()), S_OK);
            ASSERT_EQ(Copy->SetUINT32(MF_MT_AVG_BITRATE, 1234), S_OK);
            EXPECT_EQ(MediaTypeList::Find(Types, Copy.get()), std::optional<size_t>(Position));

            ComPtr<IMFMediaType> Bare;
            ASSERT_EQ(MFCreateMediaType(Bare.put()), S_OK);
            for(const GUID* Key : { &MF_MT_MAJOR_TYPE, &MF_MT_SUBTYPE, &MF_MT_FRAME_SIZE, &MF_MT_FRAME_RATE })
            {
                PROPVARIANT Value;
                PropVariantInit(&Value);
                ASSERT_EQ(Types[Position]->GetItem(*Key, &Value), S_OK);
                ASSERT_EQ(Bare->SetItem(*Key, Value), S_OK);
                PropVariantClear(&Value);
            }
            EXPECT_EQ(MediaTypeList::Find(Types, Bare.get()), std::optional<size_t>(Position)) << "the bare type of " << Position;
        }
        struct Alteration
        {
            const char* Name;
            void (*Change)(IMFMediaType*);
        };
        const Alteration Alterations[] {
            { "31 fps", [](IMFMediaType* Type) { MFSetAttributeRatio(Type, MF_MT_FRAME_RATE, 31, 1); } },
            { "1280x721", [](IMFMediaType* Type) { MFSetAttributeSize(Type, MF_MT_FRAME_SIZE, 1280, 721); } },
            { "RGB32", [](IMFMediaType* Type) { Type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32); } },
            { "no frame rate", [](IMFMediaType* Type) { Type->DeleteItem(MF_MT_FRAME_RATE); } },
            { "pixel aspect ratio 4:3", [](IMFMediaType* Type) { MFSetAttributeRatio(Type, MF_MT_PIXEL_ASPECT_RATIO, 4, 3); } },
            { "full range NV12", [](IMFMediaType* Type) {
                 Type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
                 Type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
             } },
        };
        for(const Alteration& Item : Alterations)
        {
            // From the default, or for the YUV case from the NV12 type of the same size and rate.
            const bool Yuv = std::string(Item.Name).find("NV12") != std::string::npos;
            ComPtr<IMFMediaType> Copy;
            ASSERT_EQ(MFCreateMediaType(Copy.put()), S_OK);
            ASSERT_EQ(Types[Yuv ? 5 : 0]->CopyAllItems(Copy.get()), S_OK);
            Item.Change(Copy.get());
            EXPECT_EQ(MediaTypeList::Find(Types, Copy.get()), std::nullopt) << Item.Name;
        }
        EXPECT_EQ(MediaTypeList::Find(Types, nullptr), std::nullopt);
    }

    // What the stream reads from a type: the layout and its bytes.
    TEST(MediaTypeList, DescribeReadsLayoutAndRefusesOthers)
    {
        const std::vector<ComPtr<IMFMediaType>> Types = MediaTypeList::CreateAll();
        const MediaTypeList::Entry Nv12 = MediaTypeList::Describe(Types[8].get());
        EXPECT_EQ(Nv12.Format, PixelFormat::Nv12);
        EXPECT_EQ(Nv12.Width, 1920u);
        EXPECT_EQ(Nv12.FrameRateNumerator, 30u);
        EXPECT_EQ(MediaTypeList::FrameBytes(PixelFormat::Nv12, 1920, 1080), 1920u * 1080u * 3u / 2u);
        EXPECT_EQ(MediaTypeList::FrameBytes(PixelFormat::Yuy2, 640, 480), 640u * 480u * 2u);
        EXPECT_EQ(MediaTypeList::MatrixFor(640, 480), Matrix::Bt601);
        EXPECT_EQ(MediaTypeList::MatrixFor(1280, 720), Matrix::Bt709);
        ComPtr<IMFMediaType> Odd;
        ASSERT_EQ(MFCreateMediaType(Odd.put()), S_OK);
        ASSERT_EQ(Types[5]->CopyAllItems(Odd.get()), S_OK);
        ASSERT_EQ(MFSetAttributeSize(Odd.get(), MF_MT_FRAME_SIZE, 641, 480), S_OK);
        const auto Refused = [&] {
            try
            {
                MediaTypeList::Describe(Odd.get());
            }
            catch(const HresultError& Error)
            {
                return Error.code();
            }
            return S_OK;
        };
        EXPECT_EQ(Refused(), MF_E_INVALIDMEDIATYPE) << "odd width";
        ASSERT_EQ(MFSetAttributeSize(Odd.get(), MF_MT_FRAME_SIZE, 640, 480), S_OK);
        ASSERT_EQ(Odd->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420), S_OK);
        EXPECT_EQ(Refused(), MF_E_INVALIDMEDIATYPE) << "I420";
    }
}
