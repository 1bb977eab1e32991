// The BGRA picture into NV12 or YUY2 textures with the Direct3D 11 video processor.

#include "VideoMediaSource/GpuColorConverter.h"

#include "Common/Error.h"

namespace
{
    // One check of the set-up: false (with Why filled) when it refused.
    bool Passed(HRESULT Result, const wchar_t* Step, GpuColorConverter::Refusal& Why) noexcept
    {
        // SUCCEEDED also takes S_FALSE as a pass. Why is written only on a refusal, so its content
        // means something only when TryCreate returned null.
        if(SUCCEEDED(Result))
            return true;
        Why = { Step, Result };
        return false;
    }

    bool Supported(bool Supports, const wchar_t* Step, GpuColorConverter::Refusal& Why) noexcept
    {
        // S_FALSE is itself a success code, so Why.Result tells a device that answered "no" apart
        // from a call that failed with an error HRESULT.
        if(!Supports)
            Why = { Step, S_FALSE };
        return Supports;
    }
}

D3D11_VIDEO_PROCESSOR_COLOR_SPACE GpuColorConverter::InputColorSpace() noexcept
{
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE Space {};
    Space.Usage = 0;      // playback
    Space.RGB_Range = 0;  // full range 0-255
    Space.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255;
    return Space;
}

D3D11_VIDEO_PROCESSOR_COLOR_SPACE GpuColorConverter::OutputColorSpace(ColorConversion::Matrix Matrix) noexcept
{
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE Space {};
    Space.Usage = 0;
    Space.RGB_Range = 0;
    // Any matrix other than Bt709 ends up as BT.601 here, so a new Matrix value would need its own
    // case.
    Space.YCbCr_Matrix = Matrix == ColorConversion::Matrix::Bt709 ? 1 : 0;  // 0: BT.601, 1: BT.709
    Space.YCbCr_xvYCC = 0;
    // Goes with the full-range input: black 0 becomes luma 16 and white 255 becomes luma 235.
    Space.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235;
    return Space;
}

D3D11_VIDEO_PROCESSOR_CONTENT_DESC GpuColorConverter::ContentDescription(const Settings& Format) noexcept
{
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC Content {};
    Content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    Content.InputFrameRate = { Format.FrameRateNumerator, Format.FrameRateDenominator };
    // Input and output get the same size and, below, the same rate, so the processor neither
    // scales nor changes the frame rate: one picture in gives one picture out.
    Content.InputWidth = Format.Target.Width;
    Content.InputHeight = Format.Target.Height;
    Content.OutputFrameRate = Content.InputFrameRate;
    Content.OutputWidth = Format.Target.Width;
    Content.OutputHeight = Format.Target.Height;
    // The result is compared with the CPU conversion's: no enhancement on the way.
    Content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_QUALITY;
    return Content;
}

// Gets the two video interfaces and asks the device about the output format, then leaves the rest
// to the second overload. The cheap questions come first, so an unsuitable device is refused
// before any object is made.
std::unique_ptr<GpuColorConverter> GpuColorConverter::TryCreate(ID3D11Device* Device, const Settings& Format, Refusal& Why)
{
    ComPtr<ID3D11VideoDevice> VideoDevice;
    if(!Passed(Device->QueryInterface(__uuidof(ID3D11VideoDevice), VideoDevice.put_void()), L"no ID3D11VideoDevice", Why))
        return nullptr;
    UINT Support = 0;
    if(!Passed(Device->CheckFormatSupport(Format.Target.Format, &Support), L"CheckFormatSupport", Why))
        return nullptr;
    constexpr UINT Needed = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT;
    // All three bits must be there: comparing with Needed, not with 0, refuses a format that is,
    // say, a 2D texture and a render target but no processor output.
    if(!Supported((Support & Needed) == Needed, L"format not a video processor output texture", Why))
        return nullptr;
    ComPtr<ID3D11DeviceContext> Immediate;
    Device->GetImmediateContext(Immediate.put());
    ComPtr<ID3D11VideoContext> Context;
    if(!Passed(Immediate->QueryInterface(__uuidof(ID3D11VideoContext), Context.put_void()), L"no ID3D11VideoContext", Why))
        return nullptr;
    return TryCreate(Device, VideoDevice.get(), Context.get(), Format, Why);
}

std::unique_ptr<GpuColorConverter> GpuColorConverter::TryCreate(ID3D11Device* Device, ID3D11VideoDevice* VideoDevice, ID3D11VideoContext* Context,
                                                                const Settings& Format, Refusal& Why)
{
    // The constructor is private, so std::make_unique cannot reach it. The unique_ptr owns the
    // half-built converter, and each early return below releases what was made so far.
    std::unique_ptr<GpuColorConverter> Converter(new GpuColorConverter);
    Converter->m_VideoDevice = VideoDevice;
    Converter->m_VideoContext = Context;
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC Content = ContentDescription(Format);
    // The enumerator comes first: the format checks are asked of it, and the processor and the
    // views, here and in Convert, are made with it.
    if(!Passed(VideoDevice->CreateVideoProcessorEnumerator(&Content, Converter->m_Enumerator.put()), L"CreateVideoProcessorEnumerator", Why))
        return nullptr;
    UINT InputSupport = 0, OutputSupport = 0;
    // The || chain stops at the first refusal, so Why keeps that step. Both
    // CheckVideoProcessorFormat calls carry the same step text, so a failed call does not tell
    // input from output.
    if(!Passed(Converter->m_Enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &InputSupport), L"CheckVideoProcessorFormat", Why) ||
       !Supported((InputSupport & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) != 0, L"BGRA not a video processor input", Why) ||
       !Passed(Converter->m_Enumerator->CheckVideoProcessorFormat(Format.Target.Format, &OutputSupport), L"CheckVideoProcessorFormat", Why) ||
       !Supported((OutputSupport & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT) != 0, L"format not a video processor output", Why))
        return nullptr;
    // The 0 is the index of the enumerator's first rate conversion group.
    if(!Passed(VideoDevice->CreateVideoProcessor(Converter->m_Enumerator.get(), 0, Converter->m_Processor.put()), L"CreateVideoProcessor", Why))
        return nullptr;

    // A texture as the samples' and a view on it: the allocator's textures are then writable
    // (a device may refuse a shared NV12 texture that it makes unshared, or a YUY2 render target).
    ComPtr<ID3D11Texture2D> Texture;
    if(!Passed(Device->CreateTexture2D(&Format.Target, nullptr, Texture.put()), L"CreateTexture2D", Why))
        return nullptr;
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC View {};
    View.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    ComPtr<ID3D11VideoProcessorOutputView> OutputView;
    if(!Passed(VideoDevice->CreateVideoProcessorOutputView(Texture.get(), Converter->m_Enumerator.get(), &View, OutputView.put()),
               L"CreateVideoProcessorOutputView", Why))
        return nullptr;

    // The state lives in the processor: set once, used by every Blt.
    ID3D11VideoProcessor* Processor = Converter->m_Processor.get();
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE Input = InputColorSpace();
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE Output = OutputColorSpace(Format.Matrix);
    // Stream 0 is the one stream that Convert passes to the Blt, so its settings must go to that
    // index. These setters return nothing that could be checked.
    Context->VideoProcessorSetStreamFrameFormat(Processor, 0, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    Context->VideoProcessorSetStreamColorSpace(Processor, 0, &Input);
    Context->VideoProcessorSetOutputColorSpace(Processor, &Output);
    // Drivers may enhance a picture on their own (noise, edges): the camera's goes out as drawn.
    Context->VideoProcessorSetStreamAutoProcessingMode(Processor, 0, FALSE);
    return Converter;
}

void GpuColorConverter::Convert(ID3D11Texture2D* Source, ID3D11Texture2D* Target, UINT TargetSubresource)
{
    // Views are light: made per frame, so the converter holds no sample's texture.
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC InputDescription {};
    // The rest stays zero: mip level 0 and slice 0 of Source are read, in the texture's own
    // format.
    InputDescription.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    ComPtr<ID3D11VideoProcessorInputView> InputView;
    CHECK_HR(m_VideoDevice->CreateVideoProcessorInputView(Source, m_Enumerator.get(), &InputDescription, InputView.put()));

    D3D11_TEXTURE2D_DESC Description {};
    Target->GetDesc(&Description);
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC OutputDescription {};
    if(Description.ArraySize > 1)
    {
        // A slice of an array texture: the subresource names mip level and slice.
        const UINT Levels = Description.MipLevels ? Description.MipLevels : 1;
        OutputDescription.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2DARRAY;
        // Subresources count through the mip levels of a slice before the next slice. With 1
        // level, subresource 3 is level 0 of slice 3; with 4 levels, subresource 6 is level 2 of
        // slice 1. The last 1 limits the view to that one slice.
        OutputDescription.Texture2DArray = { TargetSubresource % Levels, TargetSubresource / Levels, 1 };
    }
    else
    {
        OutputDescription.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
        // With a single slice the subresource index is the mip level itself.
        OutputDescription.Texture2D.MipSlice = TargetSubresource;
    }
    ComPtr<ID3D11VideoProcessorOutputView> OutputView;
    CHECK_HR(m_VideoDevice->CreateVideoProcessorOutputView(Target, m_Enumerator.get(), &OutputDescription, OutputView.put()));

    D3D11_VIDEO_PROCESSOR_STREAM Stream {};
    Stream.Enable = TRUE;
    Stream.pInputSurface = InputView.get();
    // Success means the work is queued on the context, not that the GPU has finished;
    // FramePainter::FlushCopy deals with completion after the copy.
    CHECK_HR(m_VideoContext->VideoProcessorBlt(m_Processor.get(), OutputView.get(), 0, 1, &Stream));
}
