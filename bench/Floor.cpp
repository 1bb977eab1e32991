/*
 * Paints benchmark frames straight through a painter, to give a lower bound for what a media
 * source costs, and times the equivalent start-up work. The constructor chooses a path for the
 * renderer's lifetime: with a device, frames go to one reused texture and completion is tracked by
 * one reused event query; without one, they are drawn to a bitmap and copied to system memory. The
 * single resource set taken there serves every later frame, so calls on a renderer must not
 * overlap. The start-up measurement is independent of the renderer and builds its own painter and
 * allocator.
 */
#include "Floor.h"

#include "SourceClient.h"
#include "VideoSampleAllocator/SampleAllocatorAttributes.h"
#include "VideoMediaSource/VideoMediaSourceResourceSet.h"
#include "VideoSampleAllocator/VideoSampleAllocator.h"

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
    // Works together with Frame's sum: an Origin of 1,000 and a SampleTime of 400 reach the
    // painter as 1,400, with nothing further to add.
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
    // The painter was given one set, and it is kept until destruction instead of being taken anew
    // for each frame.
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
    // Filled on both paths, since BareNewBuffer reads it even when there is a device. Widening
    // Width first makes the product a size_t: 1920 x 1080 x 4 gives 8,294,400 bytes.
    m_CopySource.resize(static_cast<size_t>(Width) * Height * 4, 0x5A);
}

FloorRenderer::~FloorRenderer()
{
    // The set came from the painter, so this reference is dropped before the painter is closed.
    m_Set = nullptr;
    if(m_Painter)
        m_Painter->Close();
}

void FloorRenderer::WaitForGpu()
{
    // An event query has no Begin; End marks a point after all work queued so far. The flush
    // submits that work before polling starts, and S_FALSE means the GPU has not yet reached the
    // mark.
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
            // The GPU path ends here; m_Memory stays empty with a device, so the row copy below
            // must not run.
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
        // The right, bottom and back edges are exclusive, so this covers the full frame, one slice
        // deep.
        const D3D11_BOX Box { 0, 0, 0, m_Width, m_Height, 1 };
        m_Context->CopySubresourceRegion(m_Target.get(), 0, 0, 0, 0, m_Set->m_Texture.get(), 0, &Box);
        // Waits whatever SetWaitForGpu chose, as that setting is read by Frame alone.
        WaitForGpu();
        return;
    }
    std::memcpy(m_Memory.data(), m_CopySource.data(), m_Memory.size());
}

void FloorRenderer::BareNewBuffer()
{
    // A local pointer, so each call pays for both the allocation and the release.
    ComPtr<IMFMediaBuffer> Buffer;
    Check(MFCreateMemoryBuffer(static_cast<DWORD>(m_CopySource.size()), Buffer.put()), "MFCreateMemoryBuffer");
    BYTE* Data = nullptr;
    Check(Buffer->Lock(&Data, nullptr, nullptr), "Lock");
    std::memcpy(Data, m_CopySource.data(), m_CopySource.size());
    Check(Buffer->Unlock(), "Unlock");
}

double StartUpFloorMilliseconds(const SourceClient::Device& Graphics, UINT32 Width, UINT32 Height, uint32_t SetCount)
{
    // The media type and allocator attributes as the source's are: outside the timing, as the
    // source has its own before a client starts it.
    ComPtr<IMFMediaType> Type;
    Check(MFCreateMediaType(Type.put()), "MFCreateMediaType");
    Check(Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), "MF_MT_MAJOR_TYPE");
    Check(Type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32), "MF_MT_SUBTYPE");
    Check(MFSetAttributeSize(Type.get(), MF_MT_FRAME_SIZE, Width, Height), "MF_MT_FRAME_SIZE");
    Check(MFSetAttributeRatio(Type.get(), MF_MT_FRAME_RATE, 25, 1), "MF_MT_FRAME_RATE");
    ComPtr<IMFAttributes> Attributes;
    Check(MFCreateAttributes(Attributes.put(), 8), "MFCreateAttributes");
    Attributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    Attributes->SetUINT32(MF_SA_D3D11_USAGE, D3D11_USAGE_DEFAULT);
    Attributes->SetUINT32(SharedNtHandleAttribute, 1);

    const LONGLONG Begin = MFGetSystemTime();
    // Declared outside the try block so that their shutdown can follow the end of the timing. The
    // sample, buffer, texture and set live inside it and are released before End is read and
    // before the allocator and painter are shut down.
    ComPtr<FramePainter> Painter;
    ComPtr<VideoSampleAllocator> Allocator;
    try
    {
        FramePainter::Settings Picture;
        Picture.Width = Width;
        Picture.Height = Height;
        Picture.FrameRateNumerator = 25;
        Picture.FrameRateDenominator = 1;
        Picture.LiveTimeOrigin = Begin;
        Picture.SetCount = SetCount;
        Painter = MakeComObject<FramePainter>(Picture, Graphics.D3dDevice.get());
        Allocator = MakeComObject<VideoSampleAllocator>();
        Check(Allocator->SetDirectXManager(Graphics.Manager.get()), "SetDirectXManager");
        // Both counts are twice the sets: 3 sets ask for 6 samples.
        Check(Allocator->InitializeSampleAllocatorEx(2 * SetCount, 2 * SetCount, Attributes.get(), Type.get()), "InitializeSampleAllocatorEx");
        ComPtr<IMFSample> Sample;
        Check(Allocator->AllocateSample(Sample.put()), "AllocateSample");
        ComPtr<IMFMediaBuffer> Buffer;
        Check(Sample->GetBufferByIndex(0, Buffer.put()), "GetBufferByIndex");
        ComPtr<ID3D11Texture2D> Texture;
        Check(Buffer.as<IMFDXGIBuffer>()->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void()), "GetResource");
        ComPtr<FramePainter::ResourceSet> Set = Painter->TryTakeSet();
        if(!Set)
            Check(E_UNEXPECTED, "FramePainter::TryTakeSet");
        Painter->DrawToTexture(Set.get(), 0, 0, Texture.get(), 0);
        Painter->FlushCopy(Set.get());
    }
    catch(const std::exception&)
    {
        // Passes on unchanged, keeping its own message; other exception types go through the
        // HRESULT conversion below.
        throw;
    }
    catch(...)
    {
        Check(HresultFromCaught(__FILE__, __LINE__), "start-up floor");
    }
    const LONGLONG End = MFGetSystemTime();
    if(Allocator)
        Allocator->UninitializeSampleAllocator();
    if(Painter)
        Painter->Close();
    // System time counts in 100-nanosecond units, so a difference of 250,000 is 25 ms.
    return static_cast<double>(End - Begin) / 10'000.0;
}
