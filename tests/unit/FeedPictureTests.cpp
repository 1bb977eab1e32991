// The feed frame drawn into the camera's picture: where it lands, its colours against the
// limited-range equations evaluated in double precision here and against a round trip through
// the source's own conversion, its bilinear scaling against a reference sampler written here,
// the SSE2 loops against the portable ones, the bars, and the bounds of what is read and written
// (frames that end or start at an inaccessible page, guard bytes around the picture and in its
// row padding).

#include "Feed/FeedPicture.h"
#include "VideoMediaSource/ColorConversion.h"
#include "VideoMediaSource/MediaTypeList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{
    using Feed::PixelFormat;
    using Feed::RowBytes;
    using FeedPicture::Kernels;
    using ColorConversion::Matrix;

    const char* FormatName(PixelFormat Format)
    {
        return Format == PixelFormat::Bgra ? "BGRA" : Format == PixelFormat::Nv12 ? "NV12" : Format == PixelFormat::Yuy2 ? "YUY2" : "other";
    }

    // A frame's bytes placed against an inaccessible page: ending at it (AtEnd) or starting right
    // after one. Any read beyond the frame's bytes on that side faults, and the test program dies.
    class GuardedFrame
    {
    public:
        GuardedFrame(const std::vector<uint8_t>& Bytes, bool AtEnd)
        {
            SYSTEM_INFO Info;
            GetSystemInfo(&Info);
            const size_t Page = Info.dwPageSize;
            const size_t DataPages = (Bytes.size() + Page - 1) / Page;
            m_Size = (DataPages + 2) * Page;
            m_Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, m_Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            if(m_Base == nullptr)
                throw std::bad_alloc();
            DWORD Old = 0;
            VirtualProtect(m_Base, Page, PAGE_NOACCESS, &Old);
            VirtualProtect(m_Base + (DataPages + 1) * Page, Page, PAGE_NOACCESS, &Old);
            m_Data = AtEnd ? m_Base + (DataPages + 1) * Page - Bytes.size() : m_Base + Page;
            std::copy(Bytes.begin(), Bytes.end(), m_Data);
        }
        ~GuardedFrame() { VirtualFree(m_Base, 0, MEM_RELEASE); }
        GuardedFrame(const GuardedFrame&) = delete;
        GuardedFrame& operator=(const GuardedFrame&) = delete;
        const uint8_t* Data() const { return m_Data; }

    private:
        size_t m_Size = 0;
        uint8_t* m_Base = nullptr;
        uint8_t* m_Data = nullptr;
    };

    // A picture with guard bytes before and after it and in the padding of every row; a negative
    // stride lays it out bottom-up (the first row last in memory).
    constexpr uint8_t Guard = 0xA7;
    constexpr size_t GuardBytes = 64;
    class GuardedPicture
    {
    public:
        GuardedPicture(uint32_t Width, uint32_t Height, uint32_t Padding, bool BottomUp)
            : m_Width(Width), m_Height(Height), m_Stride(static_cast<size_t>(Width) * 4 + Padding), m_BottomUp(BottomUp),
              m_Memory(2 * GuardBytes + m_Stride * Height, Guard)
        {
        }
        FeedPicture::Target Target()
        {
            uint8_t* First = m_Memory.data() + GuardBytes + (m_BottomUp ? m_Stride * (m_Height - 1) : 0);
            return { First, m_BottomUp ? -static_cast<ptrdiff_t>(m_Stride) : static_cast<ptrdiff_t>(m_Stride), m_Width, m_Height };
        }
        const uint8_t* Pixel(uint32_t X, uint32_t Y) const
        {
            const size_t Row = m_BottomUp ? m_Height - 1 - Y : Y;
            return m_Memory.data() + GuardBytes + Row * m_Stride + static_cast<size_t>(X) * 4;
        }
        // Every byte that is not a pixel of the picture still holds the guard.
        bool GuardsIntact() const
        {
            for(size_t At = 0; At < m_Memory.size(); ++At)
            {
                const bool InPicture = At >= GuardBytes && At < m_Memory.size() - GuardBytes && (At - GuardBytes) % m_Stride < static_cast<size_t>(m_Width) * 4;
                if(!InPicture && m_Memory[At] != Guard)
                    return false;
            }
            return true;
        }
        const std::vector<uint8_t>& Bytes() const { return m_Memory; }

    private:
        uint32_t m_Width, m_Height;
        size_t m_Stride;
        bool m_BottomUp;
        std::vector<uint8_t> m_Memory;
    };

    // Frame bytes of a layout from a function of the sample's position: for BGRA Value(X, Y, 0..3),
    // for NV12 and YUY2 Value(X, Y, 0) the luma of pixel X, Y and Value(X, Y, 1 or 2) the Cb or
    // Cr of chroma sample X, Y. Stride padding holds noise.
    template <typename Function>
    std::vector<uint8_t> MakeFrame(PixelFormat Format, uint32_t Width, uint32_t Height, uint32_t Stride, Function&& Value)
    {
        std::vector<uint8_t> Bytes(Feed::FrameBytes(static_cast<uint32_t>(Format), Width, Height, Stride));
        std::mt19937 Noise(7);
        for(uint8_t& Byte : Bytes)
            Byte = static_cast<uint8_t>(Noise());
        for(uint32_t Y = 0; Y < Height; ++Y)
        {
            uint8_t* Row = Bytes.data() + static_cast<size_t>(Y) * Stride;
            for(uint32_t X = 0; X < Width; ++X)
                switch(Format)
                {
                case PixelFormat::Bgra:
                    for(int Channel = 0; Channel < 4; ++Channel)
                        Row[4 * X + Channel] = Value(X, Y, Channel);
                    break;
                case PixelFormat::Nv12:
                    Row[X] = Value(X, Y, 0);
                    if(Y < Height / 2 && X < Width / 2)
                    {
                        uint8_t* Chroma = Bytes.data() + static_cast<size_t>(Height + Y) * Stride;
                        Chroma[2 * X] = Value(X, Y, 1);
                        Chroma[2 * X + 1] = Value(X, Y, 2);
                    }
                    break;
                default:
                    Row[2 * X] = Value(X, Y, 0);
                    Row[4 * (X / 2) + (X % 2 == 0 ? 1 : 3)] = Value(X / 2, Y, X % 2 == 0 ? 1 : 2);
                    break;
                }
        }
        return Bytes;
    }

    // The sample of a frame's plane at X, Y (Plane 0: luma or BGRA channel Channel; 1, 2: Cb, Cr).
    struct FrameReader
    {
        PixelFormat Format;
        uint32_t Width, Height, Stride;
        const uint8_t* Bytes;

        uint32_t PlaneWidth(int Plane) const { return Plane == 0 || Format == PixelFormat::Bgra ? Width : Width / 2; }
        uint32_t PlaneHeight(int Plane) const { return Plane == 0 || Format != PixelFormat::Nv12 ? Height : Height / 2; }
        double Sample(int Plane, int Channel, uint32_t X, uint32_t Y) const
        {
            const uint8_t* Row = Bytes + static_cast<size_t>(Y) * Stride;
            switch(Format)
            {
            case PixelFormat::Bgra:
                return Row[4 * X + Channel];
            case PixelFormat::Nv12:
                return Plane == 0 ? Row[X] : Bytes[static_cast<size_t>(Height + Y) * Stride + 2 * X + (Plane - 1)];
            default:
                return Plane == 0 ? Row[2 * X] : Row[4 * X + (Plane == 1 ? 1 : 3)];
            }
        }
        // Bilinear, sample centres at half-sample offsets, edges clamped: the value the picture
        // pixel (X, Y) of an area Width x Height sees.
        double Bilinear(int Plane, int Channel, uint32_t X, uint32_t Y, uint32_t AreaWidth, uint32_t AreaHeight) const
        {
            const auto Axis = [](uint32_t Index, uint32_t Count, uint32_t Samples, uint32_t& First, uint32_t& Second) {
                const double Position = std::clamp((Index + 0.5) * Samples / Count - 0.5, 0.0, Samples - 1.0);
                First = static_cast<uint32_t>(std::floor(Position));
                Second = std::min(First + 1, Samples - 1);
                return Position - First;
            };
            uint32_t X0, X1, Y0, Y1;
            const double Fx = Axis(X, AreaWidth, PlaneWidth(Plane), X0, X1), Fy = Axis(Y, AreaHeight, PlaneHeight(Plane), Y0, Y1);
            const double Top = Sample(Plane, Channel, X0, Y0) * (1 - Fx) + Sample(Plane, Channel, X1, Y0) * Fx;
            const double Bottom = Sample(Plane, Channel, X0, Y1) * (1 - Fx) + Sample(Plane, Channel, X1, Y1) * Fx;
            return Top * (1 - Fy) + Bottom * Fy;
        }
    };

    struct Rgb
    {
        double R, G, B;
    };
    // Limited-range Y'CbCr to R'G'B' from the matrix's luma weights, clamped to 0-255.
    Rgb Inverse(Matrix Coefficients, double Y, double Cb, double Cr)
    {
        const double Kr = Coefficients == Matrix::Bt709 ? 0.2126 : 0.299;
        const double Kb = Coefficients == Matrix::Bt709 ? 0.0722 : 0.114;
        const double Luma = (Y - 16.0) / 219.0;
        const double R = Luma + 2.0 * (1.0 - Kr) * (Cr - 128.0) / 224.0;
        const double B = Luma + 2.0 * (1.0 - Kb) * (Cb - 128.0) / 224.0;
        const double G = (Luma - Kr * R - Kb * B) / (1.0 - Kr - Kb);
        const auto Clamp = [](double Value) { return std::clamp(Value * 255.0, 0.0, 255.0); };
        return { Clamp(R), Clamp(G), Clamp(B) };
    }

    HRESULT DrawFrame(const std::vector<uint8_t>& Bytes, PixelFormat Format, uint32_t Width, uint32_t Height, uint32_t Stride, const FeedPicture::Target& Picture,
                      FeedPicture::Scratch& Work, Kernels Use = Kernels::Fastest)
    {
        return FeedPicture::Draw({ Format, Width, Height, Stride, Bytes.data() }, Picture, Work, Use);
    }

    std::string Describe(PixelFormat Format, uint32_t Width, uint32_t Height, uint32_t Stride, uint32_t TargetWidth, uint32_t TargetHeight)
    {
        return std::string(FormatName(Format)) + " " + std::to_string(Width) + "x" + std::to_string(Height) + " stride " + std::to_string(Stride) + " into " +
               std::to_string(TargetWidth) + "x" + std::to_string(TargetHeight);
    }

    // Where the frame lands: the largest rectangle of its aspect ratio, centred, the odd pixel of
    // bar on the right or at the bottom, never less than a pixel.
    TEST(FeedPicture, PlacementKeepsTheAspectRatioCentred)
    {
        struct Case
        {
            uint32_t FrameWidth, FrameHeight, TargetWidth, TargetHeight;
            FeedPicture::Placement Expected;
        };
        const Case Cases[] {
            { 1920, 1080, 1280, 720, { 0, 0, 1280, 720 } },    // same shape
            { 1280, 720, 1920, 1080, { 0, 0, 1920, 1080 } },
            { 640, 480, 1280, 720, { 160, 0, 960, 720 } },     // bars left and right
            { 4, 3, 1280, 722, { 158, 0, 963, 722 } },         // 962.67 columns: rounded to 963
            { 1920, 1080, 640, 480, { 0, 60, 640, 360 } },     // bars above and below
            { 1280, 720, 1281, 720, { 0, 0, 1280, 720 } },     // a one-pixel bar on the right
            { 1280, 720, 1280, 721, { 0, 0, 1280, 720 } },     // and at the bottom
            { 1282, 720, 1280, 720, { 0, 0, 1280, 719 } },     // 718.88 rows: rounded to 719
            { 1920, 1080, 1279, 719, { 0, 0, 1278, 719 } },    // odd picture: 1278.2 columns
            { 2, 2, 1920, 1080, { 420, 0, 1080, 1080 } },
            { 2, 1080, 1920, 1080, { 959, 0, 2, 1080 } },
            { 2, 1080, 640, 360, { 319, 0, 1, 360 } },         // an area one pixel wide
            { 1920, 2, 640, 480, { 0, 239, 640, 1 } },         // and one row high
            { 1920, 2, 2, 2, { 0, 0, 2, 1 } },                 // 0.002 rows: one row
            { 1, 1, 3, 2, { 0, 0, 2, 2 } },
        };
        for(const Case& Item : Cases)
        {
            const FeedPicture::Placement Area = FeedPicture::Place(Item.FrameWidth, Item.FrameHeight, Item.TargetWidth, Item.TargetHeight);
            const std::string Name = std::to_string(Item.FrameWidth) + "x" + std::to_string(Item.FrameHeight) + " in " + std::to_string(Item.TargetWidth) + "x" +
                                     std::to_string(Item.TargetHeight);
            EXPECT_EQ(Area.X, Item.Expected.X) << Name;
            EXPECT_EQ(Area.Y, Item.Expected.Y) << Name;
            EXPECT_EQ(Area.Width, Item.Expected.Width) << Name;
            EXPECT_EQ(Area.Height, Item.Expected.Height) << Name;
        }
    }

    // The matrix follows the frame's height as the source chooses it for its own types: the same
    // answer for every offered NV12 and YUY2 type.
    TEST(FeedPicture, MatrixIsTheSourcesForThatHeight)
    {
        for(const MediaTypeList::Entry& Item : MediaTypeList::Entries())
        {
            if(Item.Format != MediaTypeList::PixelFormat::Argb32)
            {
                EXPECT_EQ(FeedPicture::MatrixFor(Item.Height), MediaTypeList::MatrixFor(Item.Width, Item.Height)) << Item.Width << "x" << Item.Height;
            }
        }
        EXPECT_EQ(FeedPicture::MatrixFor(719), Matrix::Bt601);
        EXPECT_EQ(FeedPicture::MatrixFor(720), Matrix::Bt709);
    }

    // Every luma code against a grid of chroma codes (the extremes included), at the picture's
    // own size (luma not resampled): each pixel of the first, a middle and the last row within
    // one code of the equations, with BT.601 below 720 rows and BT.709 from 720 up. Chroma is the
    // same over the whole frame, so its interpolation changes nothing.
    TEST(FeedPicture, YuvMatchesTheInverseEquations)
    {
        struct Case
        {
            PixelFormat Format;
            uint32_t Height;
            Matrix Expected;
        };
        const Case Cases[] {
            { PixelFormat::Nv12, 480, Matrix::Bt601 }, { PixelFormat::Nv12, 718, Matrix::Bt601 }, { PixelFormat::Nv12, 720, Matrix::Bt709 },
            { PixelFormat::Yuy2, 2, Matrix::Bt601 },   { PixelFormat::Yuy2, 719, Matrix::Bt601 }, { PixelFormat::Yuy2, 1080, Matrix::Bt709 },
        };
        const int ChromaCodes[] { 0, 16, 48, 80, 112, 127, 128, 129, 160, 192, 224, 240, 255 };
        FeedPicture::Scratch Work;
        constexpr uint32_t Width = 256;
        for(const Case& Item : Cases)
            for(const int Cb : ChromaCodes)
                for(const int Cr : ChromaCodes)
                {
                    const uint32_t Stride = RowBytes(Item.Format, Width);
                    const std::vector<uint8_t> Frame = MakeFrame(Item.Format, Width, Item.Height, Stride, [&](uint32_t X, uint32_t, int Plane) {
                        return static_cast<uint8_t>(Plane == 0 ? X : Plane == 1 ? Cb : Cr);
                    });
                    GuardedPicture Picture(Width, Item.Height, 0, false);
                    ASSERT_EQ(DrawFrame(Frame, Item.Format, Width, Item.Height, Stride, Picture.Target(), Work), S_OK);
                    size_t Failures = 0;
                    for(const uint32_t Y : { 0u, Item.Height / 2, Item.Height - 1 })
                        for(uint32_t X = 0; X < Width && Failures < 3; ++X)
                        {
                            const Rgb Expected = Inverse(Item.Expected, X, Cb, Cr);
                            const uint8_t* Pixel = Picture.Pixel(X, Y);
                            const bool Near = std::abs(Pixel[0] - Expected.B) <= 1.0 && std::abs(Pixel[1] - Expected.G) <= 1.0 &&
                                              std::abs(Pixel[2] - Expected.R) <= 1.0 && Pixel[3] == 0xFF;
                            if(!Near)
                            {
                                ++Failures;
                                ADD_FAILURE() << FormatName(Item.Format) << " " << Width << "x" << Item.Height << " Y " << X << " Cb " << Cb << " Cr " << Cr << ": B G R A "
                                              << int(Pixel[0]) << " " << int(Pixel[1]) << " " << int(Pixel[2]) << " " << int(Pixel[3]) << ", expected "
                                              << Expected.B << " " << Expected.G << " " << Expected.R;
                            }
                        }
                }
    }

    // A picture of flat colour blocks through the source's own conversion (with the matrix the
    // source uses for the size) and back at the same size: inside each block every channel within
    // 2 codes of the original. The conversion rounds each of Y, Cb and Cr by at most half a
    // code, which the inverse amplifies to at most 1.64 codes (blue, through 2.11 x Cb); the way
    // back adds at most 0.1 before its own rounding. Block edges, where chroma is interpolated
    // across two colours, are left out.
    TEST(FeedPicture, RoundTripThroughTheSourceConversion)
    {
        struct Case
        {
            PixelFormat Format;
            uint32_t Width, Height;
        };
        const Case Cases[] { { PixelFormat::Nv12, 640, 480 }, { PixelFormat::Nv12, 1280, 720 }, { PixelFormat::Yuy2, 640, 480 }, { PixelFormat::Yuy2, 1280, 720 } };
        constexpr uint32_t Block = 8, Margin = 2;
        // Colours on a grid of the cube (0, 51, ..., 255 in each channel) and the source's own.
        const auto Colour = [](uint32_t X, uint32_t Y, int Channel) -> uint8_t {
            const uint32_t Index = (X / Block) + (Y / Block) * 97;
            if(Index % 20 == 19)
                return Channel == 0 ? 0x8B : Channel == 3 ? 0xFF : 0x00;  // the box blue
            const uint32_t Grid = Index % 216;
            const uint32_t Level = Channel == 0 ? Grid % 6 : Channel == 1 ? Grid / 6 % 6 : Grid / 36;
            return Channel == 3 ? 0xFF : static_cast<uint8_t>(Level * 51);
        };
        FeedPicture::Scratch Work;
        for(const Case& Item : Cases)
        {
            const uint32_t Width = Item.Width, Height = Item.Height;
            std::vector<uint8_t> Original(static_cast<size_t>(Width) * Height * 4);
            for(uint32_t Y = 0; Y < Height; ++Y)
                for(uint32_t X = 0; X < Width; ++X)
                    for(int Channel = 0; Channel < 4; ++Channel)
                        Original[(static_cast<size_t>(Y) * Width + X) * 4 + Channel] = Colour(X, Y, Channel);
            const uint32_t Stride = RowBytes(Item.Format, Width) + 6;
            std::vector<uint8_t> Frame(Feed::FrameBytes(static_cast<uint32_t>(Item.Format), Width, Height, Stride));
            const ColorConversion::BgraPicture Source { Original.data(), static_cast<ptrdiff_t>(Width) * 4, Width, Height };
            const Matrix Coefficients = MediaTypeList::MatrixFor(Width, Height);
            if(Item.Format == PixelFormat::Nv12)
                ColorConversion::BgraToNv12(Source, Coefficients, Frame.data(), Stride, Frame.data() + static_cast<size_t>(Stride) * Height, Stride);
            else
                ColorConversion::BgraToYuy2(Source, Coefficients, Frame.data(), Stride);

            GuardedPicture Picture(Width, Height, 0, false);
            ASSERT_EQ(DrawFrame(Frame, Item.Format, Width, Height, Stride, Picture.Target(), Work), S_OK);
            int Worst = 0;
            for(uint32_t Y = 0; Y < Height; ++Y)
                for(uint32_t X = 0; X < Width; ++X)
                {
                    if(X % Block < Margin || X % Block >= Block - Margin || Y % Block < Margin || Y % Block >= Block - Margin)
                        continue;
                    for(int Channel = 0; Channel < 3; ++Channel)
                        Worst = std::max(Worst, std::abs(Picture.Pixel(X, Y)[Channel] - Original[(static_cast<size_t>(Y) * Width + X) * 4 + Channel]));
                }
            EXPECT_LE(Worst, 2) << FormatName(Item.Format) << " " << Width << "x" << Height;
        }
    }

    // Smooth content (at most about 15 codes from one sample to the next), so that the 1/256 of
    // a sample to which positions are rounded costs at most 0.03 of a code.
    uint8_t Smooth(uint32_t X, uint32_t Y, int Plane)
    {
        const double Phase = 1.3 * Plane;
        return static_cast<uint8_t>(std::lround(128.0 + 100.0 * std::sin(0.11 * X + 0.07 * Y + Phase) * std::cos(0.05 * X - 0.09 * Y + Phase)));
    }

    // Scaled frames against the reference sampler here: each plane bilinear at its own
    // resolution with chroma centred between the pixels it covers, then (for YUV) the equations.
    // The loops round twice (rows, then columns: half a code each, and 0.03 for the position),
    // so a BGRA channel is within 1.1 codes of the reference; for YUV each plane is within 1.06
    // codes, which the inverse amplifies to at most 4.1 (blue: 1.16 x 1.06 + 2.11 x 1.06, plus
    // 0.1 for the conversion and the final half code). The SSE2 loops give the same bytes as the
    // portable ones, and one scratch serves every case in turn.
    TEST(FeedPicture, ScalesBilinearlyInEachPlane)
    {
        struct Case
        {
            PixelFormat Format;
            uint32_t Width, Height, Padding, TargetWidth, TargetHeight;
        };
        const Case Cases[] {
            { PixelFormat::Bgra, 1920, 1080, 0, 1280, 720 },  { PixelFormat::Bgra, 1280, 720, 12, 1920, 1080 }, { PixelFormat::Bgra, 640, 480, 3, 1280, 720 },
            { PixelFormat::Bgra, 2, 2, 0, 1920, 1080 },       { PixelFormat::Bgra, 1280, 720, 0, 1280, 360 },   { PixelFormat::Bgra, 1, 1, 0, 7, 5 },
            { PixelFormat::Nv12, 1920, 1080, 0, 1280, 720 },  { PixelFormat::Nv12, 1280, 720, 0, 1280, 720 },   { PixelFormat::Nv12, 640, 480, 5, 1920, 1080 },
            { PixelFormat::Nv12, 2, 2, 0, 7, 5 },             { PixelFormat::Nv12, 1920, 1080, 64, 1279, 719 }, { PixelFormat::Nv12, 4, 1080, 1, 641, 480 },
            { PixelFormat::Yuy2, 1920, 1080, 0, 1280, 720 },  { PixelFormat::Yuy2, 1280, 720, 2, 640, 480 },    { PixelFormat::Yuy2, 2, 1080, 0, 1279, 719 },
            { PixelFormat::Yuy2, 1280, 720, 0, 1280, 720 },   { PixelFormat::Yuy2, 6, 3, 1, 1920, 1080 },
            // The frame's width kept, its height not: rows blended, columns taken as they are.
            { PixelFormat::Bgra, 3, 7, 0, 3, 6 },             { PixelFormat::Bgra, 1, 5, 0, 1, 3 },             { PixelFormat::Nv12, 4, 10, 0, 4, 9 },
            // Areas one pixel wide and one row high.
            { PixelFormat::Nv12, 2, 1080, 0, 640, 360 },      { PixelFormat::Yuy2, 1920, 2, 4, 640, 480 },
        };
        FeedPicture::Scratch Work;
        for(const Case& Item : Cases)
        {
            const uint32_t Stride = RowBytes(Item.Format, Item.Width) + Item.Padding;
            const std::string Name = Describe(Item.Format, Item.Width, Item.Height, Stride, Item.TargetWidth, Item.TargetHeight);
            const std::vector<uint8_t> Frame = MakeFrame(Item.Format, Item.Width, Item.Height, Stride, Smooth);
            GuardedPicture Fast(Item.TargetWidth, Item.TargetHeight, 0, false), Portable(Item.TargetWidth, Item.TargetHeight, 0, false);
            ASSERT_EQ(DrawFrame(Frame, Item.Format, Item.Width, Item.Height, Stride, Fast.Target(), Work, Kernels::Fastest), S_OK) << Name;
            ASSERT_EQ(DrawFrame(Frame, Item.Format, Item.Width, Item.Height, Stride, Portable.Target(), Work, Kernels::Portable), S_OK) << Name;
            EXPECT_TRUE(Fast.Bytes() == Portable.Bytes()) << Name << ": the SSE2 and portable loops differ";

            const FeedPicture::Placement Area = FeedPicture::Place(Item.Width, Item.Height, Item.TargetWidth, Item.TargetHeight);
            const FrameReader Reader { Item.Format, Item.Width, Item.Height, Stride, Frame.data() };
            const Matrix Coefficients = FeedPicture::MatrixFor(Item.Height);
            double Worst = 0;
            uint32_t WorstX = 0, WorstY = 0;
            for(uint32_t Y = 0; Y < Area.Height; ++Y)
                for(uint32_t X = 0; X < Area.Width; ++X)
                {
                    Rgb Expected {};
                    if(Item.Format == PixelFormat::Bgra)
                        Expected = { Reader.Bilinear(0, 2, X, Y, Area.Width, Area.Height), Reader.Bilinear(0, 1, X, Y, Area.Width, Area.Height),
                                     Reader.Bilinear(0, 0, X, Y, Area.Width, Area.Height) };
                    else
                        Expected = Inverse(Coefficients, Reader.Bilinear(0, 0, X, Y, Area.Width, Area.Height), Reader.Bilinear(1, 0, X, Y, Area.Width, Area.Height),
                                           Reader.Bilinear(2, 0, X, Y, Area.Width, Area.Height));
                    const uint8_t* Pixel = Fast.Pixel(Area.X + X, Area.Y + Y);
                    const double Error = std::max({ std::abs(Pixel[0] - Expected.B), std::abs(Pixel[1] - Expected.G), std::abs(Pixel[2] - Expected.R) });
                    if(Error > Worst)
                    {
                        Worst = Error;
                        WorstX = X;
                        WorstY = Y;
                    }
                }
            EXPECT_LE(Worst, Item.Format == PixelFormat::Bgra ? 1.1 : 4.1) << Name << ": worst at " << WorstX << "," << WorstY << " of the area";
        }
    }

    // The SSE2 loops against the portable ones over many random layouts (noise, odd strides,
    // widths that leave every remainder of the eight-column steps, pictures of either
    // orientation, frames against an inaccessible page on one side or the other): the same
    // bytes everywhere, guards included.
    TEST(FeedPicture, FastAndPortableLoopsAgree)
    {
        std::mt19937 Random(2024);
        FeedPicture::Scratch Work;
        const PixelFormat Formats[] { PixelFormat::Bgra, PixelFormat::Nv12, PixelFormat::Yuy2 };
        for(int Round = 0; Round < 600; ++Round)
        {
            const PixelFormat Format = Formats[Round % 3];
            const bool Large = Round % 10 == 0;
            uint32_t Width = 1 + Random() % (Large ? 1920 : 48), Height = 1 + Random() % (Large ? 1080 : 40);
            if(Format != PixelFormat::Bgra)
                Width += Width % 2;
            if(Format == PixelFormat::Nv12)
                Height += Height % 2;
            const uint32_t Stride = RowBytes(Format, Width) + Random() % 9;
            const uint32_t TargetWidth = 1 + Random() % (Large ? 1920 : 70), TargetHeight = 1 + Random() % (Large ? 1080 : 50);
            const bool BottomUp = Random() % 2 == 0;
            const std::string Name = Describe(Format, Width, Height, Stride, TargetWidth, TargetHeight);
            std::vector<uint8_t> Frame(Feed::FrameBytes(static_cast<uint32_t>(Format), Width, Height, Stride));
            ASSERT_FALSE(Frame.empty()) << Name;
            for(uint8_t& Byte : Frame)
                Byte = static_cast<uint8_t>(Random());
            const GuardedFrame Guarded(Frame, Round % 2 == 0);
            const FeedPicture::Frame Input { Format, Width, Height, Stride, Guarded.Data() };
            GuardedPicture Fast(TargetWidth, TargetHeight, 4, BottomUp), Portable(TargetWidth, TargetHeight, 4, BottomUp);
            ASSERT_EQ(FeedPicture::Draw(Input, Fast.Target(), Work, Kernels::Fastest), S_OK) << Name;
            ASSERT_EQ(FeedPicture::Draw(Input, Portable.Target(), Work, Kernels::Portable), S_OK) << Name;
            ASSERT_TRUE(Fast.Bytes() == Portable.Bytes()) << Name;
            ASSERT_TRUE(Fast.GuardsIntact()) << Name;
        }
    }

    // A BGRA frame of the picture's size is copied exactly (alpha made opaque), from rows at any
    // byte offset, into a picture of either orientation.
    TEST(FeedPicture, BgraOfThePicturesSizeIsCopiedExactly)
    {
        struct Case
        {
            uint32_t Width, Height, Padding;
            bool BottomUp;
        };
        const Case Cases[] { { 1280, 720, 3, false }, { 1920, 1080, 0, true }, { 2, 2, 1, false }, { 3, 1, 0, true } };
        FeedPicture::Scratch Work;
        std::mt19937 Random(5);
        for(const Case& Item : Cases)
        {
            const uint32_t Stride = Item.Width * 4 + Item.Padding;
            std::vector<uint8_t> Frame(Feed::FrameBytes(static_cast<uint32_t>(PixelFormat::Bgra), Item.Width, Item.Height, Stride));
            for(uint8_t& Byte : Frame)
                Byte = static_cast<uint8_t>(Random());
            for(const Kernels Use : { Kernels::Fastest, Kernels::Portable })
            {
                GuardedPicture Picture(Item.Width, Item.Height, 8, Item.BottomUp);
                ASSERT_EQ(DrawFrame(Frame, PixelFormat::Bgra, Item.Width, Item.Height, Stride, Picture.Target(), Work, Use), S_OK);
                size_t Differences = 0;
                for(uint32_t Y = 0; Y < Item.Height; ++Y)
                    for(uint32_t X = 0; X < Item.Width; ++X)
                    {
                        const uint8_t* Source = &Frame[static_cast<size_t>(Y) * Stride + X * 4];
                        const uint8_t* Pixel = Picture.Pixel(X, Y);
                        if(Pixel[0] != Source[0] || Pixel[1] != Source[1] || Pixel[2] != Source[2] || Pixel[3] != 0xFF)
                            ++Differences;
                    }
                EXPECT_EQ(Differences, 0u) << Item.Width << "x" << Item.Height;
                EXPECT_TRUE(Picture.GuardsIntact()) << Item.Width << "x" << Item.Height;
            }
        }
    }

    // A frame of one colour: the area is that colour to its last row and column, the rest of the
    // picture black and opaque, nothing written outside the picture's pixels (guards before, after
    // and in each row's padding), and nothing read beyond the frame's bytes on either side (the
    // frame ends at, or starts right after, an inaccessible page).
    TEST(FeedPicture, BarsAreBlackAndNothingOutsideIsTouched)
    {
        struct Case
        {
            PixelFormat Format;
            uint32_t Width, Height, Padding, TargetWidth, TargetHeight;
            bool BottomUp;
        };
        const Case Cases[] {
            { PixelFormat::Nv12, 640, 480, 0, 1280, 720, false },    // bars left and right
            { PixelFormat::Yuy2, 1920, 1080, 2, 640, 480, true },    // above and below, bottom-up
            { PixelFormat::Bgra, 1280, 720, 0, 1281, 720, false },   // a one-pixel bar
            { PixelFormat::Nv12, 1282, 720, 6, 1280, 720, false },   // a one-row bar
            { PixelFormat::Bgra, 2, 1080, 1, 1919, 1079, true },     // odd picture, a two-pixel frame
            { PixelFormat::Yuy2, 1920, 2, 0, 2, 2, false },          // one row of picture
            { PixelFormat::Nv12, 1920, 1080, 0, 1920, 1080, false }, // the largest, no bars
            { PixelFormat::Bgra, 1920, 1080, 0, 1920, 1080, true },
            { PixelFormat::Yuy2, 2, 1, 0, 3, 3, false },
            { PixelFormat::Nv12, 2, 1080, 0, 640, 360, false },      // an area one pixel wide
            { PixelFormat::Bgra, 1920, 2, 0, 640, 480, true },       // and one row high
        };
        FeedPicture::Scratch Work;
        for(const Case& Item : Cases)
        {
            const uint32_t Stride = RowBytes(Item.Format, Item.Width) + Item.Padding;
            // Pure white in YUV (235, 128, 128); a BGRA colour whose alpha the picture ignores.
            const std::vector<uint8_t> Bytes = MakeFrame(Item.Format, Item.Width, Item.Height, Stride, [&](uint32_t, uint32_t, int Plane) -> uint8_t {
                if(Item.Format == PixelFormat::Bgra)
                    return Plane == 0 ? 200 : Plane == 1 ? 100 : Plane == 2 ? 50 : 0;
                return Plane == 0 ? 235 : 128;
            });
            const uint8_t Expected[4] { static_cast<uint8_t>(Item.Format == PixelFormat::Bgra ? 200 : 255), static_cast<uint8_t>(Item.Format == PixelFormat::Bgra ? 100 : 255),
                                        static_cast<uint8_t>(Item.Format == PixelFormat::Bgra ? 50 : 255), 0xFF };
            const FeedPicture::Placement Area = FeedPicture::Place(Item.Width, Item.Height, Item.TargetWidth, Item.TargetHeight);
            for(const bool AtEnd : { true, false })
                for(const Kernels Use : { Kernels::Fastest, Kernels::Portable })
                {
                    const std::string Name = Describe(Item.Format, Item.Width, Item.Height, Stride, Item.TargetWidth, Item.TargetHeight) +
                                             (AtEnd ? ", frame at a page's end" : ", frame at a page's start") + (Use == Kernels::Fastest ? ", SSE2" : ", portable");
                    const GuardedFrame Frame(Bytes, AtEnd);
                    GuardedPicture Picture(Item.TargetWidth, Item.TargetHeight, 5, Item.BottomUp);
                    ASSERT_EQ(FeedPicture::Draw({ Item.Format, Item.Width, Item.Height, Stride, Frame.Data() }, Picture.Target(), Work, Use), S_OK) << Name;
                    size_t WrongBars = 0, WrongArea = 0;
                    for(uint32_t Y = 0; Y < Item.TargetHeight; ++Y)
                        for(uint32_t X = 0; X < Item.TargetWidth; ++X)
                        {
                            const uint8_t* Pixel = Picture.Pixel(X, Y);
                            const bool Inside = X >= Area.X && X < Area.X + Area.Width && Y >= Area.Y && Y < Area.Y + Area.Height;
                            if(Inside && (std::abs(Pixel[0] - Expected[0]) > 1 || std::abs(Pixel[1] - Expected[1]) > 1 || std::abs(Pixel[2] - Expected[2]) > 1 ||
                                          Pixel[3] != 0xFF))
                                ++WrongArea;
                            if(!Inside && (Pixel[0] != 0 || Pixel[1] != 0 || Pixel[2] != 0 || Pixel[3] != 0xFF))
                                ++WrongBars;
                        }
                    EXPECT_EQ(WrongArea, 0u) << Name;
                    EXPECT_EQ(WrongBars, 0u) << Name;
                    EXPECT_TRUE(Picture.GuardsIntact()) << Name;
                }
        }
    }

    // What the feed refuses, and a picture that cannot hold the drawing, are refused before a
    // byte is written; the smallest layouts the feed accepts are drawn.
    TEST(FeedPicture, RefusesLayoutsTheFeedRefuses)
    {
        struct Case
        {
            const char* Name;
            uint32_t Format, Width, Height, Stride;
            uint32_t TargetWidth, TargetHeight;
            ptrdiff_t TargetStride;
            HRESULT Expected;
        };
        constexpr auto Bgra = static_cast<uint32_t>(PixelFormat::Bgra), Nv12 = static_cast<uint32_t>(PixelFormat::Nv12), Yuy2 = static_cast<uint32_t>(PixelFormat::Yuy2);
        const Case Cases[] {
            { "format none", 0, 64, 64, 256, 64, 64, 256, E_INVALIDARG },
            { "format unknown", 4, 64, 64, 256, 64, 64, 256, E_INVALIDARG },
            { "width 0", Bgra, 0, 64, 256, 64, 64, 256, E_INVALIDARG },
            { "height 0", Bgra, 64, 0, 256, 64, 64, 256, E_INVALIDARG },
            { "width above the maximum", Bgra, 1922, 2, 1922 * 4, 64, 64, 256, E_INVALIDARG },
            { "height above the maximum", Yuy2, 2, 1082, 4, 64, 64, 256, E_INVALIDARG },
            { "NV12 of odd width", Nv12, 63, 64, 64, 64, 64, 256, E_INVALIDARG },
            { "NV12 of odd height", Nv12, 64, 63, 64, 64, 64, 256, E_INVALIDARG },
            { "YUY2 of odd width", Yuy2, 63, 64, 128, 64, 64, 256, E_INVALIDARG },
            { "stride shorter than a row", Bgra, 64, 64, 255, 64, 64, 256, E_INVALIDARG },
            { "frame larger than a slot", Bgra, 1920, 1080, 1920 * 4 + 4, 64, 64, 256, E_INVALIDARG },
            { "picture width 0", Bgra, 64, 64, 256, 0, 64, 256, E_INVALIDARG },
            { "picture height 0", Bgra, 64, 64, 256, 64, 0, 256, E_INVALIDARG },
            { "picture above the maximum", Bgra, 64, 64, 256, 1921, 64, 1921 * 4, E_INVALIDARG },
            { "picture stride short", Bgra, 64, 64, 256, 64, 64, 255, E_INVALIDARG },
            { "bottom-up picture stride short", Bgra, 64, 64, 256, 64, 64, -255, E_INVALIDARG },
            { "BGRA 1x1", Bgra, 1, 1, 4, 64, 64, 256, S_OK },
            { "YUY2 2x1", Yuy2, 2, 1, 4, 64, 64, 256, S_OK },
            { "NV12 2x2 into 1x1", Nv12, 2, 2, 2, 1, 1, 4, S_OK },
        };
        FeedPicture::Scratch Work;
        std::vector<uint8_t> Frame(Feed::SlotPixelBytes, 0x40);
        for(const Case& Item : Cases)
        {
            std::vector<uint8_t> Memory(64 * 64 * 4 + 2 * 1921 * 4, Guard);
            uint8_t* First = Memory.data() + (Item.TargetStride < 0 ? 64 * 64 * 4 : 0);
            const FeedPicture::Target Picture { First, Item.TargetStride, Item.TargetWidth, Item.TargetHeight };
            const HRESULT Result =
                FeedPicture::Draw({ static_cast<PixelFormat>(Item.Format), Item.Width, Item.Height, Item.Stride, Frame.data() }, Picture, Work);
            EXPECT_EQ(Result, Item.Expected) << Item.Name;
            if(FAILED(Item.Expected))
            {
                EXPECT_TRUE(std::all_of(Memory.begin(), Memory.end(), [](uint8_t Byte) { return Byte == Guard; })) << Item.Name << ": written";
            }
        }
        uint8_t Pixel[4] {};
        EXPECT_EQ(FeedPicture::Draw({ PixelFormat::Bgra, 1, 1, 4, nullptr }, { Pixel, 4, 1, 1 }, Work), E_POINTER);
        EXPECT_EQ(FeedPicture::Draw({ PixelFormat::Bgra, 1, 1, 4, Pixel }, { nullptr, 4, 1, 1 }, Work), E_POINTER);
    }
}
