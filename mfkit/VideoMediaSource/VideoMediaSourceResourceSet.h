#pragma once

// Everything needed to draw one frame: a frame-sized BGRA surface (a texture on the pipeline's
// device, or a WIC bitmap in memory), a Direct2D render target on it, the brushes and the text
// formats. Made once when the painter is made, so a frame allocates nothing on the drawing side
// but its text layouts; a set is used by one request at a time.

#include "VideoMediaSource/FramePainter.h"

class FramePainter::ResourceSet final : public ComObjectT<ResourceSet, IUnknown>, public Pool::ElementT<ResourceSet>
{
public:
    ResourceSet() noexcept = default;

    // The pool-aware release: the last outside reference hands the set back to its pool.
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseToPool(); }

    // Before the set is destroyed with its pool: every resource released, in the order they
    // depend on each other.
    void TeardownElement() noexcept;

    // Filled by FramePainter::FillResourceSet; used by the request that holds the set.
    ComPtr<ID3D11Device> m_Device;
    // Null where the device's context does not offer Flush1 with an event; m_ImmediateContext
    // then flushes and the sample goes out at once.
    ComPtr<ID3D11DeviceContext3> m_DeviceContext;
    ComPtr<ID3D11DeviceContext> m_ImmediateContext;
    ComPtr<ID3D11Texture2D> m_Texture;
    ComPtr<ID3D11Texture2D> m_Staging;  // a device converting on the CPU: the picture read back
    ComPtr<IWICBitmap> m_WicBitmap;
    ComPtr<ID2D1RenderTarget> m_D2dRenderTarget;
    ComPtr<ID2D1SolidColorBrush> m_BackgroundBrush;
    ComPtr<ID2D1SolidColorBrush> m_BoxBrush;
    ComPtr<ID2D1SolidColorBrush> m_TextBrush;
    ComPtr<IDWriteTextFormat> m_IndexTextFormat;
    ComPtr<IDWriteTextFormat> m_TimeTextFormat;
    ComPtr<IDWriteTextFormat> m_CaptionTextFormat;
    UniqueEvent m_CopyDoneEvent;  // GPU path: set when the copy into the sample has completed

private:
    ~ResourceSet() override = default;
    friend class ComObjectT;
    friend class Pool::ElementT<ResourceSet>;
};
