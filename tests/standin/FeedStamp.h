#pragma once

// The stamp a test producer puts on every frame it feeds the camera, and the stand-in reads back
// from every sample it receives: two bands of blocks, one along the top of the frame and one
// along its bottom, each carrying the same code, the rest of the frame black.
//
// The code survives what the camera does to a frame: scaling with the aspect ratio kept and
// letterboxing in black, the conversion to NV12 or YUY2 (chroma shared by pixel pairs, limited
// range) and back. A band is a row of Cells blocks as wide as the frame, each grey (bit 0) or
// white (bit 1), never black, so the band's ends are where the picture's bright pixels end; a
// block is read as the mean brightness of its middle half. The code holds the producer's run (a
// number the test gives each producer), the frame's number, the low 32 bits of the time it was
// written (100-ns units of MFGetSystemTime), the frame's size (which says where the letterboxed
// picture must lie) and a CRC-8; fixed marks open and close it. A frame whose two bands do not
// agree was put together from two frames (torn).
//
// Header-only: the test producer writes stamps with it, the stand-in reads them.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace FeedStamp
{
    constexpr uint32_t RunBits = 6;
    constexpr uint32_t NumberBits = 20;
    constexpr uint32_t TimeBits = 32;
    constexpr uint32_t HalfSizeBits = 10;  // width and height in units of two pixels
    constexpr uint32_t CheckBits = 8;
    constexpr uint32_t DataBits = RunBits + NumberBits + TimeBits + 2 * HalfSizeBits + CheckBits;
    // 1 0 before the data, 0 1 after it.
    constexpr uint32_t Cells = DataBits + 4;

    // The bands' brightness: grey for 0, white for 1 (BGRA, all three the same). Black stays
    // below Dark, every block above it; a bit is 1 above Threshold.
    constexpr uint8_t Grey = 100;
    constexpr uint8_t White = 235;
    constexpr int Dark = 60;
    constexpr int Threshold = (Grey + White) / 2;

    struct Code
    {
        uint32_t Run = 0;        // below 1 << RunBits
        uint32_t Number = 0;     // below 1 << NumberBits (the frame's number, wrapped)
        uint32_t Time = 0;       // the low 32 bits of the writing time
        uint32_t Width = 0;      // the frame's size, even (odd sizes are stamped one smaller)
        uint32_t Height = 0;

        bool operator==(const Code& Other) const noexcept
        {
            return Run == Other.Run && Number == Other.Number && Time == Other.Time && Width == Other.Width && Height == Other.Height;
        }
    };

    // The rows of each band: a tenth of the frame, at least 8.
    constexpr uint32_t BandRows(uint32_t Height) noexcept { return Height / 10 < 8 ? 8 : Height / 10; }

    inline uint8_t Crc8(uint64_t Bits, uint32_t Count) noexcept
    {
        uint8_t Crc = 0;
        for(uint32_t Index = 0; Index < Count; ++Index)
        {
            const bool Bit = ((Bits >> (Count - 1 - Index)) & 1) != 0;
            const bool Top = (Crc & 0x80) != 0;
            Crc = static_cast<uint8_t>(Crc << 1);
            if(Bit != Top)
                Crc ^= 0x07;
        }
        return Crc;
    }

    // The cells' bits, first cell first.
    struct CellBits
    {
        bool Bit[Cells] {};
    };

    inline CellBits Encode(const Code& Value) noexcept
    {
        // Run, number, half width, half height: 46 bits; then the time; the check covers both.
        const uint64_t Head = (static_cast<uint64_t>(Value.Run & ((1u << RunBits) - 1)) << (NumberBits + 2 * HalfSizeBits)) |
                              (static_cast<uint64_t>(Value.Number & ((1u << NumberBits) - 1)) << (2 * HalfSizeBits)) |
                              (static_cast<uint64_t>((Value.Width / 2) & ((1u << HalfSizeBits) - 1)) << HalfSizeBits) |
                              ((Value.Height / 2) & ((1u << HalfSizeBits) - 1));
        constexpr uint32_t HeadBits = RunBits + NumberBits + 2 * HalfSizeBits;
        const uint8_t Check = static_cast<uint8_t>(Crc8(Head, HeadBits) ^ Crc8(Value.Time, TimeBits) ^ 0x5A);
        CellBits Out;
        uint32_t At = 0;
        Out.Bit[At++] = true;
        Out.Bit[At++] = false;
        for(uint32_t Index = 0; Index < HeadBits; ++Index)
            Out.Bit[At++] = ((Head >> (HeadBits - 1 - Index)) & 1) != 0;
        for(uint32_t Index = 0; Index < TimeBits; ++Index)
            Out.Bit[At++] = ((Value.Time >> (TimeBits - 1 - Index)) & 1) != 0;
        for(uint32_t Index = 0; Index < CheckBits; ++Index)
            Out.Bit[At++] = ((Check >> (CheckBits - 1 - Index)) & 1) != 0;
        Out.Bit[At++] = false;
        Out.Bit[At++] = true;
        return Out;
    }

    inline std::optional<Code> Decode(const CellBits& In) noexcept
    {
        if(!In.Bit[0] || In.Bit[1] || In.Bit[Cells - 2] || !In.Bit[Cells - 1])
            return std::nullopt;
        constexpr uint32_t HeadBits = RunBits + NumberBits + 2 * HalfSizeBits;
        uint64_t Head = 0;
        uint32_t Time = 0;
        uint32_t Check = 0;
        uint32_t At = 2;
        for(uint32_t Index = 0; Index < HeadBits; ++Index)
            Head = Head << 1 | (In.Bit[At++] ? 1 : 0);
        for(uint32_t Index = 0; Index < TimeBits; ++Index)
            Time = Time << 1 | (In.Bit[At++] ? 1u : 0u);
        for(uint32_t Index = 0; Index < CheckBits; ++Index)
            Check = Check << 1 | (In.Bit[At++] ? 1u : 0u);
        if(static_cast<uint8_t>(Crc8(Head, HeadBits) ^ Crc8(Time, TimeBits) ^ 0x5A) != Check)
            return std::nullopt;
        Code Out;
        Out.Run = static_cast<uint32_t>(Head >> (NumberBits + 2 * HalfSizeBits));
        Out.Number = static_cast<uint32_t>(Head >> (2 * HalfSizeBits)) & ((1u << NumberBits) - 1);
        Out.Width = (static_cast<uint32_t>(Head >> HalfSizeBits) & ((1u << HalfSizeBits) - 1)) * 2;
        Out.Height = (static_cast<uint32_t>(Head) & ((1u << HalfSizeBits) - 1)) * 2;
        Out.Time = Time;
        return Out;
    }

    // Draws the stamped frame: BGRA, Width x Height at Stride bytes a row, both bands and black
    // between them.
    inline void Draw(uint8_t* Pixels, uint32_t Width, uint32_t Height, size_t Stride, const Code& Value) noexcept
    {
        Code Sized = Value;
        Sized.Width = Width & ~1u;
        Sized.Height = Height & ~1u;
        const CellBits Bits = Encode(Sized);
        const uint32_t Band = BandRows(Height);
        for(uint32_t Y = 0; Y < Height; ++Y)
        {
            uint8_t* Row = Pixels + Y * Stride;
            const bool InBand = Y < Band || Y >= Height - Band;
            for(uint32_t X = 0; X < Width; ++X)
            {
                uint8_t Level = 0;
                if(InBand)
                    Level = Bits.Bit[static_cast<uint64_t>(X) * Cells / Width] ? White : Grey;
                Row[X * 4 + 0] = Level;
                Row[X * 4 + 1] = Level;
                Row[X * 4 + 2] = Level;
                Row[X * 4 + 3] = 0xFF;
            }
        }
    }

    // Where the picture was found and what its bands say.
    struct Reading
    {
        std::optional<Code> Top;
        std::optional<Code> Bottom;
        bool Found = false;  // bright bands at both ends of the centre column
        uint32_t Left = 0, Right = 0, TopRow = 0, BottomRow = 0;  // the picture's extent; Right and BottomRow exclusive
    };

    // Reads both bands of a picture through Luma(X, Y), brightness 0 to 255 (full range).
    template <typename LumaFunction>
    Reading Read(uint32_t Width, uint32_t Height, LumaFunction&& Luma)
    {
        Reading Out;
        if(Width < Cells || Height < 16)
            return Out;
        const uint32_t Centre = Width / 2;
        uint32_t Top = 0;
        while(Top < Height && Luma(Centre, Top) <= Dark)
            ++Top;
        uint32_t Bottom = Height;
        while(Bottom > Top && Luma(Centre, Bottom - 1) <= Dark)
            --Bottom;
        if(Bottom <= Top + 4)
            return Out;
        // Each band's extent on the centre column: bright from its outer edge on.
        uint32_t TopEnd = Top;
        while(TopEnd < Bottom && Luma(Centre, TopEnd) > Dark)
            ++TopEnd;
        uint32_t BottomStart = Bottom;
        while(BottomStart > TopEnd && Luma(Centre, BottomStart - 1) > Dark)
            --BottomStart;
        if(TopEnd >= BottomStart || TopEnd - Top < 2 || Bottom - BottomStart < 2)
            return Out;
        Out.Found = true;
        Out.TopRow = Top;
        Out.BottomRow = Bottom;
        const auto ReadBand = [&](uint32_t Row, bool Horizontal) -> std::optional<Code> {
            uint32_t Left = 0;
            while(Left < Width && Luma(Left, Row) <= Dark)
                ++Left;
            uint32_t Right = Width;
            while(Right > Left && Luma(Right - 1, Row) <= Dark)
                --Right;
            if(Right - Left < Cells)
                return std::nullopt;
            if(Horizontal)
            {
                Out.Left = Left;
                Out.Right = Right;
            }
            CellBits Bits;
            const double CellWidth = static_cast<double>(Right - Left) / Cells;
            for(uint32_t Cell = 0; Cell < Cells; ++Cell)
            {
                const auto From = static_cast<uint32_t>(Left + (Cell + 0.25) * CellWidth);
                auto To = static_cast<uint32_t>(Left + (Cell + 0.75) * CellWidth);
                if(To <= From)
                    To = From + 1;
                int Sum = 0;
                for(uint32_t X = From; X < To; ++X)
                    Sum += Luma(X, Row);
                Bits.Bit[Cell] = Sum > Threshold * static_cast<int>(To - From);
            }
            return Decode(Bits);
        };
        Out.Top = ReadBand((Top + TopEnd) / 2, true);
        Out.Bottom = ReadBand((BottomStart + Bottom) / 2, false);
        return Out;
    }
}
