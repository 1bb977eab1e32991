// The graphics factories, the resource sets and the drawing of a frame.

#include "VideoMediaSource/FramePainter.h"

#include "Common/Error.h"
#include "Common/Formatting.h"
#include "Common/KeyedMutexSync.h"
#include "Common/MediaBufferLock.h"
#include "Common/RenderTargetDraw.h"
#include "VideoMediaSource/VideoMediaSourceResourceSet.h"

#include <mfapi.h>
#include <mferror.h>

#include <cmath>
#include <cwchar>
#include <iterator>
#include <optional>

namespace
{
    // Used for the render target over a GPU texture and for the one over a memory bitmap alike, so
    // Draw need not know which it has. Alpha is ignored: the fourth byte of a pixel carries no
    // meaning.
    const D2D1_RENDER_TARGET_PROPERTIES RenderTargetProperties {
        D2D1_RENDER_TARGET_TYPE_DEFAULT,
        { DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE },
        0.0f,
        0.0f,
        D2D1_RENDER_TARGET_USAGE_NONE,
        D2D1_FEATURE_LEVEL_DEFAULT,
    };

    constexpr wchar_t FontFamily[] = L"Trebuchet MS";
    constexpr D2D1_COLOR_F BackgroundColour { 0.0f, 0.0f, 0.0f, 1.0f };
    constexpr D2D1_COLOR_F TextColour { 240.0f / 255.0f, 230.0f / 255.0f, 140.0f / 255.0f, 1.0f };  // khaki

    // A memory bitmap's pixels, locked for the scope (the lock is released with its reference);
    // failures are thrown, MF_E_BUFFERTOOSMALL for a lock that cannot hold Width x Height BGRA.
    struct LockedBitmap
    {
        // Width and Height must not be 0, since Height - 1 would wrap; the painter's constructor
        // refuses such sizes. The last row needs no padding after its pixels: 640 x 480 at a
        // stride of 2560 needs 2560 * 479 + 2560 = 1228800 bytes. When a check throws, the Lock
        // member is already constructed and releases the lock.
        LockedBitmap(IWICBitmap* Bitmap, uint32_t Width, uint32_t Height, DWORD Mode)
        {
            const WICRect Whole { 0, 0, static_cast<INT>(Width), static_cast<INT>(Height) };
            CHECK_HR(Bitmap->Lock(&Whole, Mode, Lock.put()));
            UINT Size = 0;
            CHECK_HR(Lock->GetStride(&Stride));
            CHECK_HR(Lock->GetDataPointer(&Size, &Data));
            if(Stride < Width * 4 || Size < Stride * (Height - 1) + Width * 4)
                FAIL_HR(MF_E_BUFFERTOOSMALL);
        }
        ComPtr<IWICBitmapLock> Lock;
        UINT Stride = 0;
        // Points into the bitmap's own memory and is valid only as long as Lock is held.
        BYTE* Data = nullptr;
    };

    ComPtr<IDWriteTextFormat> CreateTextFormat(IDWriteFactory* Factory, DWRITE_FONT_WEIGHT Weight, DWRITE_FONT_STRETCH Stretch, float Size)
    {
        ComPtr<IDWriteTextFormat> Format;
        CHECK_HR(Factory->CreateTextFormat(FontFamily, nullptr, Weight, DWRITE_FONT_STYLE_NORMAL, Stretch, Size, L"", Format.put()));
        return Format;
    }
}

// The settings are checked before anything is created: the rate's two halves are divisors later
// on, and a size of 0 would break the row arithmetic. The converter and the factories come before
// the resource sets, which are built from them.
FramePainter::FramePainter(const Settings& Picture, ID3D11Device* Device) : m_Settings(Picture), m_Device(Device)
{
    if(Picture.Width == 0 || Picture.Height == 0 || Picture.Width > MaximumSide || Picture.Height > MaximumSide || Picture.SetCount == 0 ||
       Picture.FrameRateNumerator == 0 || Picture.FrameRateDenominator == 0)
        FAIL_HR(E_INVALIDARG);
    if(m_Device && Picture.Format != MediaTypeList::PixelFormat::Argb32)
        CreateGpuConverter();
    if(!m_Device)
        CHECK_HR(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                  m_WicImagingFactory.put_void()));
    // Multi-threaded, so that Direct2D itself serialises calls on the objects made from this
    // factory when they come from different threads.
    CHECK_HR(D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, __uuidof(ID2D1Factory), nullptr, m_D2dFactory.put_void()));
    CHECK_HR(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), reinterpret_cast<IUnknown**>(m_DWriteFactory.put())));
    // The pool stays in a local until every set is filled. The destructor does not run for an
    // object whose constructor throws, so the catch block has to clear the half-filled pool itself
    // before the exception goes on.
    auto Sets = MakeComObject<ResourceSetPool>();
    try
    {
        Sets->Initialize(Picture.SetCount);
        for(const ComPtr<ResourceSet>& Set : Sets->GetElements())
            FillResourceSet(Set.get());
    }
    catch(...)
    {
        Sets->Clear();
        throw;
    }
    m_ResourceSetPool = std::move(Sets);
    // The feed's picture holds the camera's largest frames; a larger test type shows the pattern.
    if(Picture.ShowsFeed && Picture.Width <= FeedPicture::MaximumTargetWidth && Picture.Height <= FeedPicture::MaximumTargetHeight)
    {
        // The scratch memory also serves as the switch: Draw shows a feed frame only if it exists.
        // The extra picture is needed with a device alone, as CPU memory to upload from, at four
        // bytes a pixel: 1280 x 720 takes 3686400 bytes. Without a device the feed is drawn
        // straight into the set's bitmap.
        m_FeedScratch = std::make_unique<FeedPicture::Scratch>();
        if(m_Device)
            m_FeedPicture = std::make_unique<uint8_t[]>(static_cast<size_t>(Picture.Width) * Picture.Height * 4);
    }
}

FramePainter::~FramePainter()
{
    Close();
}

// The pool is moved out of the member before it is cleared, so a second call, such as the
// destructor's after an explicit Close, finds nothing to do. From then on TryTakeSet and
// SetAvailableEvent return null.
void FramePainter::Close() noexcept
{
    if(ComPtr<ResourceSetPool> Sets = std::move(m_ResourceSetPool))
        Sets->Clear();
}

ComPtr<FramePainter::ResourceSet> FramePainter::TryTakeSet() noexcept
{
    return m_ResourceSetPool ? m_ResourceSetPool->TryGet() : nullptr;
}

// Null once the painter is closed, so a caller has to check the handle before waiting on it.
HANDLE FramePainter::SetAvailableEvent() noexcept
{
    return m_ResourceSetPool ? m_ResourceSetPool->Event() : nullptr;
}

void FramePainter::CreateGpuConverter()
{
    TRACE_SITE("FramePainter::CreateGpuConverter");
    const bool Nv12 = m_Settings.Format == MediaTypeList::PixelFormat::Nv12;
    GpuColorConverter::Settings Format;
    Format.Target = VideoSampleAllocator::TextureDescription(m_Settings.SampleTextures, m_Settings.Width, m_Settings.Height,
                                                             Nv12 ? DXGI_FORMAT_NV12 : DXGI_FORMAT_YUY2);
    Format.FrameRateNumerator = m_Settings.FrameRateNumerator;
    Format.FrameRateDenominator = m_Settings.FrameRateDenominator;
    Format.Matrix = m_Settings.Matrix;
    GpuColorConverter::Refusal Why;
    // A refusal is not an error: m_GpuConverter stays null, Why is traced with the step and its
    // result, and the frames take the CPU conversion instead.
    m_GpuConverter = GpuColorConverter::TryCreate(m_Device.get(), Format, Why);
    if(m_GpuConverter)
        Trace(Site, L"this 0x%p, %ls converted on the device into textures\n", TraceAddress(), Nv12 ? L"NV12" : L"YUY2");
    else
        Trace(Site, L"this 0x%p, %ls not converted on the device (%ls, 0x%08X): read back and converted on the CPU\n", TraceAddress(),
              Nv12 ? L"NV12" : L"YUY2", Why.Step, static_cast<unsigned>(Why.Result));
}

// Builds one set for either of two backends: a device texture, with a staging copy where frames
// are read back, or a WIC memory bitmap. Both end in m_D2dRenderTarget, from which the brushes
// below are made in the same way. A failure leaves the set partly filled; the constructor clears
// the pool then.
void FramePainter::FillResourceSet(ResourceSet* Set)
{
    TRACE_SITE("FramePainter::FillResourceSet");
    const uint32_t Width = m_Settings.Width;
    const uint32_t Height = m_Settings.Height;
    if(m_Device)
    {
        Set->m_Device = m_Device;
        ComPtr<ID3D11DeviceContext> Context;
        m_Device->GetImmediateContext(Context.put());
        // Without ID3D11DeviceContext3 the copy is flushed and the sample goes out at once.
        Set->m_DeviceContext = Context.try_as<ID3D11DeviceContext3>();
        if(!Set->m_DeviceContext)
            Trace(Site, L"Set 0x%p, no ID3D11DeviceContext3: the copy is flushed and delivered at once\n", Set->TraceAddress());
        Set->m_ImmediateContext = std::move(Context);
        const D3D11_TEXTURE2D_DESC Description = FrameTextureDescription(Width, Height);
        CHECK_HR(m_Device->CreateTexture2D(&Description, nullptr, Set->m_Texture.put()));
        auto Surface = Set->m_Texture.as<IDXGISurface>();
        CHECK_HR(m_D2dFactory->CreateDxgiSurfaceRenderTarget(Surface.get(), &RenderTargetProperties, Set->m_D2dRenderTarget.put()));
        if(!DeliversTextures())
        {
            // Same size and format as the drawn texture, as CopyResource demands. A staging
            // texture cannot be bound to the pipeline, hence no bind flags, and it is the one the
            // CPU may map.
            D3D11_TEXTURE2D_DESC Staging = Description;
            Staging.Usage = D3D11_USAGE_STAGING;
            Staging.BindFlags = 0;
            Staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            CHECK_HR(m_Device->CreateTexture2D(&Staging, nullptr, Set->m_Staging.put()));
        }
    }
    else
    {
        CHECK_HR(m_WicImagingFactory->CreateBitmap(Width, Height, GUID_WICPixelFormat32bppBGR, WICBitmapCacheOnDemand, Set->m_WicBitmap.put()));
        CHECK_HR(m_D2dFactory->CreateWicBitmapRenderTarget(Set->m_WicBitmap.get(), &RenderTargetProperties, Set->m_D2dRenderTarget.put()));
    }

    const uint32_t Colour = m_Settings.BoxColour;
    // BoxColour holds red in bits 16-23, green in bits 8-15 and blue in bits 0-7; higher bits are
    // dropped. 0x3366CC gives 51, 102 and 204, that is 0.2, 0.4 and 0.8.
    const D2D1_COLOR_F Box { static_cast<float>((Colour >> 16) & 0xFF) / 255.0f, static_cast<float>((Colour >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(Colour & 0xFF) / 255.0f, 1.0f };
    CHECK_HR(Set->m_D2dRenderTarget->CreateSolidColorBrush(&BackgroundColour, nullptr, Set->m_BackgroundBrush.put()));
    CHECK_HR(Set->m_D2dRenderTarget->CreateSolidColorBrush(&Box, nullptr, Set->m_BoxBrush.put()));
    CHECK_HR(Set->m_D2dRenderTarget->CreateSolidColorBrush(&TextColour, nullptr, Set->m_TextBrush.put()));

    // Text sizes follow the frame height, so the picture keeps its proportions at every size: 720
    // rows give 120 for the index, 60 for the clock and 22.5 for the caption.
    const auto FrameHeight = static_cast<float>(Height);
    Set->m_IndexTextFormat = CreateTextFormat(m_DWriteFactory.get(), DWRITE_FONT_WEIGHT_SEMI_BOLD, DWRITE_FONT_STRETCH_NORMAL, FrameHeight / 6);
    Set->m_TimeTextFormat = CreateTextFormat(m_DWriteFactory.get(), DWRITE_FONT_WEIGHT_MEDIUM, DWRITE_FONT_STRETCH_SEMI_CONDENSED, FrameHeight / 12);
    Set->m_CaptionTextFormat =
        CreateTextFormat(m_DWriteFactory.get(), DWRITE_FONT_WEIGHT_MEDIUM, DWRITE_FONT_STRETCH_SEMI_CONDENSED, FrameHeight * 0.03125f);
    CHECK_HR(Set->m_CaptionTextFormat->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER));

    // Handed to Flush1 by FlushCopy. Auto-reset, so that a wait that succeeds also clears it for
    // the set's next frame.
    if(m_Device)
        Set->m_CopyDoneEvent = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
}

// A default-usage texture is drawn by the GPU and cannot be mapped for reading here, which is why
// FillResourceSet derives a staging twin from this description.
D3D11_TEXTURE2D_DESC FramePainter::FrameTextureDescription(uint32_t Width, uint32_t Height) noexcept
{
    D3D11_TEXTURE2D_DESC Description {};
    Description.Width = Width;
    Description.Height = Height;
    Description.MipLevels = 1;
    Description.ArraySize = 1;
    Description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    Description.SampleDesc = { 1, 0 };
    Description.Usage = D3D11_USAGE_DEFAULT;
    Description.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    return Description;
}

// Releases users before what they were made from: brushes before the render target, the target
// before its bitmap or texture, the contexts and the device last. Each member ends up null, so a
// repeated call does no harm.
void FramePainter::ResourceSet::TeardownElement() noexcept
{
    m_CopyDoneEvent.reset();
    m_IndexTextFormat = nullptr;
    m_TimeTextFormat = nullptr;
    m_CaptionTextFormat = nullptr;
    m_BackgroundBrush = nullptr;
    m_BoxBrush = nullptr;
    m_TextBrush = nullptr;
    m_D2dRenderTarget = nullptr;
    m_WicBitmap = nullptr;
    m_Staging = nullptr;
    m_Texture = nullptr;
    m_DeviceContext = nullptr;
    m_ImmediateContext = nullptr;
    m_Device = nullptr;
}

// The scratch memory and m_FeedPicture belong to the painter and not to the set, so two feed
// frames must not be drawn at the same time, even into different sets.
void FramePainter::DrawFeed(ResourceSet* Set, const FeedPicture::Frame& Frame)
{
    const uint32_t Width = m_Settings.Width;
    const uint32_t Height = m_Settings.Height;
    if(m_Device)
    {
        CHECK_HR(FeedPicture::Draw(Frame, { m_FeedPicture.get(), static_cast<ptrdiff_t>(Width) * 4, Width, Height }, *m_FeedScratch));
        // The pixels are taken over during the call, so m_FeedPicture can be overwritten by the
        // next frame at once, even if the GPU has not yet run the upload.
        Set->m_ImmediateContext->UpdateSubresource(Set->m_Texture.get(), 0, nullptr, m_FeedPicture.get(), Width * 4, 0);
        return;
    }
    // The write lock ends with this function. It must be gone before the bitmap is locked again or
    // copied from for the sample.
    const LockedBitmap Pixels(Set->m_WicBitmap.get(), Width, Height, WICBitmapLockWrite);
    CHECK_HR(FeedPicture::Draw(Frame, { Pixels.Data, static_cast<ptrdiff_t>(Pixels.Stride), Width, Height }, *m_FeedScratch));
}

// Leaves a finished top-down BGRA picture in the set's texture or bitmap; the callers then copy or
// convert it. A feed frame replaces the whole picture, box and text included. If the painter holds
// no feed scratch, the pattern is drawn even when a feed frame is passed.
void FramePainter::Draw(ResourceSet* Set, uint32_t Index, int64_t SampleTime, const Content& What)
{
    if(What.Feed && m_FeedScratch)
    {
        DrawFeed(Set, *What.Feed);
        return;
    }
    ID2D1RenderTarget* Target = Set->m_D2dRenderTarget.get();
    D2D::RenderTargetDraw Bracket(Target);
    Bracket.BeginDraw();
    const auto Width = static_cast<float>(m_Settings.Width);
    const auto Height = static_cast<float>(m_Settings.Height);
    const D2D1_RECT_F Frame { 0.0f, 0.0f, Width, Height };
    Target->FillRectangle(&Frame, Set->m_BackgroundBrush.get());
    // A full swing takes four seconds' worth of samples at any rate.
    const float Period = static_cast<float>(m_Settings.FrameRateNumerator) * 4.0f / static_cast<float>(m_Settings.FrameRateDenominator);
    // At 30/1 the period is 120 samples: index 0 gives no offset, index 30 the full swing to the
    // right and index 90 the full swing to the left.
    const float Offset = sinf(static_cast<float>(Index) * 6.2831855f / Period) * (Width / 6);
    // The box is inset by a fifth of the width and swings by a sixth, so it never leaves the
    // frame. At a width of 640 it spans 128 to 512 at rest and about 235 to 619 at the right end.
    const D2D1_RECT_F Box { Width / 5 + Offset, Height * 0.125f, (Width - Width / 5) + Offset, Height - Height * 0.125f };
    Target->FillRectangle(&Box, Set->m_BoxBrush.get());
    DrawOverlayText(Set, Index, SampleTime, Box, What.NoSignal);
    // A frame whose drawing could not be ended is delivered all the same.
    Bracket.EndDraw();
}

size_t FramePainter::CaptionText(wchar_t* Buffer, size_t Capacity, uint32_t Width, uint32_t Height, uint32_t FrameRateNumerator,
                                 uint32_t FrameRateDenominator) noexcept
{
    wchar_t Format[64];
    size_t Length = FormatTruncated(Format, std::size(Format), L"%ux%u@%.2f", Width, Height,
                                    static_cast<double>(FrameRateNumerator) / static_cast<double>(FrameRateDenominator));
    // Whole rates read without decimals: 25, not 25.00.
    if(Length > 3 && std::wcscmp(Format + Length - 3, L".00") == 0)
        Format[Length - 3] = L'\0';
    return FormatTruncated(Buffer, Capacity, L"(%ls)", Format);
}

// Time counts 100-nanosecond units since the start of 1601 in UTC, as a FILETIME does. The union
// splits it into the two 32-bit halves that structure wants.
size_t FramePainter::ClockText(wchar_t* Buffer, size_t Capacity, int64_t Time) noexcept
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

// Has to run between Draw's BeginDraw and EndDraw, as it draws on the same target. Works in two
// passes: all lines are laid out and measured first, because the position of each depends on the
// heights of the ones above it.
void FramePainter::DrawOverlayText(ResourceSet* Set, uint32_t Index, int64_t SampleTime, const D2D1_RECT_F& Box, bool NoSignal)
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
    Lines[0].Length = FormatTruncated(Lines[0].Text, std::size(Lines[0].Text), L"%u", Index);
    Lines[0].Format = Set->m_IndexTextFormat.get();
    // LiveTimeOrigin turns the stream-relative sample time into the system time that ClockText
    // expects.
    Lines[1].Length = ClockText(Lines[1].Text, std::size(Lines[1].Text), m_Settings.LiveTimeOrigin + SampleTime);
    Lines[1].Format = Set->m_TimeTextFormat.get();
    // A camera whose feed has no producer says so where the format would be.
    if(NoSignal)
        Lines[2].Length = FormatTruncated(Lines[2].Text, std::size(Lines[2].Text), L"No signal");
    else
        Lines[2].Length = CaptionText(Lines[2].Text, std::size(Lines[2].Text), m_Settings.Width, m_Settings.Height, m_Settings.FrameRateNumerator,
                                      m_Settings.FrameRateDenominator);
    Lines[2].Format = Set->m_CaptionTextFormat.get();

    const float BoxWidth = Box.right - Box.left;
    const float BoxHeight = Box.bottom - Box.top;
    for(Line& Item : Lines)
    {
        CHECK_HR(m_DWriteFactory->CreateTextLayout(Item.Text, static_cast<UINT32>(Item.Length), Item.Format, BoxWidth, BoxHeight, Item.Layout.put()));
        CHECK_HR(Item.Layout->GetMetrics(&Item.Metrics));
    }
    // Index and clock together are centred vertically; the caption hangs below them.
    const float Top = (Box.top + Box.bottom - (Lines[0].Metrics.height + Lines[1].Metrics.height)) * 0.5f;
    // In a box from 90 to 630, with an index 160 high and a clock 80 high, Top is (720 - 240) / 2
    // = 240; the clock then starts at 400 and the caption at 480.
    const float Tops[3] { Top, Top + Lines[0].Metrics.height, Top + Lines[0].Metrics.height + Lines[1].Metrics.height };
    for(size_t Position = 0; Position < std::size(Lines); ++Position)
    {
        const Line& Item = Lines[Position];
        // Metrics.left is where the text begins inside its layout. It is near 0 for the
        // left-aligned lines but large for the centred caption; subtracting it keeps the caption
        // from being shifted to the right twice.
        const D2D1_POINT_2F Origin { (Box.left + Box.right - Item.Metrics.width) * 0.5f - Item.Metrics.left, Tops[Position] };
        Set->m_D2dRenderTarget->DrawTextLayout(Origin, Item.Layout.get(), Set->m_TextBrush.get(), D2D1_DRAW_TEXT_OPTIONS_NONE);
    }
}

// Draws into the set's own texture first and then copies or converts that into the sample's
// texture. The sample's mutex is taken after the drawing, so a consumer is kept out for the
// transfer alone, and a failed Acquire leaves the sample untouched. A texture for which Initialize
// returns false is used without locking.
void FramePainter::DrawToTexture(ResourceSet* Set, uint32_t Index, int64_t SampleTime, ID3D11Texture2D* Texture, UINT SubresourceIndex, const Content& What)
{
    // Neither mutex is waited on for ever: a consumer elsewhere that keeps one fails this frame,
    // not the stream.
    DXGI::KeyedMutexSync SetMutex;
    if(SetMutex.Initialize(Set->m_Texture.get()))
        CHECK_HR(SetMutex.Acquire(KeyedMutexTimeoutMilliseconds));
    Draw(Set, Index, SampleTime, What);
    DXGI::KeyedMutexSync SampleMutex;
    if(SampleMutex.Initialize(Texture))
        CHECK_HR(SampleMutex.Acquire(KeyedMutexTimeoutMilliseconds));
    if(m_GpuConverter)
        m_GpuConverter->Convert(Set->m_Texture.get(), Texture, SubresourceIndex);
    else
    {
        const D3D11_BOX Source { 0, 0, 0, m_Settings.Width, m_Settings.Height, 1 };
        // SubresourceIndex selects the sample's slice where its texture is part of an array. The
        // box limits the copy to the frame's own pixels, placed at the top left corner of the
        // target.
        Set->m_ImmediateContext->CopySubresourceRegion(Texture, SubresourceIndex, 0, 0, 0, Set->m_Texture.get(), 0, &Source);
    }
    SampleMutex.Release();
    SetMutex.Release();
}

// Submits the work queued by DrawToTexture. True means that the set's m_CopyDoneEvent will be
// signalled when the GPU has finished; false means that no signal will come and there is nothing
// to wait for.
bool FramePainter::FlushCopy(ResourceSet* Set)
{
    if(Set->m_DeviceContext)
    {
        // The conversion is video work, not a copy.
        Set->m_DeviceContext->Flush1(m_GpuConverter ? D3D11_CONTEXT_TYPE_ALL : D3D11_CONTEXT_TYPE_COPY, Set->m_CopyDoneEvent.get());
        return true;
    }
    // Without Flush1 nothing signals the copy's completion: the flushed copy is ordered before
    // any later use of the texture on the device, so the sample can go now.
    Set->m_ImmediateContext->Flush();
    return false;
}

// Three ways to fill a buffer in system memory: Argb32 rows copied straight from the WIC bitmap, a
// device picture read back and converted, or a WIC picture converted. The first needs a painter
// without a device, since m_WicBitmap exists only there.
void FramePainter::DrawToMemorySample(ResourceSet* Set, uint32_t Index, int64_t SampleTime, IMFSample* Sample, const Content& What)
{
    const uint32_t Width = m_Settings.Width;
    const uint32_t Height = m_Settings.Height;
    ComPtr<IMFMediaBuffer> Buffer;
    CHECK_HR(Sample->GetBufferByIndex(0, Buffer.put()));
    if(m_Settings.Format == MediaTypeList::PixelFormat::Argb32)
    {
        MF::MediaBufferLock Lock(Buffer.get());
        // A buffer too small for the frame is refused before anything is drawn or written.
        if(Lock.DataCapacity() < FrameBytes())
            FAIL_HR(MF_E_BUFFERTOOSMALL);
        Draw(Set, Index, SampleTime, What);
        const DWORD Stride = Width * 4;
        // Bottom-up, as the uncompressed RGB layout is: the first row in memory is the last one
        // on screen.
        for(uint32_t Row = 0; Row < Height; ++Row)
        {
            // Copies one row at a time to turn the picture over: with 480 rows, memory row 0
            // receives bitmap row 479 and memory row 479 receives bitmap row 0.
            const WICRect Rectangle { 0, static_cast<INT>(Height - 1 - Row), static_cast<INT>(Width), 1 };
            CHECK_HR(Set->m_WicBitmap->CopyPixels(&Rectangle, Stride, Stride, Lock.Data() + static_cast<size_t>(Row) * Stride));
        }
        CHECK_HR(Buffer->SetCurrentLength(FrameBytes()));
        Lock.Unlock();
        return;
    }

    if(m_Device)
    {
        // Both halves run back to back here, so the read has to wait for the GPU to finish this
        // very frame. They are separate methods so that other work can be placed between them.
        DrawForReadBack(Set, Index, SampleTime, What);
        ReadBackToMemorySample(Set, Sample);
        return;
    }
    Draw(Set, Index, SampleTime, What);
    // The bitmap is locked for reading inside the writer, after Draw has ended its drawing, and
    // only once the sample's buffer has proved large enough.
    WriteYuvSample(Sample, [&](BYTE* Target, uint32_t Pitch) {
        const LockedBitmap Pixels(Set->m_WicBitmap.get(), Width, Height, WICBitmapLockRead);
        Convert({ Pixels.Data, static_cast<ptrdiff_t>(Pixels.Stride), Width, Height }, Target, Pitch);
    });
}

void FramePainter::DrawForReadBack(ResourceSet* Set, uint32_t Index, int64_t SampleTime, const Content& What)
{
    Draw(Set, Index, SampleTime, What);
    Set->m_ImmediateContext->CopyResource(Set->m_Staging.get(), Set->m_Texture.get());
    // Sent to the GPU now, so that its work goes on while the next frame is drawn.
    Set->m_ImmediateContext->Flush();
}

// Must follow DrawForReadBack on the same set, with no other frame drawn into that set for
// read-back in between, as the staging texture holds a single picture.
void FramePainter::ReadBackToMemorySample(ResourceSet* Set, IMFSample* Sample)
{
    WriteYuvSample(Sample, [&](BYTE* Target, uint32_t Pitch) {
        D3D11_MAPPED_SUBRESOURCE Mapped {};
        // Without the do-not-wait flag, Map blocks until the GPU has finished the copy. If it
        // fails, it throws before the guard below exists, so Unmap is never called on a texture
        // that was not mapped. RowPitch may exceed Width * 4, so it is passed on as the stride.
        CHECK_HR(Set->m_ImmediateContext->Map(Set->m_Staging.get(), 0, D3D11_MAP_READ, 0, &Mapped));
        // Unmapped when the conversion is over, also when it fails.
        struct Unmap
        {
            ID3D11DeviceContext* Context;
            ID3D11Texture2D* Texture;
            ~Unmap() { Context->Unmap(Texture, 0); }
        } const Mapping { Set->m_ImmediateContext.get(), Set->m_Staging.get() };
        Convert({ static_cast<const uint8_t*>(Mapped.pData), static_cast<ptrdiff_t>(Mapped.RowPitch), m_Settings.Width, m_Settings.Height }, Target, Pitch);
    });
}

// Locks the sample's buffer, checks its size, lets Write fill it and then records the length.
// Write gets the first row and the distance between rows, and may use them only during the call. A
// buffer that is too small throws before Write runs.
template <typename Writer>
void FramePainter::WriteYuvSample(IMFSample* Sample, Writer&& Write)
{
    // NV12 and YUY2 go into the buffer's own rows where it is a 2D buffer (the platform's
    // buffers for these layouts), else into a plain buffer at the type's stride.
    ComPtr<IMFMediaBuffer> Buffer;
    CHECK_HR(Sample->GetBufferByIndex(0, Buffer.put()));
    const uint32_t RowBytes = MediaTypeList::RowBytes(m_Settings.Format, m_Settings.Width);
    ComPtr<IMF2DBuffer> Buffer2D = Buffer.try_as<IMF2DBuffer>();
    std::optional<MF::Buffer2DLock> Rows;
    std::optional<MF::MediaBufferLock> Plain;
    BYTE* Target = nullptr;
    uint32_t Pitch = RowBytes;
    if(Buffer2D)
    {
        Rows.emplace(Buffer2D.get());
        // Compared as signed numbers, so a bottom-up buffer with a negative pitch is refused too;
        // that is what makes the unsigned cast of the pitch below valid.
        if(Rows->Pitch() < static_cast<LONG>(RowBytes))
            FAIL_HR(MF_E_BUFFERTOOSMALL);
        Target = Rows->FirstRow();
        Pitch = static_cast<uint32_t>(Rows->Pitch());
    }
    else
    {
        Plain.emplace(Buffer.get());
        if(Plain->DataCapacity() < FrameBytes())
            FAIL_HR(MF_E_BUFFERTOOSMALL);
        Target = Plain->Data();
    }
    Write(Target, Pitch);
    DWORD Length = FrameBytes();
    if(Buffer2D)
    {
        // The 2D lock is given up before the lengths are queried and set. The contiguous length
        // counts the picture without row padding, so it can be smaller than pitch times rows.
        Rows.reset();
        CHECK_HR(Buffer2D->GetContiguousLength(&Length));
    }
    CHECK_HR(Buffer->SetCurrentLength(Length));
    if(Plain)
        Plain->Unlock();
}

// Expects NV12 or YUY2: DrawToMemorySample deals with Argb32 before it gets this far, and any
// format other than NV12 is written as YUY2.
void FramePainter::Convert(const ColorConversion::BgraPicture& Picture, BYTE* Target, uint32_t Pitch) const noexcept
{
    // The chroma plane starts right after Height luma rows, counted in pitches and not in pixels:
    // a pitch of 1344 and 720 rows put it at byte 967680. Both planes share the pitch, as a row of
    // Cb Cr pairs is as long as a luma row at even widths.
    if(m_Settings.Format == MediaTypeList::PixelFormat::Nv12)
        ColorConversion::BgraToNv12(Picture, m_Settings.Matrix, Target, Pitch, Target + static_cast<size_t>(Pitch) * m_Settings.Height, Pitch);
    else
        ColorConversion::BgraToYuy2(Picture, m_Settings.Matrix, Target, Pitch);
}
