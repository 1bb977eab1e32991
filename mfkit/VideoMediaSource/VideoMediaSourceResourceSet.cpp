// The graphics factories of the stream and the filling and teardown of its resource sets.

#include "VideoMediaSourceResourceSet.h"

namespace
{
    // Serves both kinds of target: the format is that of the texture made below, and ignoring
    // alpha suits the WIC bitmap, whose pixel format has none.
    const D2D1_RENDER_TARGET_PROPERTIES RenderTargetProperties {
        D2D1_RENDER_TARGET_TYPE_DEFAULT,
        { DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE },
        0.0f,
        0.0f,
        D2D1_RENDER_TARGET_USAGE_NONE,
        D2D1_FEATURE_LEVEL_DEFAULT,
    };

    constexpr wchar_t FontFamily[] = L"Trebuchet MS";

    ComPtr<IDWriteTextFormat> CreateTextFormat(IDWriteFactory* Factory, DWRITE_FONT_WEIGHT Weight, DWRITE_FONT_STRETCH Stretch, float Size)
    {
        ComPtr<IDWriteTextFormat> Format;
        CHECK_HR(Factory->CreateTextFormat(FontFamily, nullptr, Weight, DWRITE_FONT_STYLE_NORMAL, Stretch, Size, L"", Format.put()));
        return Format;
    }
}

// Must run before FillResourceSet, which uses these factories. Each one is created in a local and
// moved over on success, so a failed creation leaves that member as it was. The WIC factory is
// made only without a device manager, the case in which sets are filled with no device.
void VideoMediaSource::Stream::CreateFactories(bool HasDeviceManager)
{
    if(!HasDeviceManager)
    {
        ComPtr<IWICImagingFactory> WicImagingFactory;
        CHECK_HR(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), WicImagingFactory.put_void()));
        m_WicImagingFactory = std::move(WicImagingFactory);
    }
    ComPtr<ID2D1Factory> D2dFactory;
    // Multi-threaded, so that Direct2D itself serialises access when targets of this factory are
    // used from several threads.
    CHECK_HR(D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, __uuidof(ID2D1Factory), nullptr, D2dFactory.put_void()));
    m_D2dFactory = std::move(D2dFactory);
    ComPtr<IDWriteFactory> DWriteFactory;
    CHECK_HR(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), reinterpret_cast<IUnknown**>(DWriteFactory.put())));
    m_DWriteFactory = std::move(DWriteFactory);
}

// Device selects the path: a texture for the GPU copy, or a WIC bitmap when it is null. Brushes
// and text formats are then made the same way for both. A failure throws and leaves the set partly
// filled, which TeardownElement can clear.
void VideoMediaSource::Stream::FillResourceSet(ResourceSet* Set, ID3D11Device* Device)
{
    TRACE_SITE("VideoMediaSource::Stream::FillResourceSet");
    if(Device)
    {
        Set->m_Device = Device;
        ComPtr<ID3D11DeviceContext> Context;
        Device->GetImmediateContext(Context.put());
        // Without ID3D11DeviceContext3 the copy is flushed and the sample goes out at once.
        Set->m_DeviceContext = Context.try_as<ID3D11DeviceContext3>();
        if(!Set->m_DeviceContext)
            Trace(Site, L"Set 0x%p, no ID3D11DeviceContext3: the copy is flushed and delivered at once\n", Set->TraceAddress());
        // Moved only after the query above has used it; this plain context is kept whether or not
        // the newer interface exists.
        Set->m_ImmediateContext = std::move(Context);
        D3D11_TEXTURE2D_DESC Description {};
        Description.Width = m_Width;
        Description.Height = m_Height;
        Description.MipLevels = 1;
        Description.ArraySize = 1;
        Description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        Description.SampleDesc = { 1, 0 };
        Description.Usage = D3D11_USAGE_DEFAULT;
        // Direct2D can draw only into a surface with the render target binding.
        Description.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        CHECK_HR(Device->CreateTexture2D(&Description, nullptr, Set->m_Texture.put()));
        auto Surface = Set->m_Texture.as<IDXGISurface>();
        // The device must have been created with BGRA support, or Direct2D refuses the surface.
        CHECK_HR(m_D2dFactory->CreateDxgiSurfaceRenderTarget(Surface.get(), &RenderTargetProperties, Set->m_D2dRenderTarget.put()));
    }
    else
    {
        // Four bytes per pixel, as CopyToMemoryBuffer assumes when it sizes its buffer.
        CHECK_HR(m_WicImagingFactory->CreateBitmap(m_Width, m_Height, GUID_WICPixelFormat32bppBGR, WICBitmapCacheOnDemand, Set->m_WicBitmap.put()));
        CHECK_HR(m_D2dFactory->CreateWicBitmapRenderTarget(Set->m_WicBitmap.get(), &RenderTargetProperties, Set->m_D2dRenderTarget.put()));
    }

    // The colour goes into the brush here and Compose does not ask the source again.
    const uint32_t BoxColour = m_Source.load(std::memory_order_acquire)->BoxColour();
    const D2D1_COLOR_F Background { 0.0f, 0.0f, 0.0f, 1.0f };
    // Red, green and blue sit in the low three bytes and the top byte is ignored: 0x3366CC becomes
    // 0.2, 0.4 and 0.8.
    const D2D1_COLOR_F Box { static_cast<float>((BoxColour >> 16) & 0xFF) / 255.0f, static_cast<float>((BoxColour >> 8) & 0xFF) / 255.0f,
                             static_cast<float>(BoxColour & 0xFF) / 255.0f, 1.0f };
    const D2D1_COLOR_F Text { 240.0f / 255.0f, 230.0f / 255.0f, 140.0f / 255.0f, 1.0f };
    // Brushes belong to the target that creates them, so each set has its own and they can be made
    // only once the target exists.
    CHECK_HR(Set->m_D2dRenderTarget->CreateSolidColorBrush(&Background, nullptr, Set->m_BackgroundBrush.put()));
    CHECK_HR(Set->m_D2dRenderTarget->CreateSolidColorBrush(&Box, nullptr, Set->m_BoxBrush.put()));
    CHECK_HR(Set->m_D2dRenderTarget->CreateSolidColorBrush(&Text, nullptr, Set->m_TextBrush.put()));

    const auto Height = static_cast<float>(m_Height);
    // Text sizes follow the frame height: 1080 gives 180 for the index, 90 for the clock and 33.75
    // for the caption.
    Set->m_IndexTextFormat = CreateTextFormat(m_DWriteFactory.get(), DWRITE_FONT_WEIGHT_SEMI_BOLD, DWRITE_FONT_STRETCH_NORMAL, Height / 6);
    Set->m_TimeTextFormat = CreateTextFormat(m_DWriteFactory.get(), DWRITE_FONT_WEIGHT_MEDIUM, DWRITE_FONT_STRETCH_SEMI_CONDENSED, Height / 12);
    Set->m_CaptionTextFormat = CreateTextFormat(m_DWriteFactory.get(), DWRITE_FONT_WEIGHT_MEDIUM, DWRITE_FONT_STRETCH_SEMI_CONDENSED, Height * 0.03125f);
    // Centres each line of a caption that wraps; DrawOverlayText subtracts Metrics.left to allow
    // for it.
    CHECK_HR(Set->m_CaptionTextFormat->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER));

    // Only the texture path copies on the GPU, so a WIC set has no event. Auto-reset means a
    // satisfied wait leaves it ready for the next copy.
    if(Device)
        Set->m_CopyDoneEvent = UniqueEvent::Create(UniqueEvent::Kind::AutoReset);
}

// Lets go of dependents before what they were made from: brushes before their target, the target
// before its bitmap or texture, and the device last. Members that were never filled are simply
// null, so it suits either path.
void VideoMediaSource::Stream::ResourceSet::TeardownElement() noexcept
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
    m_Texture = nullptr;
    m_DeviceContext = nullptr;
    m_ImmediateContext = nullptr;
    m_Device = nullptr;
}
