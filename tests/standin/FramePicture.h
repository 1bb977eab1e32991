#pragma once

// A received frame as a consumer sees it: its pixels read back from the sample, what the picture
// must show for its index, and PNG files a person can look at.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// 32-bit BGRX pixels, top row first, no padding.
struct FramePixels
{
    UINT32 Width = 0;
    UINT32 Height = 0;
    std::vector<uint32_t> Pixels;

    uint32_t At(UINT32 X, UINT32 Y) const { return Pixels[static_cast<size_t>(Y) * Width + X] & 0x00FFFFFF; }
};

// What the frame of Index must show at the given rate: a black background, the box of the
// source's colour at its place for the index (its edges found on the middle row), and khaki text
// inside the box only, in three lines of which the last, the caption, is the smallest and is
// centred on the box. Each deviation is one text; none means the picture is right.
//
// A picture read back from a layout with shared chroma (NV12, YUY2) is judged by what such a
// layout keeps: edges within two pixels (a chroma pair spans two), and text by its luma.
std::vector<std::string> CheckFramePicture(const FramePixels& Frame, UINT32 Index, UINT32 RateNumerator, UINT32 RateDenominator,
                                           bool SharedChroma = false);

// Limited-range Y'CbCr of the given matrix (true: BT.709, false: BT.601) back to RGB, from the
// equations, for a consumer's view of NV12 (luma plane, then Cb Cr pairs for 2x2 blocks) and
// YUY2 (Y0 Cb Y1 Cr). Strides in bytes; Frame must be sized.
void Nv12ToPixels(FramePixels& Frame, const BYTE* Data, ptrdiff_t Stride, bool Bt709);
void Yuy2ToPixels(FramePixels& Frame, const BYTE* Data, ptrdiff_t Stride, bool Bt709);

// Half the size in each direction, each pixel the mean of four.
FramePixels HalveFrame(const FramePixels& Frame);

// Frames tiled row by row, Columns per row, all of the first frame's size; missing tiles are
// black.
FramePixels ContactSheet(const std::vector<FramePixels>& Tiles, UINT32 Columns, UINT32 Rows);

// Encodes the frame as a 24-bit PNG with WIC. The caller has COM initialised.
HRESULT SaveFramePng(const FramePixels& Frame, const std::wstring& Path) noexcept;
