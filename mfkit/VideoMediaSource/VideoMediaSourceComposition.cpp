// The picture of a frame: background, the swinging box, the three lines of text, and the copy
// of the drawn picture into the sample.

#include "KeyedMutexSync.h"
#include "MediaBufferLock.h"
#include "RenderTargetDraw.h"
#include "VideoMediaSourceResourceSet.h"

#include <cmath>
#include <cwchar>

// Draws through the set's render target, which lies over either the texture or the WIC bitmap, so
// one routine serves both paths. The picture stays in the set until CopyToSample or
// CopyToMemoryBuffer moves it.
void VideoMediaSource::Stream::Compose(ResourceSet* Set, uint32_t SampleIndex, int64_t SampleTime)
{
    ID2D1RenderTarget* Target = Set->m_D2dRenderTarget.get();
    D2D::RenderTargetDraw Draw(Target);
    Draw.BeginDraw();
    const auto Width = static_cast<float>(m_Width);
    const auto Height = static_cast<float>(m_Height);
    const D2D1_RECT_F Frame { 0.0f, 0.0f, Width, Height };
    Target->FillRectangle(&Frame, Set->m_BackgroundBrush.get());
    // A full swing takes four seconds' worth of samples at any rate.
    const float Period = static_cast<float>(m_FrameRateNumerator) * 4.0f / static_cast<float>(m_FrameRateDenominator);
    // At 30/1 the period is 120 samples: index 30 is a quarter swing, the sine is 1, and a frame
    // 1920 wide shifts the box by 320 pixels.
    const float Offset = sinf(static_cast<float>(SampleIndex) * 6.2831855f / Period) * (Width / 6);
    // The box is three fifths of the frame wide and swings by a sixth, less than its margin of a
    // fifth, so it stays inside: at width 1920 the left edge moves between 64 and 704.
    const D2D1_RECT_F Box { Width / 5 + Offset, Height * 0.125f, (Width - Width / 5) + Offset, Height - Height * 0.125f };
    Target->FillRectangle(&Box, Set->m_BoxBrush.get());
    DrawOverlayText(Set, SampleIndex, SampleTime, Box);
    // A frame whose drawing could not be ended is delivered all the same.
    Draw.EndDraw();
}

size_t VideoMediaSource::Stream::CaptionText(wchar_t* Buffer, size_t Capacity, uint32_t Width, uint32_t Height, uint32_t FrameRateNumerator,
                                             uint32_t FrameRateDenominator) noexcept
{
    wchar_t Format[64];
    // The test below works on the rounded text, so a rate such as 24.999 also reads 25. Its length
    // check keeps the pointer from stepping before the buffer.
    size_t Length = FormatTruncated(Format, std::size(Format), L"%ux%u@%.2f", Width, Height,
                                    static_cast<double>(FrameRateNumerator) / static_cast<double>(FrameRateDenominator));
    // Whole rates read without decimals: 25, not 25.00.
    if(Length > 3 && std::wcscmp(Format + Length - 3, L".00") == 0)
        Format[Length - 3] = L'\0';
    return FormatTruncated(Buffer, Capacity, L"(%ls)", Format);
}

// Reads Time as a FILETIME, 100 ns units in UTC, and shows the local time of day. On a machine set
// to UTC, 123450000 gives 00:00:12.345.
size_t VideoMediaSource::Stream::ClockText(wchar_t* Buffer, size_t Capacity, int64_t Time) noexcept
{
    ULARGE_INTEGER Value;
    Value.QuadPart = static_cast<ULONGLONG>(Time);
    const FILETIME SystemFileTime { Value.LowPart, Value.HighPart };
    FILETIME LocalFileTime {};
    // A time the conversions refuse shows as midnight.
    SYSTEMTIME Local {};
    if(FileTimeToLocalFileTime(&SystemFileTime, &LocalFileTime))
        FileTimeToSystemTime(&LocalFileTime, &Local);
    return FormatTruncated(Buffer, Capacity, L"%02u:%02u:%02u.%03u", Local.wHour, Local.wMinute, Local.wSecond, Local.wMilliseconds);
}

// Works in two passes: every line is laid out and measured first, because the top of the first
// line depends on the heights of the first two.
void VideoMediaSource::Stream::DrawOverlayText(ResourceSet* Set, uint32_t SampleIndex, int64_t SampleTime, const D2D1_RECT_F& Box)
{
    struct Line
    {
        wchar_t Text[64];
        size_t Length;
        IDWriteTextFormat* Format;
        ComPtr<IDWriteTextLayout> Layout;
        DWRITE_TEXT_METRICS Metrics;
    };
    Line Lines[3] {};
    Lines[0].Length = FormatTruncated(Lines[0].Text, std::size(Lines[0].Text), L"%u", SampleIndex);
    Lines[0].Format = Set->m_IndexTextFormat.get();
    // Without a live origin the clock counts from the sample time alone.
    const int64_t Origin = m_Source.load(std::memory_order_acquire)->LiveTimeOrigin().value_or(0);
    Lines[1].Length = ClockText(Lines[1].Text, std::size(Lines[1].Text), Origin + SampleTime);
    Lines[1].Format = Set->m_TimeTextFormat.get();
    Lines[2].Length = CaptionText(Lines[2].Text, std::size(Lines[2].Text), m_Width, m_Height, m_FrameRateNumerator, m_FrameRateDenominator);
    Lines[2].Format = Set->m_CaptionTextFormat.get();

    const float BoxWidth = Box.right - Box.left;
    const float BoxHeight = Box.bottom - Box.top;
    for(Line& Item : Lines)
    {
        // The box's size is the layout limit, so text wider than the box wraps by the format's
        // rules instead of widening the line.
        CHECK_HR(m_DWriteFactory->CreateTextLayout(Item.Text, static_cast<UINT32>(Item.Length), Item.Format, BoxWidth, BoxHeight, Item.Layout.put()));
        CHECK_HR(Item.Layout->GetMetrics(&Item.Metrics));
    }
    // Index and clock together are centred vertically; the caption hangs below them.
    const float Top = (Box.top + Box.bottom - (Lines[0].Metrics.height + Lines[1].Metrics.height)) * 0.5f;
    // With a box from 135 to 945 and heights of 240 and 120, Top is 360 and the lines start at
    // 360, 600 and 720.
    const float Tops[3] { Top, Top + Lines[0].Metrics.height, Top + Lines[0].Metrics.height + Lines[1].Metrics.height };
    for(size_t Index = 0; Index < std::size(Lines); ++Index)
    {
        const Line& Item = Lines[Index];
        // Metrics.left takes out the shift a centred format has already applied within the layout.
        // For a box from 384 to 1536 and a caption 200 wide, left is 476, so the origin is 860 -
        // 476 = 384, the box's own edge.
        const D2D1_POINT_2F Origin2 { (Box.left + Box.right - Item.Metrics.width) * 0.5f - Item.Metrics.left, Tops[Index] };
        Set->m_D2dRenderTarget->DrawTextLayout(Origin2, Item.Layout.get(), Set->m_TextBrush.get(), D2D1_DRAW_TEXT_OPTIONS_NONE);
    }
}

void VideoMediaSource::Stream::CopyToSample(ResourceSet* Set, ID3D11Texture2D* Texture, UINT SubresourceIndex)
{
    // The allocator's textures are shared with a keyed mutex: held for the copy command only.
    DXGI::KeyedMutexSync Mutex;
    // When Initialize returns false, the copy goes ahead without an acquire.
    if(Mutex.Initialize(Texture))
        CHECK_HR(Mutex.Acquire());
    // Limits the copy to the frame, so a larger destination texture keeps its remaining area
    // untouched. The back of 1 is needed: a box without depth copies nothing.
    const D3D11_BOX Source { 0, 0, 0, m_Width, m_Height, 1 };
    ComPtr<ID3D11Device> Device;
    Set->m_Texture->GetDevice(Device.put());
    ComPtr<ID3D11DeviceContext> Context;
    Device->GetImmediateContext(Context.put());
    // This only queues the copy on the GPU; the pixels need not have arrived when the method
    // returns. Both textures must belong to the same device.
    Context->CopySubresourceRegion(Texture, SubresourceIndex, 0, 0, 0, Set->m_Texture.get(), 0, &Source);
    Mutex.Release();
}

// The path without a device: the picture is read from the WIC bitmap, so the set must have been
// filled without one.
void VideoMediaSource::Stream::CopyToMemoryBuffer(ResourceSet* Set, IMFSample* Sample)
{
    ComPtr<IMFMediaBuffer> Buffer;
    CHECK_HR(MFCreateMemoryBuffer(m_Width * m_Height * 4, Buffer.put()));
    MF::MediaBufferLock Lock(Buffer.get());
    // A capacity of 8294400 bytes over 1080 rows gives 7680, four bytes for each of 1920 pixels.
    // The zero test avoids a division by zero.
    const DWORD Stride = m_Height ? Lock.DataCapacity() / m_Height : 0;
    // Bottom-up, as the uncompressed RGB layout is: the first row in memory is the last one on
    // screen.
    for(uint32_t Row = 0; Row < m_Height; ++Row)
    {
        // With a height of 1080, row 0 in memory takes screen row 1079.
        const WICRect Rectangle { 0, static_cast<INT>(m_Height - 1 - Row), static_cast<INT>(m_Width), 1 };
        CHECK_HR(Set->m_WicBitmap->CopyPixels(&Rectangle, Stride, Stride, Lock.Data() + static_cast<size_t>(Row) * Stride));
    }
    // A new memory buffer has a current length of zero, so readers would find it empty without
    // this. It is added to the sample only once all rows are in.
    CHECK_HR(Buffer->SetCurrentLength(Stride * m_Height));
    CHECK_HR(Sample->AddBuffer(Buffer.get()));
    Lock.Unlock();
}
