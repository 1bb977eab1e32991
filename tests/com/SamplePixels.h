/*
 * Reads a sample's first buffer into one 24-bit colour value per pixel, top row first, so pictures
 * from both paths compare directly. The buffer's own type picks the path; the device matters only
 * for a texture. A caller can tell a failed read by the empty Pixels, since the early exits come
 * before the resize.
 */
#pragma once

// A sample's picture as a consumer reads it back: the GPU path's texture copied to a staging
// texture and mapped, the memory path's ARGB32 buffer (bottom row first). Failures are test
// failures and leave the picture empty.

#include "Common/ComPtr.h"
#include "FramePicture.h"

#include <gtest/gtest.h>

#include <d3d11.h>
#include <mfidl.h>

inline FramePixels ReadSamplePixels(IMFSample* Sample, ID3D11Device* Device, UINT32 Width, UINT32 Height)
{
    FramePixels Result { Width, Height, {} };
    ComPtr<IMFMediaBuffer> Buffer;
    EXPECT_EQ(Sample->GetBufferByIndex(0, Buffer.put()), S_OK);
    if(!Buffer)
        return Result;
    if(auto DxgiBuffer = Buffer.try_as<IMFDXGIBuffer>())
    {
        if(!Device)
        {
            ADD_FAILURE() << "a texture without a device to read it on";
            return Result;
        }
        ComPtr<ID3D11Texture2D> Texture;
        UINT Subresource = 0;
        EXPECT_EQ(DxgiBuffer->GetResource(__uuidof(ID3D11Texture2D), Texture.put_void()), S_OK);
        EXPECT_EQ(DxgiBuffer->GetSubresourceIndex(&Subresource), S_OK);
        if(!Texture)
            return Result;
        D3D11_TEXTURE2D_DESC Description {};
        Texture->GetDesc(&Description);
        EXPECT_EQ(Description.Width, Width);
        EXPECT_EQ(Description.Height, Height);
        // The copy keeps the source's size and format but becomes a single subresource the CPU may
        // read. A staging texture may have no bind flags, so they are cleared.
        Description.ArraySize = 1;
        Description.MipLevels = 1;
        Description.Usage = D3D11_USAGE_STAGING;
        Description.BindFlags = 0;
        Description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        Description.MiscFlags = 0;
        ComPtr<ID3D11Texture2D> Staging;
        EXPECT_EQ(Device->CreateTexture2D(&Description, nullptr, Staging.put()), S_OK);
        ComPtr<ID3D11DeviceContext> Context;
        Device->GetImmediateContext(Context.put());
        if(!Staging || !Context)
            return Result;
        // The sample's picture may be one slice of a texture array, so Subresource picks the
        // source while the copy has only subresource 0.
        Context->CopySubresourceRegion(Staging.get(), 0, 0, 0, 0, Texture.get(), Subresource, nullptr);
        D3D11_MAPPED_SUBRESOURCE Mapped {};
        EXPECT_EQ(Context->Map(Staging.get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
        if(!Mapped.pData)
            return Result;
        Result.Pixels.resize(static_cast<size_t>(Width) * Height);
        for(UINT32 Y = 0; Y < Height; ++Y)
        {
            // Rows are stepped by RowPitch because the driver may pad them beyond Width * 4 bytes.
            const auto* Row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(Mapped.pData) + static_cast<size_t>(Y) * Mapped.RowPitch);
            for(UINT32 X = 0; X < Width; ++X)
                Result.Pixels[Y * Width + X] = Row[X] & 0xFFFFFF;
        }
        Context->Unmap(Staging.get(), 0);
        return Result;
    }
    DWORD Count = 0;
    EXPECT_EQ(Sample->GetBufferCount(&Count), S_OK);
    EXPECT_EQ(Count, 1u);
    BYTE* Data = nullptr;
    DWORD Length = 0;
    EXPECT_EQ(Buffer->Lock(&Data, nullptr, &Length), S_OK);
    EXPECT_EQ(Length, Width * Height * 4);
    if(Data && Length == Width * Height * 4)
    {
        Result.Pixels.resize(static_cast<size_t>(Width) * Height);
        for(UINT32 Y = 0; Y < Height; ++Y)
        {
            // Flips the rows: with Height 4, Y 0 reads stored row 3 and Y 3 reads row 0.
            const auto* Row = reinterpret_cast<const uint32_t*>(Data + static_cast<size_t>(Height - 1 - Y) * Width * 4);
            for(UINT32 X = 0; X < Width; ++X)
                Result.Pixels[Y * Width + X] = Row[X] & 0xFFFFFF;
        }
    }
    // Data is set only when Lock succeeded, so the unlock is paired with it even if the length was
    // wrong.
    if(Data)
        Buffer->Unlock();
    return Result;
}
