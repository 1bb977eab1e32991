#include "Floor.h"

#include "SourceClient.h"
#include "VideoMediaSourceResourceSet.h"

#include <mfapi.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <string>

namespace
{
    using SourceClient::Check;
}

FloorRenderer::FloorRenderer(ID3D11Device* Device, UINT32 Width, UINT32 Height, UINT32 FrameRateNumerator, UINT32 FrameRateDenominator)
    : m_Width(Width), m_Height(Height), m_Device(Device)
{
    FramePainter::Settings Picture;
    Picture.Width = Width;
    Picture.Height = Height;
    Picture.FrameRateNumerator = FrameRateNumerator;
    Picture.FrameRateDenominator = FrameRateDenominator;
    Picture.LiveTimeOrigin = 0;  // Frame passes the whole clock time
    Picture.SetCount = 1;
    try
    {
        m_Painter = MakeComObject<FramePainter>(Picture, Device);
    }
    catch(...)
    {
        Check(HresultFromCaught(__FILE__, __LINE__), "FramePainter");
    }
    m_Set = m_Painter->TryTakeSet();
    if(!m_Set)
        Check(E_UNEXPECTED, "FramePainter::TryTakeSet");
    if(m_Device)
    {
        m_Device->GetImmediateContext(m_Context.put());
        const D3D11_TEXTURE2D_DESC Description = FramePainter::FrameTextureDescription(Width, Height);
        Check(m_Device->CreateTexture2D(&Description, nullptr, m_Target.put()), "CreateTexture2D");
        const D3D11_QUERY_DESC QueryDescription { D3D11_QUERY_EVENT, 0 };
        Check(m_Device->CreateQuery(&QueryDescription, m_Query.put()), "CreateQuery");
    }
    else
        m_Memory.resize(static_cast<size_t>(Width) * Height * 4);
    m_CopySource.resize(static_cast<size_t>(Width) * Height * 4, 0x5A);
}

FloorRenderer::~FloorRenderer()
{
    m_Set = nullptr;
    if(m_Painter)
        m_Painter->Close();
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
    try
    {
        if(m_Device)
        {
            m_Painter->DrawToTexture(m_Set.get(), Index, Origin + SampleTime, m_Target.get(), 0);
            if(m_WaitForGpu)
                WaitForGpu();
            else
                m_Context->Flush();
            return;
        }
        m_Painter->Draw(m_Set.get(), Index, Origin + SampleTime);
    }
    catch(...)
    {
        Check(HresultFromCaught(__FILE__, __LINE__), "FramePainter::Draw");
    }
    const UINT Stride = m_Width * 4;
    for(UINT32 Row = 0; Row < m_Height; ++Row)
    {
        const WICRect Rectangle { 0, static_cast<INT>(m_Height - 1 - Row), static_cast<INT>(m_Width), 1 };
        Check(m_Set->m_WicBitmap->CopyPixels(&Rectangle, Stride, Stride, m_Memory.data() + static_cast<size_t>(Row) * Stride), "CopyPixels");
    }
}

void FloorRenderer::BareCopy()
{
    if(m_Device)
    {
        const D3D11_BOX Box { 0, 0, 0, m_Width, m_Height, 1 };
        m_Context->CopySubresourceRegion(m_Target.get(), 0, 0, 0, 0, m_Set->m_Texture.get(), 0, &Box);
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
