// The offered media types and the BGRA to YUV conversion, checked against the colour equations
// evaluated in double precision here (not against the conversion's own constants).

#include "VideoMediaSource/ColorConversion.h"
#include "Common/Error.h"
#include "VideoMediaSource/MediaTypeList.h"

#include <mfapi.h>
#include <mferror.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

    // A picture of 2x2 blocks, block (column pair, row pair) of colour BlockColour; rows padded.
    constexpr uint32_t PictureWidth = 16, PictureHeight = 6;
    constexpr ptrdiff_t PictureStride = PictureWidth * 4 + 12;
    const Rgb& BlockColour(uint32_t ColumnPair, uint32_t RowPair) { return Colours[(ColumnPair + 3 * RowPair) % std::size(Colours)]; }

    // The last block mixes black and white in its pair: its chroma is the mean of the two.
    bool Mixed(uint32_t X, uint32_t Y) { return X == PictureWidth - 1 && Y >= PictureHeight - 2; }

    std::vector<uint8_t> MakePicture()
    {
        std::vector<uint8_t> Pixels(PictureStride * PictureHeight, 0x55);
        for(uint32_t Y = 0; Y < PictureHeight; ++Y)
            for(uint32_t X = 0; X < PictureWidth; ++X)
            {
                const Rgb& Colour = Mixed(X, Y) ? Colours[3] : BlockColour(X / 2, Y / 2);
                uint8_t* Pixel = &Pixels[Y * PictureStride + X * 4];
                Pixel[0] = static_cast<uint8_t>(Colour.B);
                Pixel[1] = static_cast<uint8_t>(Colour.G);
                Pixel[2] = static_cast<uint8_t>(Colour.R);
                Pixel[3] = 0xFF;
            }
        for(uint32_t Y = PictureHeight - 2; Y < PictureHeight; ++Y)
            for(int Channel = 0; Channel < 3; ++Channel)
                Pixels[Y * PictureStride + (PictureWidth - 2) * 4 + Channel] = 0;  // black beside the white
        return Pixels;
    }

    Yuv PixelReference(Matrix Coefficients, uint32_t X, uint32_t Y)
    {
        if(Mixed(X, Y))
            return Reference(Coefficients, 255, 255, 255);
        if(X == PictureWidth - 2 && Y >= PictureHeight - 2)
            return Reference(Coefficients, 0, 0, 0);
        const Rgb& Colour = BlockColour(X / 2, Y / 2);
        return Reference(Coefficients, Colour.R, Colour.G, Colour.B);
    }

    // The chroma of a pair or block: the mean of its pixels' chroma.
    Yuv ChromaReference(Matrix Coefficients, uint32_t ColumnPair, uint32_t Y)
    {
        const Yuv Left = PixelReference(Coefficients, ColumnPair * 2, Y), Right = PixelReference(Coefficients, ColumnPair * 2 + 1, Y);
        return { 0.0, (Left.U + Right.U) / 2.0, (Left.V + Right.V) / 2.0 };
    }

    std::string Where(Matrix Coefficients, uint32_t X, uint32_t Y)
    {
        const bool Odd = X >= PictureWidth - 2 || Y >= PictureHeight - 2;
        return std::string(Coefficients == Matrix::Bt709 ? "BT.709" : "BT.601") + " at " + std::to_string(X) + "," + std::to_string(Y) + " (" +
               (Mixed(X, Y) ? "white" : BlockColour(X / 2, Y / 2).Name) + (Odd ? ", last pair" : "") + ")";
    }

    constexpr uint8_t Untouched = 0xEE;

    // Every colour, both matrices: luma per pixel and chroma per block within one code value,
    // the last column pair and the last row pair included; padding past the rows stays as it was.
    TEST(ColorConversion, Nv12MatchesTheEquations)
    {
        const std::vector<uint8_t> Picture = MakePicture();
        for(const Matrix Coefficients : { Matrix::Bt601, Matrix::Bt709 })
        {
            constexpr ptrdiff_t LumaStride = PictureWidth + 4, ChromaStride = PictureWidth + 6;
            std::vector<uint8_t> Luma(LumaStride * PictureHeight, Untouched), Chroma(ChromaStride * PictureHeight / 2, Untouched);
            ColorConversion::BgraToNv12({ Picture.data(), PictureStride, PictureWidth, PictureHeight }, Coefficients, Luma.data(), LumaStride,
                                        Chroma.data(), ChromaStride);
            for(uint32_t Y = 0; Y < PictureHeight; ++Y)
            {
                for(uint32_t X = 0; X < PictureWidth; ++X)
                    EXPECT_NEAR(Luma[Y * LumaStride + X], PixelReference(Coefficients, X, Y).Y, 1.0) << Where(Coefficients, X, Y);
                EXPECT_EQ(Luma[Y * LumaStride + PictureWidth], Untouched);
            }
            for(uint32_t RowPair = 0; RowPair < PictureHeight / 2; ++RowPair)
            {
                for(uint32_t ColumnPair = 0; ColumnPair < PictureWidth / 2; ++ColumnPair)
                {
                    // Both rows of a block have the same colours here; the mean of the two rows is the mean of one.
                    const Yuv Expected = ChromaReference(Coefficients, ColumnPair, RowPair * 2);
                    const uint8_t* Pair = &Chroma[RowPair * ChromaStride + ColumnPair * 2];
                    EXPECT_NEAR(Pair[0], Expected.U, 1.0) << "Cb " << Where(Coefficients, ColumnPair * 2, RowPair * 2);
                    EXPECT_NEAR(Pair[1], Expected.V, 1.0) << "Cr " << Where(Coefficients, ColumnPair * 2, RowPair * 2);
                }
                EXPECT_EQ(Chroma[RowPair * ChromaStride + PictureWidth], Untouched);
            }
        }
    }

    TEST(ColorConversion, Yuy2MatchesTheEquations)
    {
        const std::vector<uint8_t> Picture = MakePicture();
        for(const Matrix Coefficients : { Matrix::Bt601, Matrix::Bt709 })
        {
            constexpr ptrdiff_t Stride = PictureWidth * 2 + 8;
            std::vector<uint8_t> Packed(Stride * PictureHeight, Untouched);
            ColorConversion::BgraToYuy2({ Picture.data(), PictureStride, PictureWidth, PictureHeight }, Coefficients, Packed.data(), Stride);
            for(uint32_t Y = 0; Y < PictureHeight; ++Y)
            {
                for(uint32_t ColumnPair = 0; ColumnPair < PictureWidth / 2; ++ColumnPair)
                {
                    const uint8_t* Quad = &Packed[Y * Stride + ColumnPair * 4];
                    const Yuv Chroma = ChromaReference(Coefficients, ColumnPair, Y);
                    EXPECT_NEAR(Quad[0], PixelReference(Coefficients, ColumnPair * 2, Y).Y, 1.0) << "Y0 " << Where(Coefficients, ColumnPair * 2, Y);
                    EXPECT_NEAR(Quad[1], Chroma.U, 1.0) << "Cb " << Where(Coefficients, ColumnPair * 2, Y);
                    EXPECT_NEAR(Quad[2], PixelReference(Coefficients, ColumnPair * 2 + 1, Y).Y, 1.0) << "Y1 " << Where(Coefficients, ColumnPair * 2 + 1, Y);
                    EXPECT_NEAR(Quad[3], Chroma.V, 1.0) << "Cr " << Where(Coefficients, ColumnPair * 2, Y);
                }
                EXPECT_EQ(Packed[Y * Stride + PictureWidth * 2], Untouched);
            }
        }
    }

    // Chroma of NV12 averages the two rows of a block too: a block white above, black below.
    TEST(ColorConversion, Nv12ChromaIsTheMeanOfTheRowPair)
    {
        std::vector<uint8_t> Picture(2 * 2 * 4, 0);
        for(int Byte = 0; Byte < 8; ++Byte)
            Picture[Byte] = 0xFF;  // top row white
        Picture[8] = 0xFF;         // bottom left blue, bottom right black
        const Yuv White = Reference(Matrix::Bt709, 255, 255, 255), Blue = Reference(Matrix::Bt709, 0, 0, 255), Black = Reference(Matrix::Bt709, 0, 0, 0);
        uint8_t Luma[4] {}, Chroma[2] {};
        ColorConversion::BgraToNv12({ Picture.data(), 8, 2, 2 }, Matrix::Bt709, Luma, 2, Chroma, 2);
        EXPECT_NEAR(Chroma[0], (2 * White.U + Blue.U + Black.U) / 4, 1.0);
        EXPECT_NEAR(Chroma[1], (2 * White.V + Blue.V + Black.V) / 4, 1.0);
        EXPECT_NEAR(Luma[2], Blue.Y, 1.0);
    }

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
