/*
 * Judges a received picture against what its frame index and rate predict, and holds the pixel
 * work around that. NV12 or YUY2 data is first turned into packed RGB pixels, which the check then
 * reads; pictures can be halved, tiled into one sheet and written as PNG. The check measures from
 * the outside inward: it finds the box's edges, then looks for stray pixels outside them and text
 * lines inside them, so each step rests on the edges found before it. The functions share no state
 * beyond the constants, and pixels are read as 0xRRGGBB throughout.
 */
#include "FramePicture.h"

#include "Common/ComPtr.h"
#include "StandInReport.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
    // Dark blue, 139 of 255 in the blue channel. The half-covered test for a box pixel therefore
    // starts at a blue value of 70.
    constexpr uint32_t BoxColour = 0x00008B;
    // Khaki text; anti-aliased edges blend into the box, so interior pixels are what counts.
    constexpr int TextRed = 240, TextGreen = 230, TextBlue = 140, TextTolerance = 32;
    // Found edges against the computed ones: rounding and anti-aliasing move them by a pixel.
    constexpr float EdgeTolerance = 2.0f;
    constexpr float CaptionCentreTolerance = 8.0f;
    constexpr unsigned MinimalCaptionPixels = 40;

    int Red(uint32_t Pixel) { return static_cast<int>((Pixel >> 16) & 0xFF); }
    int Green(uint32_t Pixel) { return static_cast<int>((Pixel >> 8) & 0xFF); }
    int Blue(uint32_t Pixel) { return static_cast<int>(Pixel & 0xFF); }

    // Mostly the box colour (at least half covered, and not text).
    bool IsBox(uint32_t Pixel) { return Blue(Pixel) * 2 > Blue(BoxColour) && Red(Pixel) < 64 && Green(Pixel) < 64; }
    // Each channel must be near khaki by itself, which suits pictures that kept full colour for
    // every pixel.
    bool IsText(uint32_t Pixel)
    {
        return std::abs(Red(Pixel) - TextRed) <= TextTolerance && std::abs(Green(Pixel) - TextGreen) <= TextTolerance &&
               std::abs(Blue(Pixel) - TextBlue) <= TextTolerance;
    }
    // Up to 8 per channel still counts as black, so small conversion errors in the background are
    // not reported.
    bool IsBlack(uint32_t Pixel) { return Red(Pixel) <= 8 && Green(Pixel) <= 8 && Blue(Pixel) <= 8; }
    // With shared chroma a thin stroke takes colour from the box beside it; its brightness
    // stays its own (BT.709 luma of khaki is 226, of the box 10).
    bool IsBrightAsText(uint32_t Pixel)
    {
        // Any colour of the right brightness passes here, even white (255 against about 226,
        // within 32), so this test says nothing about hue.
        const double Luma = 0.2126 * Red(Pixel) + 0.7152 * Green(Pixel) + 0.0722 * Blue(Pixel);
        return std::fabs(Luma - (0.2126 * TextRed + 0.7152 * TextGreen + 0.0722 * TextBlue)) <= TextTolerance;
    }

    // A run of neighbouring rows with text. Left starts at the maximum and Right at 0 so that the
    // first min and max take over the first pixel's column. Right is inclusive while Bottom is
    // exclusive: width is Right - Left + 1, height is Bottom - Top.
    struct Band
    {
        UINT32 Top = 0;
        UINT32 Bottom = 0; // exclusive
        UINT32 Left = UINT32_MAX;
        UINT32 Right = 0; // inclusive
        unsigned Pixels = 0;
    };
}

// Collects deviations rather than stopping at the first, but returns early where later steps would
// have nothing to measure: an unusable frame, no box on the middle row, or a number of text lines
// other than three.
std::vector<std::string> CheckFramePicture(const FramePixels& Frame, UINT32 Index, UINT32 RateNumerator, UINT32 RateDenominator, bool SharedChroma)
{
    const float EdgeSlack = SharedChroma ? EdgeTolerance + 1.0f : EdgeTolerance;
    // Chroma belongs to pixel pairs, so the box's colour can reach one pixel further than
    // anti-aliasing alone would carry it.
    const UINT32 Margin = SharedChroma ? 2 : 1;
    const auto Text = SharedChroma ? IsBrightAsText : IsText;
    std::vector<std::string> Deviations;
    // At() does no bounds check, so the pixel count must match the size before anything is read.
    // The rates are divisors or factors of the swing's period and must not be zero.
    if(Frame.Width < 16 || Frame.Height < 16 || Frame.Pixels.size() != static_cast<size_t>(Frame.Width) * Frame.Height || RateNumerator == 0 ||
       RateDenominator == 0)
    {
        Deviations.push_back("no picture to check");
        return Deviations;
    }
    const float W = static_cast<float>(Frame.Width);
    const float H = static_cast<float>(Frame.Height);
    // Where the box must be: it swings with a period of four seconds of frames.
    const float Offset = sinf(static_cast<float>(Index) * 6.2831855f / (static_cast<float>(RateNumerator) * 4.0f / static_cast<float>(RateDenominator))) * (W / 6.0f);
    // At 1920x1080 and 30/1 the period is 120 frames. Index 0 gives no offset and a box from 384
    // to 1536; index 30 gives the full offset of 320 and a box from 704 to 1856. The top and
    // bottom stay at 135 and 945. The swing of W/6 is less than the side margin of W/5, so the box
    // stays in the frame.
    const float ExpectedLeft = W / 5.0f + Offset;
    const float ExpectedRight = (W - W / 5.0f) + Offset;
    const float ExpectedTop = H * 0.125f;
    const float ExpectedBottom = H - H * 0.125f;

    // The box's sides on the middle row, its top and bottom on a column just inside its left side.
    const UINT32 Middle = Frame.Height / 2;
    // Scanning inward from both sides means that text crossing the middle row cannot be mistaken
    // for an edge.
    UINT32 Left = 0;
    while(Left < Frame.Width && !IsBox(Frame.At(Left, Middle)))
        ++Left;
    if(Left == Frame.Width)
    {
        Deviations.push_back("no box on the middle row");
        return Deviations;
    }
    // Right is exclusive. The pixel at Left is a box pixel, so this scan ends at Left + 1 at the
    // latest.
    UINT32 Right = Frame.Width;
    while(Right > Left && !IsBox(Frame.At(Right - 1, Middle)))
        --Right;
    // Four pixels in gets past the blended edge while staying near the side, and the clamp keeps
    // the column within the frame. If the column holds no box pixel, Top and Bottom both end up at
    // the frame's height and the text search below finds nothing.
    const UINT32 Inside = std::min(Left + 4, Frame.Width - 1);
    UINT32 Top = 0;
    while(Top < Frame.Height && !IsBox(Frame.At(Inside, Top)))
        ++Top;
    UINT32 Bottom = Frame.Height;
    while(Bottom > Top && !IsBox(Frame.At(Inside, Bottom - 1)))
        --Bottom;
    const auto Edge = [&](const char* Name, UINT32 Found, float Expected) {
        if(std::fabs(static_cast<float>(Found) - Expected) > EdgeSlack)
            Deviations.push_back(StandInFormat("box %s edge at %u, expected %.1f", Name, Found, Expected));
    };
    Edge("left", Left, ExpectedLeft);
    Edge("right", Right, ExpectedRight);
    Edge("top", Top, ExpectedTop);
    Edge("bottom", Bottom, ExpectedBottom);
    // The tolerance is much tighter than the one used to find the box: finding accepts
    // half-blended pixels, while this sample should be the plain fill.
    if(const uint32_t Colour = Frame.At(Inside, Middle); std::abs(Red(Colour) - Red(BoxColour)) > 3 || std::abs(Green(Colour) - Green(BoxColour)) > 3 ||
                                                         std::abs(Blue(Colour) - Blue(BoxColour)) > 3)
        Deviations.push_back(StandInFormat("box colour 0x%06X, expected 0x%06X", Colour, BoxColour));

    // Outside the box (a pixel of anti-aliasing aside) everything is black: the text moves with
    // the box and never leaves it.
    unsigned Stray = 0;
    for(UINT32 Y = 0; Y < Frame.Height; ++Y)
        for(UINT32 X = 0; X < Frame.Width; ++X)
        {
            // The margin is added to X and Y instead of being subtracted from Left and Top,
            // because these are unsigned and a box at column 0 would wrap around.
            const bool NearBox = X + Margin >= Left && X < Right + Margin && Y + Margin >= Top && Y < Bottom + Margin;
            if(!NearBox && !IsBlack(Frame.At(X, Y)))
                ++Stray;
        }
    if(Stray)
        Deviations.push_back(StandInFormat("%u pixels outside the box are not black", Stray));

    // Text rows inside the box, grouped into lines separated by rows without text. With shared
    // chroma a hairline (the caption's brackets) can miss one row: a line ends after two.
    std::vector<Band> Bands;
    bool InBand = false;
    const UINT32 LineGap = SharedChroma ? 2 : 1;
    UINT32 EmptyRows = 0;
    // The scan stays two pixels inside the box on every side, clear of its blended edges. The
    // bound is written as Y + 2 < Bottom so that a small Bottom does not wrap.
    for(UINT32 Y = Top + 2; Y + 2 < Bottom; ++Y)
    {
        Band Row;
        for(UINT32 X = Left + 2; X + 2 < Right; ++X)
            if(Text(Frame.At(X, Y)))
            {
                ++Row.Pixels;
                Row.Left = std::min(Row.Left, X);
                Row.Right = std::max(Row.Right, X);
            }
        if(!Row.Pixels)
        {
            // With a gap of two, a single empty row leaves the line open and the next text row
            // continues it; a second empty row closes it.
            if(++EmptyRows >= LineGap)
                InBand = false;
            continue;
        }
        EmptyRows = 0;
        if(!InBand)
        {
            Bands.push_back({ Y, Y, UINT32_MAX, 0, 0 });
            InBand = true;
        }
        // Taken afresh for every row, since adding a band can move the vector's elements.
        Band& Line = Bands.back();
        // Bottom moves only on rows with text, so empty rows after the last stroke do not add to
        // the line's height.
        Line.Bottom = Y + 1;
        Line.Left = std::min(Line.Left, Row.Left);
        Line.Right = std::max(Line.Right, Row.Right);
        Line.Pixels += Row.Pixels;
    }
    // In small type the dot of an i and the hook of a g (the caption "No signal" has both) stand
    // apart from their line: a band of at most a quarter of the height and an eighth of the width
    // of a band right above or below it, at most its own height away (two rows at least),
    // belongs to that line (the caption itself is larger than that against the clock line).
    const auto IsMarkOf = [](const Band& Mark, const Band& Line, UINT32 Gap) {
        // For example, a dot 2 rows high and 3 columns wide joins a line at least 8 rows high and
        // 24 columns wide, if no more than 2 rows lie between them.
        const UINT32 Height = Mark.Bottom - Mark.Top;
        return Gap <= std::max<UINT32>(Height, 2) && (Mark.Right - Mark.Left + 1) * 8 <= Line.Right - Line.Left + 1 && Height * 4 <= Line.Bottom - Line.Top;
    };
    for(size_t At = 0; At + 1 < Bands.size();)
    {
        Band& Upper = Bands[At];
        Band& Lower = Bands[At + 1];
        // Bands are in row order and do not overlap, also after a merge, so this difference does
        // not wrap.
        const UINT32 Gap = Lower.Top - Upper.Bottom;
        const bool UpperIsMark = IsMarkOf(Upper, Lower, Gap);
        if(!UpperIsMark && !IsMarkOf(Lower, Upper, Gap))
        {
            ++At;
            continue;
        }
        Band& Line = UpperIsMark ? Lower : Upper;
        const Band Mark = UpperIsMark ? Upper : Lower;
        Line.Top = std::min(Line.Top, Mark.Top);
        Line.Bottom = std::max(Line.Bottom, Mark.Bottom);
        Line.Left = std::min(Line.Left, Mark.Left);
        Line.Right = std::max(Line.Right, Mark.Right);
        Line.Pixels += Mark.Pixels;
        // Whichever of the two is removed, the merged line ends up at At. At is not advanced, so
        // the line is next compared with its new lower neighbour and can take in a mark on that
        // side too.
        Bands.erase(Bands.begin() + static_cast<ptrdiff_t>(UpperIsMark ? At : At + 1));
    }
    // First and last band can be taken for index line and caption only when there are exactly
    // three. The message gives each band's rows and columns to show what was split or joined.
    if(Bands.size() != 3)
    {
        std::string Rows;
        for(const Band& Line : Bands)
            Rows += StandInFormat(" %u-%u@%u-%u", Line.Top, Line.Bottom, Line.Left, Line.Right);
        Deviations.push_back(StandInFormat("%u lines of text in the box, expected 3 (index, clock, caption); rows and columns:%s", static_cast<unsigned>(Bands.size()),
                                           Rows.c_str()));
        return Deviations;
    }
    const Band& IndexLine = Bands.front();
    const Band& Caption = Bands.back();
    const float BoxCentre = (static_cast<float>(Left) + static_cast<float>(Right)) / 2.0f;
    // The added 1 makes the inclusive Right exclusive like the box's: columns 900 to 1019 centre
    // on 960, the centre of a box from 384 to 1536.
    const float CaptionCentre = (static_cast<float>(Caption.Left) + static_cast<float>(Caption.Right) + 1.0f) / 2.0f;
    if(Caption.Pixels < MinimalCaptionPixels)
        Deviations.push_back(StandInFormat("caption has only %u khaki pixels", Caption.Pixels));
    // The caption must be less than half as high as the index line: against 40 rows, 19 pass and
    // 20 do not.
    if((Caption.Bottom - Caption.Top) * 2 >= IndexLine.Bottom - IndexLine.Top)
        Deviations.push_back(StandInFormat("last line is %u rows high, not small against the index line's %u: not the caption", Caption.Bottom - Caption.Top,
                                           IndexLine.Bottom - IndexLine.Top));
    if(std::fabs(CaptionCentre - BoxCentre) > CaptionCentreTolerance)
        Deviations.push_back(StandInFormat("caption centred at %.1f, box at %.1f", CaptionCentre, BoxCentre));
    return Deviations;
}

namespace
{
    // The weights of red and blue in luma; green's is what remains to 1.
    struct Inverse
    {
        double Kr, Kb;
    };

    // Red and blue follow from luma and one chroma difference each; green is then solved from the
    // luma equation, so it must come last. Y 235 with both chroma at 128 gives white, Y 16 gives
    // black. Values outside the limited range overshoot (Y 0 gives about -19) and are clamped
    // before the unsigned cast.
    uint32_t ToPixel(const Inverse& M, int Y, int Cb, int Cr)
    {
        // Limited range: luma 16-235, chroma 16-240 around 128.
        const double Luma = (Y - 16) / 219.0;
        const double Pb = (Cb - 128) / 224.0, Pr = (Cr - 128) / 224.0;
        const double R = Luma + 2.0 * (1.0 - M.Kr) * Pr;
        const double B = Luma + 2.0 * (1.0 - M.Kb) * Pb;
        const double G = (Luma - M.Kr * R - M.Kb * B) / (1.0 - M.Kr - M.Kb);
        const auto Channel = [](double Value) { return static_cast<uint32_t>(std::clamp(std::lround(Value * 255.0), 0L, 255L)); };
        return (Channel(R) << 16) | (Channel(G) << 8) | Channel(B);
    }

    Inverse InverseOf(bool Bt709) { return Bt709 ? Inverse { 0.2126, 0.0722 } : Inverse { 0.299, 0.114 }; }
}

void Nv12ToPixels(FramePixels& Frame, const BYTE* Data, ptrdiff_t Stride, bool Bt709)
{
    const Inverse M = InverseOf(Bt709);
    // The chroma plane is taken to follow directly after Height luma rows, with the same stride.
    const BYTE* Chroma = Data + Stride * static_cast<ptrdiff_t>(Frame.Height);
    for(UINT32 Y = 0; Y < Frame.Height; ++Y)
        for(UINT32 X = 0; X < Frame.Width; ++X)
        {
            // Pixel (5, 3) reads bytes 4 and 5 of chroma row 1, as do (4, 2), (5, 2) and (4, 3):
            // chroma is repeated over the block, not interpolated.
            const BYTE* Pair = Chroma + Stride * static_cast<ptrdiff_t>(Y / 2) + (X & ~1u);
            Frame.Pixels[static_cast<size_t>(Y) * Frame.Width + X] = ToPixel(M, Data[Stride * static_cast<ptrdiff_t>(Y) + X], Pair[0], Pair[1]);
        }
}

void Yuy2ToPixels(FramePixels& Frame, const BYTE* Data, ptrdiff_t Stride, bool Bt709)
{
    const Inverse M = InverseOf(Bt709);
    for(UINT32 Y = 0; Y < Frame.Height; ++Y)
        for(UINT32 X = 0; X < Frame.Width; ++X)
        {
            // Four bytes hold two pixels. Pixels 4 and 5 both use bytes 8 to 11: the even one
            // takes its luma from the first, the odd one from the third, and they share the chroma
            // in the second and fourth.
            const BYTE* Quad = Data + Stride * static_cast<ptrdiff_t>(Y) + (X & ~1u) * 2;
            Frame.Pixels[static_cast<size_t>(Y) * Frame.Width + X] = ToPixel(M, Quad[X & 1 ? 2 : 0], Quad[1], Quad[3]);
        }
}

// An odd last column or row is dropped: 5x3 becomes 2x1.
FramePixels HalveFrame(const FramePixels& Frame)
{
    FramePixels Half;
    Half.Width = Frame.Width / 2;
    Half.Height = Frame.Height / 2;
    Half.Pixels.resize(static_cast<size_t>(Half.Width) * Half.Height);
    for(UINT32 Y = 0; Y < Half.Height; ++Y)
        for(UINT32 X = 0; X < Half.Width; ++X)
        {
            const uint32_t Four[] = { Frame.At(2 * X, 2 * Y), Frame.At(2 * X + 1, 2 * Y), Frame.At(2 * X, 2 * Y + 1), Frame.At(2 * X + 1, 2 * Y + 1) };
            uint32_t Mean = 0;
            for(unsigned Shift = 0; Shift < 24; Shift += 8)
            {
                uint32_t Sum = 0;
                for(uint32_t Pixel : Four)
                    Sum += (Pixel >> Shift) & 0xFF;
                // Adding 2 rounds to nearest, with halves going up: 10, 10, 11 and 11 give 11.
                // Each channel is averaged by itself so that no carry reaches its neighbour.
                Mean |= ((Sum + 2) / 4) << Shift;
            }
            Half.Pixels[static_cast<size_t>(Y) * Half.Width + X] = Mean;
        }
    return Half;
}

FramePixels ContactSheet(const std::vector<FramePixels>& Tiles, UINT32 Columns, UINT32 Rows)
{
    FramePixels Sheet;
    if(Tiles.empty() || Columns == 0 || Rows == 0)
        return Sheet;
    const UINT32 TileWidth = Tiles.front().Width;
    const UINT32 TileHeight = Tiles.front().Height;
    Sheet.Width = TileWidth * Columns;
    Sheet.Height = TileHeight * Rows;
    Sheet.Pixels.assign(static_cast<size_t>(Sheet.Width) * Sheet.Height, 0);
    // Tiles beyond Columns x Rows are left out, and the sheet does not grow for them.
    for(size_t Tile = 0; Tile < Tiles.size() && Tile < static_cast<size_t>(Columns) * Rows; ++Tile)
    {
        const FramePixels& Source = Tiles[Tile];
        // A tile of another size would not fit the copy below; it is skipped and its place stays
        // black.
        if(Source.Width != TileWidth || Source.Height != TileHeight)
            continue;
        // With four columns, tile 5 goes to the second column of the second row.
        const UINT32 Left = static_cast<UINT32>(Tile % Columns) * TileWidth;
        const UINT32 Top = static_cast<UINT32>(Tile / Columns) * TileHeight;
        for(UINT32 Y = 0; Y < TileHeight; ++Y)
            std::copy_n(Source.Pixels.begin() + static_cast<ptrdiff_t>(Y) * TileWidth, TileWidth,
                        Sheet.Pixels.begin() + static_cast<ptrdiff_t>(Top + Y) * Sheet.Width + Left);
    }
    return Sheet;
}

HRESULT SaveFramePng(const FramePixels& Frame, const std::wstring& Path) noexcept
{
    try
    {
        if(Frame.Width == 0 || Frame.Height == 0)
            return E_INVALIDARG;
        ComPtr<IWICImagingFactory> Factory;
        HRESULT Result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), Factory.put_void());
        ComPtr<IWICStream> Stream;
        ComPtr<IWICBitmapEncoder> Encoder;
        ComPtr<IWICBitmapFrameEncode> Encode;
        ComPtr<IPropertyBag2> Options;
        // The order is required by WIC: the stream needs its file before the encoder takes it, and
        // the frame must be initialised before its size and format are set. The first failure ends
        // the chain and its code is returned.
        if(FAILED(Result) || FAILED(Result = Factory->CreateStream(Stream.put())) || FAILED(Result = Stream->InitializeFromFilename(Path.c_str(), GENERIC_WRITE)) ||
           FAILED(Result = Factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, Encoder.put())) ||
           FAILED(Result = Encoder->Initialize(Stream.get(), WICBitmapEncoderNoCache)) || FAILED(Result = Encoder->CreateNewFrame(Encode.put(), Options.put())) ||
           FAILED(Result = Encode->Initialize(Options.get())) || FAILED(Result = Encode->SetSize(Frame.Width, Frame.Height)))
            return Result;
        WICPixelFormatGUID Format = GUID_WICPixelFormat24bppBGR;
        if(FAILED(Result = Encode->SetPixelFormat(&Format)))
            return Result;
        // SetPixelFormat may replace the requested format with the nearest one the encoder
        // supports. The rows below are laid out as 24-bit BGR, so any other answer has to stop
        // here.
        if(!IsEqualGUID(Format, GUID_WICPixelFormat24bppBGR))
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
        const UINT Stride = (Frame.Width * 3 + 3) & ~3u;
        std::vector<BYTE> Rows(static_cast<size_t>(Stride) * Frame.Height);
        for(UINT32 Y = 0; Y < Frame.Height; ++Y)
            for(UINT32 X = 0; X < Frame.Width; ++X)
            {
                const uint32_t Pixel = Frame.At(X, Y);
                BYTE* Target = Rows.data() + static_cast<size_t>(Y) * Stride + static_cast<size_t>(X) * 3;
                Target[0] = static_cast<BYTE>(Pixel);
                Target[1] = static_cast<BYTE>(Pixel >> 8);
                Target[2] = static_cast<BYTE>(Pixel >> 16);
            }
        // The frame has to be committed before the encoder, whose own commit completes the file.
        if(FAILED(Result = Encode->WritePixels(Frame.Height, Stride, static_cast<UINT>(Rows.size()), Rows.data())) || FAILED(Result = Encode->Commit()))
            return Result;
        return Encoder->Commit();
    }
    catch(...)
    {
        // The function is noexcept, so a failed allocation of the row buffer must become an error
        // code here instead of ending the process.
        return E_OUTOFMEMORY;
    }
}
