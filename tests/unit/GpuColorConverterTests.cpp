// The GPU conversion's capability check: what a video device that refuses a step leads to (a
// scripted fake), the colour spaces the processor is told, what the platform's own device gets,
// and the painter's fallback to the CPU conversion, traced, where the device cannot convert.

#include "DebugOutput.h"
#include "DeviceFixture.h"
#include "VideoMediaSource/FramePainter.h"
#include "VideoMediaSource/GpuColorConverter.h"

#include <string>

namespace
{
    using ColorConversion::Matrix;

    // A video processor enumerator that reports the format flags it is given.
    class ScriptedEnumerator final : public ComObjectT<ScriptedEnumerator, ID3D11VideoProcessorEnumerator>
    {
    public:
        UINT InputFlags = 0;
        UINT OutputFlags = 0;
        DXGI_FORMAT Output = DXGI_FORMAT_NV12;

        void STDMETHODCALLTYPE GetDevice(ID3D11Device** Device) override { *Device = nullptr; }
        HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT Format, UINT* Flags) override
        {
            *Flags = Format == DXGI_FORMAT_B8G8R8A8_UNORM ? InputFlags : Format == Output ? OutputFlags : 0;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVideoProcessorRateConversionCaps(UINT, D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVideoProcessorCustomRate(UINT, UINT, D3D11_VIDEO_PROCESSOR_CUSTOM_RATE*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVideoProcessorFilterRange(D3D11_VIDEO_PROCESSOR_FILTER, D3D11_VIDEO_PROCESSOR_FILTER_RANGE*) override
        {
            return E_NOTIMPL;
        }

    private:
        ~ScriptedEnumerator() override = default;
        friend class ComObjectT;
    };

    class ScriptedProcessor final : public ComObjectT<ScriptedProcessor, ID3D11VideoProcessor>
    {
    public:
        void STDMETHODCALLTYPE GetDevice(ID3D11Device** Device) override { *Device = nullptr; }
        HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
        void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC*) override {}
        void STDMETHODCALLTYPE GetRateConversionCaps(D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS*) override {}

    private:
        ~ScriptedProcessor() override = default;
        friend class ComObjectT;
    };

    // A video device whose enumerator and processor creation answer as scripted; it records the
    // content description it was asked for. Everything else is not implemented.
    class ScriptedVideoDevice final : public ComObjectT<ScriptedVideoDevice, ID3D11VideoDevice>
    {
    public:
        HRESULT EnumeratorResult = S_OK;
        HRESULT ProcessorResult = E_NOTIMPL;
        ComPtr<ScriptedEnumerator> Enumerator = MakeComObject<ScriptedEnumerator>();
        D3D11_VIDEO_PROCESSOR_CONTENT_DESC Asked {};
        bool AskedForProcessor = false;

        HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC*, const D3D11_VIDEO_DECODER_CONFIG*, ID3D11VideoDecoder**) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* Of, UINT, ID3D11VideoProcessor** Processor) override
        {
            *Processor = nullptr;
            AskedForProcessor = Of == Enumerator.get();
            if(SUCCEEDED(ProcessorResult))
                *Processor = MakeComObject<ScriptedProcessor>().detach();
            return ProcessorResult;
        }
        HRESULT STDMETHODCALLTYPE CreateAuthenticatedChannel(D3D11_AUTHENTICATED_CHANNEL_TYPE, ID3D11AuthenticatedChannel**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CreateCryptoSession(const GUID*, const GUID*, const GUID*, ID3D11CryptoSession**) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CreateVideoDecoderOutputView(ID3D11Resource*, const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC*, ID3D11VideoDecoderOutputView**) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource*, ID3D11VideoProcessorEnumerator*, const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC*,
                                                                ID3D11VideoProcessorInputView**) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource*, ID3D11VideoProcessorEnumerator*, const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC*,
                                                                 ID3D11VideoProcessorOutputView**) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* Description, ID3D11VideoProcessorEnumerator** Result) override
        {
            Asked = *Description;
            *Result = nullptr;
            if(FAILED(EnumeratorResult))
                return EnumeratorResult;
            *Result = ComPtr<ScriptedEnumerator>(Enumerator).detach();
            return S_OK;
        }
        UINT STDMETHODCALLTYPE GetVideoDecoderProfileCount() override { return 0; }
        HRESULT STDMETHODCALLTYPE GetVideoDecoderProfile(UINT, GUID*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CheckVideoDecoderFormat(const GUID*, DXGI_FORMAT, WINBOOL*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC*, UINT*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC*, UINT, D3D11_VIDEO_DECODER_CONFIG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetContentProtectionCaps(const GUID*, const GUID*, D3D11_VIDEO_CONTENT_PROTECTION_CAPS*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CheckCryptoKeyExchange(const GUID*, const GUID*, UINT, GUID*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

    private:
        ~ScriptedVideoDevice() override = default;
        friend class ComObjectT;
    };

    // The sample textures as the painter is told about them below.
    VideoSampleAllocator::TextureOptions SampleTextures()
    {
        VideoSampleAllocator::TextureOptions Options;
        Options.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        Options.SharedNtHandle = 1;
        return Options;
    }

    GpuColorConverter::Settings Format(DXGI_FORMAT Output, uint32_t Width, uint32_t Height, uint32_t Rate)
    {
        GpuColorConverter::Settings Settings;
        Settings.Target = VideoSampleAllocator::TextureDescription(SampleTextures(), Width, Height, Output);
        Settings.FrameRateNumerator = Rate;
        Settings.FrameRateDenominator = 1;
        Settings.Matrix = Height >= 720 ? Matrix::Bt709 : Matrix::Bt601;
        return Settings;
    }
}

class GpuColorConverterTest : public DeviceFixture
{
};

// Each refusing step ends the check with its own name and HRESULT, nothing is left referenced,
// and the enumerator is asked for progressive frames of the frame's size and rate, in and out.
TEST_F(GpuColorConverterTest, TheFirstRefusingStepIsNamed)
{
    constexpr UINT In = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT;
    constexpr UINT Out = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT;
    struct Case
    {
        DXGI_FORMAT Output;
        uint32_t Width, Height, Rate;
        HRESULT EnumeratorResult;
        UINT InputFlags, OutputFlags;
        HRESULT ProcessorResult;
        const wchar_t* Step;
        HRESULT Result;
        bool ProcessorAsked;
    };
    const Case Cases[] {
        { DXGI_FORMAT_NV12, 1280, 720, 30, E_OUTOFMEMORY, In, Out, S_OK, L"CreateVideoProcessorEnumerator", E_OUTOFMEMORY, false },
        { DXGI_FORMAT_YUY2, 640, 480, 30, S_OK, 0, Out, S_OK, L"BGRA not a video processor input", S_FALSE, false },
        { DXGI_FORMAT_NV12, 1920, 1080, 30, S_OK, In, In, S_OK, L"format not a video processor output", S_FALSE, false },
        { DXGI_FORMAT_YUY2, 1280, 720, 60, S_OK, In, Out, E_NOTIMPL, L"CreateVideoProcessor", E_NOTIMPL, true },
    };
    for(const Case& Item : Cases)
    {
        const std::wstring Name = Item.Step;
        SCOPED_TRACE(std::string(Name.begin(), Name.end()));
        auto Video = MakeComObject<ScriptedVideoDevice>();
        Video->EnumeratorResult = Item.EnumeratorResult;
        Video->Enumerator->InputFlags = Item.InputFlags;
        Video->Enumerator->OutputFlags = Item.OutputFlags;
        Video->Enumerator->Output = Item.Output;
        Video->ProcessorResult = Item.ProcessorResult;
        GpuColorConverter::Refusal Why;
        // No step before the processor's state uses the video context.
        EXPECT_FALSE(GpuColorConverter::TryCreate(m_Device.get(), Video.get(), nullptr, Format(Item.Output, Item.Width, Item.Height, Item.Rate), Why));
        EXPECT_STREQ(Why.Step, Item.Step);
        EXPECT_EQ(Why.Result, Item.Result);
        EXPECT_EQ(Video->AskedForProcessor, Item.ProcessorAsked);
        const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& Asked = Video->Asked;
        EXPECT_EQ(Asked.InputFrameFormat, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
        EXPECT_EQ(Asked.InputWidth, Item.Width);
        EXPECT_EQ(Asked.InputHeight, Item.Height);
        EXPECT_EQ(Asked.OutputWidth, Item.Width);
        EXPECT_EQ(Asked.OutputHeight, Item.Height);
        EXPECT_EQ(Asked.InputFrameRate.Numerator, Item.Rate);
        EXPECT_EQ(Asked.InputFrameRate.Denominator, 1u);
        EXPECT_EQ(Asked.OutputFrameRate.Numerator, Item.Rate);
        EXPECT_EQ(Asked.OutputFrameRate.Denominator, 1u);
        // The converter that was not made let go of the enumerator: only the fake holds it.
        EXPECT_EQ(Video->Enumerator->AddRef(), 2u);
        Video->Enumerator->Release();
    }
}

// A processor made, the texture made as the samples' must be made too: the platform's device
// refusing NV12 textures (Wine's does, with E_INVALIDARG) refuses the conversion. Where it makes
// them, the scripted device refuses the output view on it.
TEST_F(GpuColorConverterTest, TheSampleTextureMustBeMadeAndViewed)
{
    auto Video = MakeComObject<ScriptedVideoDevice>();
    Video->Enumerator->InputFlags = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT;
    Video->Enumerator->OutputFlags = D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT;
    Video->ProcessorResult = S_OK;
    const GpuColorConverter::Settings Settings = Format(DXGI_FORMAT_NV12, 1280, 720, 30);
    ComPtr<ID3D11Texture2D> Probe;
    const HRESULT Made = m_Device->CreateTexture2D(&Settings.Target, nullptr, Probe.put());
    Probe = nullptr;
    GpuColorConverter::Refusal Why;
    EXPECT_FALSE(GpuColorConverter::TryCreate(m_Device.get(), Video.get(), nullptr, Settings, Why));
    EXPECT_TRUE(Video->AskedForProcessor);
    if(FAILED(Made))
    {
        EXPECT_STREQ(Why.Step, L"CreateTexture2D");
        EXPECT_EQ(Why.Result, Made);
    }
    else
    {
        EXPECT_STREQ(Why.Step, L"CreateVideoProcessorOutputView");
        EXPECT_EQ(Why.Result, E_NOTIMPL);
    }
}

// The processor reads full-range RGB and writes limited-range Y'CbCr of the type's matrix
// (the bits as the platform defines them: matrix 0 is BT.601, 1 is BT.709).
TEST_F(GpuColorConverterTest, ColourSpacesNameTheMatrixAndTheRanges)
{
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE Input = GpuColorConverter::InputColorSpace();
    EXPECT_EQ(Input.RGB_Range, 0u);
    EXPECT_EQ(Input.Usage, 0u);
    EXPECT_EQ(Input.Nominal_Range, static_cast<UINT>(D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255));
    const struct
    {
        Matrix Coefficients;
        UINT Bit;
    } Cases[] { { Matrix::Bt601, 0 }, { Matrix::Bt709, 1 } };
    for(const auto& Item : Cases)
    {
        const D3D11_VIDEO_PROCESSOR_COLOR_SPACE Output = GpuColorConverter::OutputColorSpace(Item.Coefficients);
        EXPECT_EQ(Output.YCbCr_Matrix, Item.Bit);
        EXPECT_EQ(Output.Nominal_Range, static_cast<UINT>(D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235));
        EXPECT_EQ(Output.YCbCr_xvYCC, 0u);
        EXPECT_EQ(Output.Usage, 0u);
    }
}

// The platform's device: without a video device (Wine's has none) the check refuses at its first
// step with the query's answer; with one, a refusal names a later step, and a converter comes
// only where the device reports the format as a video processor output texture.
TEST_F(GpuColorConverterTest, ThePlatformDeviceIsAnsweredEitherWay)
{
    const bool HasVideoDevice = static_cast<bool>(m_Device.try_as<ID3D11VideoDevice>());
    for(const DXGI_FORMAT Output : { DXGI_FORMAT_NV12, DXGI_FORMAT_YUY2 })
    {
        SCOPED_TRACE(static_cast<int>(Output));
        GpuColorConverter::Refusal Why;
        const auto Converter = GpuColorConverter::TryCreate(m_Device.get(), Format(Output, 1280, 720, 30), Why);
        UINT Support = 0;
        constexpr UINT Needed = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT;
        const bool FormatSupported = SUCCEEDED(m_Device->CheckFormatSupport(Output, &Support)) && (Support & Needed) == Needed;
        if(!HasVideoDevice)
        {
            EXPECT_FALSE(Converter);
            EXPECT_STREQ(Why.Step, L"no ID3D11VideoDevice");
            EXPECT_EQ(Why.Result, E_NOINTERFACE);
        }
        else if(Converter)
            EXPECT_TRUE(FormatSupported);
        else
        {
            EXPECT_STRNE(Why.Step, L"no ID3D11VideoDevice");
            EXPECT_NE(Why.Result, S_OK);
        }
    }
}

// A YUV type on a device that cannot convert is drawn on the device, read back and converted on
// the CPU: the painter hands out no textures and says why in its trace; ARGB32 goes out in
// textures and runs no check.
TEST_F(GpuColorConverterTest, ThePainterFallsBackToTheCpuConversionAndSaysWhy)
{
    struct Case
    {
        MediaTypeList::PixelFormat Format;
        DXGI_FORMAT Output;
        const wchar_t* Name;
    };
    const Case Cases[] {
        { MediaTypeList::PixelFormat::Nv12, DXGI_FORMAT_NV12, L"NV12" },
        { MediaTypeList::PixelFormat::Yuy2, DXGI_FORMAT_YUY2, L"YUY2" },
        { MediaTypeList::PixelFormat::Argb32, DXGI_FORMAT_B8G8R8A8_UNORM, nullptr },
    };
    for(const Case& Item : Cases)
    {
        SCOPED_TRACE(static_cast<int>(Item.Output));
        FramePainter::Settings Picture;
        Picture.Width = 640;
        Picture.Height = 480;
        Picture.FrameRateNumerator = 30;
        Picture.FrameRateDenominator = 1;
        Picture.SetCount = 1;
        Picture.Format = Item.Format;
        Picture.Matrix = Matrix::Bt601;
        Picture.SampleTextures = SampleTextures();
        DebugOutputCapture Capture;
        const auto Painter = MakeComObject<FramePainter>(Picture, m_Device.get());
        const std::vector<std::wstring> Lines = Capture.LinesContaining(L"FramePainter::CreateGpuConverter");
        Painter->Close();
        if(!Item.Name)
        {
            EXPECT_TRUE(Painter->DeliversTextures());
            EXPECT_TRUE(Lines.empty());
            continue;
        }
        // The painter's answer is the converter's own check.
        GpuColorConverter::Refusal Why;
        const bool Converts = GpuColorConverter::TryCreate(m_Device.get(), Format(Item.Output, 640, 480, 30), Why) != nullptr;
        EXPECT_EQ(Painter->DeliversTextures(), Converts);
        ASSERT_EQ(Lines.size(), 1u);
        const std::wstring Message = TraceMessage(Lines[0]);
        if(Converts)
            EXPECT_NE(Message.find(std::wstring(Item.Name) + L" converted on the device into textures"), std::wstring::npos) << Message;
        else
        {
            wchar_t Expected[160];
            swprintf(Expected, std::size(Expected), L"%ls not converted on the device (%ls, 0x%08X): read back and converted on the CPU", Item.Name, Why.Step,
                     static_cast<unsigned>(Why.Result));
            EXPECT_NE(Message.find(Expected), std::wstring::npos) << Message;
        }
    }
}
