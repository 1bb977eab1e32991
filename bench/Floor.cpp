#include "Floor.h"

#include "SourceClient.h"

#include <mfapi.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

namespace
{
    using SourceClient::Check;

    D2D1_COLOR_F Color(float Red, float Green, float Blue) { return D2D1_COLOR_F { Red, Green, Blue, 1.0f }; }
}

FloorRenderer::FloorRenderer(ID3D11Device* Device, UINT32 Width, UINT32 Height, UINT32 FrameRateNumerator, UINT32 FrameRateDenominator)
    : m_Width(Width), m_Height(Height), m_FrameRateNumerator(FrameRateNumerator), m_FrameRateDenominator(FrameRateDenominator),
      m_Device(Device)
{
    Check(D2D1CreateFactory(D2D1_FACTORY_TYPE_MULTI_THREADED, __uuidof(ID2D1Factory), nullptr, m_D2dFactory.put_void()), "D2D1CreateFactory");
    Check(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), reinterpret_cast<IUnknown**>(m_DWriteFactory.put())),
          "DWriteCreateFactory");
    const D2D1_RENDER_TARGET_PROPERTIES Properties { D2D1_RENDER_TARGET_TYPE_DEFAULT,
                                                     { DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE }, 0, 0,
                                                     D2D1_RENDER_TARGET_USAGE_NONE, D2D1_FEATURE_LEVEL_DEFAULT };
    if(m_Device)
    {
        m_Device->GetImmediateContext(m_Context.put());
        D3D11_TEXTURE2D_DESC Description {};
        Description.Width = Width;
        Description.Height = Height;
        Description.MipLevels = 1;
        Description.ArraySize = 1;
        Description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        Description.SampleDesc.Count = 1;
        Description.Usage = D3D11_USAGE_DEFAULT;
        Description.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        Check(m_Device->CreateTexture2D(&Description, nullptr, m_Texture.put()), "CreateTexture2D");
        Check(m_Device->CreateTexture2D(&Description, nullptr, m_Target.put()), "CreateTexture2D");
        const D3D11_QUERY_DESC QueryDescription { D3D11_QUERY_EVENT, 0 };
        Check(m_Device->CreateQuery(&QueryDescription, m_Query.put()), "CreateQuery");
        Check(m_D2dFactory->CreateDxgiSurfaceRenderTarget(m_Texture.as<IDXGISurface>().get(), &Properties, m_RenderTarget.put()),
              "CreateDxgiSurfaceRenderTarget");
    }
    else
    {
        Check(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), m_WicFactory.put_void()),
              "CoCreateInstance(WICImagingFactory)");
        Check(m_WicFactory->CreateBitmap(Width, Height, GUID_WICPixelFormat32bppBGR, WICBitmapCacheOnDemand, m_Bitmap.put()), "CreateBitmap");
        Check(m_D2dFactory->CreateWicBitmapRenderTarget(m_Bitmap.get(), &Properties, m_RenderTarget.put()), "CreateWicBitmapRenderTarget");
        m_Memory.resize(static_cast<size_t>(Width) * Height * 4);
    }
    m_CopySource.resize(static_cast<size_t>(Width) * Height * 4, 0x5A);
    Check(m_RenderTarget->CreateSolidColorBrush(Color(0, 0, 0), m_BackgroundBrush.put()), "CreateSolidColorBrush");
    Check(m_RenderTarget->CreateSolidColorBrush(Color(0, 0, 139.0f / 255.0f), m_BoxBrush.put()), "CreateSolidColorBrush");
    Check(m_RenderTarget->CreateSolidColorBrush(Color(240.0f / 255.0f, 230.0f / 255.0f, 140.0f / 255.0f), m_TextBrush.put()),
          "CreateSolidColorBrush");
    const float FrameHeight = static_cast<float>(Height);
    Check(m_DWriteFactory->CreateTextFormat(L"Trebuchet MS", nullptr, DWRITE_FONT_WEIGHT_SEMI_BOLD, DWRITE_FONT_STYLE_NORMAL,
                                            DWRITE_FONT_STRETCH_NORMAL, FrameHeight / 6, L"", m_IndexFormat.put()),
          "CreateTextFormat");
    Check(m_DWriteFactory->CreateTextFormat(L"Trebuchet MS", nullptr, DWRITE_FONT_WEIGHT_MEDIUM, DWRITE_FONT_STYLE_NORMAL,
                                            DWRITE_FONT_STRETCH_SEMI_CONDENSED, FrameHeight / 12, L"", m_TimeFormat.put()),
          "CreateTextFormat");
    Check(m_DWriteFactory->CreateTextFormat(L"Trebuchet MS", nullptr, DWRITE_FONT_WEIGHT_MEDIUM, DWRITE_FONT_STYLE_NORMAL,
                                            DWRITE_FONT_STRETCH_SEMI_CONDENSED, FrameHeight * 0.03125f, L"", m_CaptionFormat.put()),
          "CreateTextFormat");
    Check(m_CaptionFormat->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER), "SetTextAlignment");
}

void FloorRenderer::Draw(uint32_t Index, LONGLONG Origin, LONGLONG SampleTime)
{
    const float W = static_cast<float>(m_Width);
    const float H = static_cast<float>(m_Height);
    m_RenderTarget->BeginDraw();
    m_RenderTarget->FillRectangle(D2D1_RECT_F { 0, 0, W, H }, m_BackgroundBrush.get());
    const float Offset = sinf(static_cast<float>(Index) * 6.2831855f
                              / (static_cast<float>(m_FrameRateNumerator) * 4.0f / static_cast<float>(m_FrameRateDenominator)))
                         * (W / 6);
    const D2D1_RECT_F Box { W / 5 + Offset, H * 0.125f, (W - W / 5) + Offset, H - H * 0.125f };
    m_RenderTarget->FillRectangle(Box, m_BoxBrush.get());

    wchar_t IndexText[16];
    swprintf(IndexText, std::size(IndexText), L"%u", Index);
    ULARGE_INTEGER Time;
    Time.QuadPart = static_cast<ULONGLONG>(Origin + SampleTime);
    FILETIME File { Time.LowPart, Time.HighPart };
    FILETIME Local {};
    SYSTEMTIME Clock {};
    FileTimeToLocalFileTime(&File, &Local);
    FileTimeToSystemTime(&Local, &Clock);
    wchar_t ClockText[32];
    swprintf(ClockText, std::size(ClockText), L"%02u:%02u:%02u.%03u", Clock.wHour, Clock.wMinute, Clock.wSecond, Clock.wMilliseconds);
    wchar_t Format[48];
    swprintf(Format, std::size(Format), L"%ux%u@%.2f", m_Width, m_Height,
             static_cast<double>(m_FrameRateNumerator) / static_cast<double>(m_FrameRateDenominator));
    std::wstring FormatText = Format;
    if(FormatText.size() > 3 && FormatText.compare(FormatText.size() - 3, 3, L".00") == 0)
        FormatText.resize(FormatText.size() - 3);
    wchar_t Caption[64];
    swprintf(Caption, std::size(Caption), L"(%ls)", FormatText.c_str());

    const float BoxWidth = Box.right - Box.left;
    const float BoxHeight = Box.bottom - Box.top;
    const wchar_t* Texts[3] { IndexText, ClockText, Caption };
    IDWriteTextFormat* Formats[3] { m_IndexFormat.get(), m_TimeFormat.get(), m_CaptionFormat.get() };
    ComPtr<IDWriteTextLayout> Layouts[3];
    DWRITE_TEXT_METRICS Metrics[3] {};
    for(int Line = 0; Line < 3; ++Line)
    {
        Check(m_DWriteFactory->CreateTextLayout(Texts[Line], static_cast<UINT32>(wcslen(Texts[Line])), Formats[Line], BoxWidth, BoxHeight,
                                                Layouts[Line].put()),
              "CreateTextLayout");
        Check(Layouts[Line]->GetMetrics(&Metrics[Line]), "GetMetrics");
    }
    const float Top = (Box.top + Box.bottom - (Metrics[0].height + Metrics[1].height)) * 0.5f;
    const float Tops[3] { Top, Top + Metrics[0].height, Top + Metrics[0].height + Metrics[1].height };
    for(int Line = 0; Line < 3; ++Line)
    {
        const D2D1_POINT_2F Origin2 { (Box.left + Box.right - Metrics[Line].width) * 0.5f - Metrics[Line].left, Tops[Line] };
        m_RenderTarget->DrawTextLayout(Origin2, Layouts[Line].get(), m_TextBrush.get(), D2D1_DRAW_TEXT_OPTIONS_NONE);
    }
    m_RenderTarget->EndDraw();
}

void FloorRenderer::WaitForGpu()
{
    m_Context->End(m_Query.get());
    m_Context->Flush();
    BOOL Done = FALSE;
    while(m_Context->GetData(m_Query.get(), &Done, sizeof(Done), 0) == S_FALSE)
        SwitchToThread();
}

void FloorRenderer::Frame(uint32_t Index, LONGLONG Origin, LONGLONG SampleTime)
{
    Draw(Index, Origin, SampleTime);
    if(m_Device)
    {
        const D3D11_BOX Box { 0, 0, 0, m_Width, m_Height, 1 };
        m_Context->CopySubresourceRegion(m_Target.get(), 0, 0, 0, 0, m_Texture.get(), 0, &Box);
        if(m_WaitForGpu)
            WaitForGpu();
        else
            m_Context->Flush();
        return;
    }
    const UINT Stride = m_Width * 4;
    for(UINT32 Row = 0; Row < m_Height; ++Row)
    {
        const WICRect Rectangle { 0, static_cast<INT>(m_Height - 1 - Row), static_cast<INT>(m_Width), 1 };
        Check(m_Bitmap->CopyPixels(&Rectangle, Stride, Stride, m_Memory.data() + static_cast<size_t>(Row) * Stride), "CopyPixels");
    }
}

void FloorRenderer::BareCopy()
{
    if(m_Device)
    {
        const D3D11_BOX Box { 0, 0, 0, m_Width, m_Height, 1 };
        m_Context->CopySubresourceRegion(m_Target.get(), 0, 0, 0, 0, m_Texture.get(), 0, &Box);
        WaitForGpu();
        return;
    }
    std::memcpy(m_Memory.data(), m_CopySource.data(), m_Memory.size());
}

void FloorRenderer::BareNewBuffer()
{
    ComPtr<IMFMediaBuffer> Buffer;
    Check(MFCreateMemoryBuffer(static_cast<DWORD>(m_CopySource.size()), Buffer.put()), "MFCreateMemoryBuffer");
    BYTE* Data = nullptr;
    Check(Buffer->Lock(&Data, nullptr, nullptr), "Lock");
    std::memcpy(Data, m_CopySource.data(), m_CopySource.size());
    Check(Buffer->Unlock(), "Unlock");
}
