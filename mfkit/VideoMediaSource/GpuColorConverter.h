#pragma once

// The drawn BGRA picture converted into an NV12 or YUY2 texture on the device, with the
// Direct3D 11 video processor: one processor for the frame size and rate, the picture's texture
// as its input (full-range RGB), a sample's texture as its output (limited range, the type's
// matrix), one VideoProcessorBlt per frame.
//
// Made once when the painter is made, after a capability check: the device must give
// ID3D11VideoDevice, report the output format usable as a 2D texture, a render target and video
// processor output, and make the enumerator, the processor, and a texture described as the sample
// textures are (sharing flags included) with an output view on it. A device that fails any of this gets no converter, and
// the caller reads the picture back and converts it on the CPU instead.
//
// Threads: Convert runs one frame at a time on the device's immediate context (the pipeline's
// device is multithread protected); the converter holds no lock of its own.

#include "VideoMediaSource/ColorConversion.h"
#include "Common/ComPtr.h"

#include <d3d11.h>

#include <cstdint>
#include <memory>
#include <type_traits>

class GpuColorConverter final
{
public:
    struct Settings
    {
        // The sample textures' description: size and format (DXGI_FORMAT_NV12 or
        // DXGI_FORMAT_YUY2) of the output, and the flags the allocator makes them with.
        D3D11_TEXTURE2D_DESC Target {};
        uint32_t FrameRateNumerator = 0;
        uint32_t FrameRateDenominator = 0;
        ColorConversion::Matrix Matrix = ColorConversion::Matrix::Bt709;
    };

    // Why a device gets no converter: the step that refused and its HRESULT (S_FALSE where the
    // step succeeded but reported no support).
    struct Refusal
    {
        const wchar_t* Step = L"";
        HRESULT Result = S_OK;
    };

    // The capability check and the set-up; null with Why filled when the device cannot convert.
    // Failures of the check are answers, not errors: nothing is thrown for them.
    static std::unique_ptr<GpuColorConverter> TryCreate(ID3D11Device* Device, const Settings& Format, Refusal& Why);
    // The part of the set-up after the video interfaces were obtained (the trial texture is made
    // on Device). Context may be null only where a step before its first use refuses.
    static std::unique_ptr<GpuColorConverter> TryCreate(ID3D11Device* Device, ID3D11VideoDevice* VideoDevice, ID3D11VideoContext* Context,
                                                        const Settings& Format, Refusal& Why);

    // The colour spaces the processor is told: BGRA input at full range 0-255, output at 16-235
    // with the matrix given.
    static D3D11_VIDEO_PROCESSOR_COLOR_SPACE InputColorSpace() noexcept;
    static D3D11_VIDEO_PROCESSOR_COLOR_SPACE OutputColorSpace(ColorConversion::Matrix Matrix) noexcept;
    // What the enumerator is made for: progressive frames of the size and rate, in and out alike.
    static D3D11_VIDEO_PROCESSOR_CONTENT_DESC ContentDescription(const Settings& Format) noexcept;

    // Source (a frame-sized BGRA texture with a render target binding) into Target's subresource
    // (a texture of the output format and size). Failures are thrown.
    void Convert(ID3D11Texture2D* Source, ID3D11Texture2D* Target, UINT TargetSubresource);

    GpuColorConverter(const GpuColorConverter&) = delete;
    GpuColorConverter& operator=(const GpuColorConverter&) = delete;

private:
    GpuColorConverter() noexcept = default;

    ComPtr<ID3D11VideoDevice> m_VideoDevice;
    ComPtr<ID3D11VideoContext> m_VideoContext;
    ComPtr<ID3D11VideoProcessorEnumerator> m_Enumerator;
    ComPtr<ID3D11VideoProcessor> m_Processor;
};

static_assert(!std::is_copy_constructible_v<GpuColorConverter> && !std::is_copy_assignable_v<GpuColorConverter>);
