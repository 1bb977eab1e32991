#include "PictureDecoder.h"

#include "Common/Error.h"
#include "Feed/FeedLayout.h"

PictureDecoder::PictureDecoder()
{
    TRACE_SITE("PictureDecoder::PictureDecoder");
    CHECK_TRACED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), m_Factory.put_void()));
}

PictureDecoder::Size PictureDecoder::FitSize(uint32_t Width, uint32_t Height) noexcept
{
    if(Width <= Feed::MaximumWidth && Height <= Feed::MaximumHeight)
        return { Width, Height };
    const uint64_t Wide = Width, High = Height;
    // Wider than the largest frame's shape: the width fills it; otherwise the height does. The
    // other side is rounded to the nearest pixel, which never exceeds the limit.
    if(Wide * Feed::MaximumHeight >= High * Feed::MaximumWidth)
    {
        const uint64_t Scaled = (High * Feed::MaximumWidth + Wide / 2) / Wide;
        return { Feed::MaximumWidth, static_cast<uint32_t>(Scaled < 1 ? 1 : Scaled) };
    }
    const uint64_t Scaled = (Wide * Feed::MaximumHeight + High / 2) / High;
    return { static_cast<uint32_t>(Scaled < 1 ? 1 : Scaled), Feed::MaximumHeight };
}

PictureDecoder::Picture PictureDecoder::Decode(const std::wstring& Path) const
{
    TRACE_SITE("PictureDecoder::Decode");
    ComPtr<IWICBitmapDecoder> Decoder;
    CHECK_TRACED(m_Factory->CreateDecoderFromFilename(Path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, Decoder.put()));
    ComPtr<IWICBitmapFrameDecode> Frame;
    CHECK_TRACED(Decoder->GetFrame(0, Frame.put()));
    // Premultiplied, so that what is transparent is black, whatever colour it carries.
    ComPtr<IWICFormatConverter> Converter;
    CHECK_TRACED(m_Factory->CreateFormatConverter(Converter.put()));
    CHECK_TRACED(Converter->Initialize(Frame.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom));
    UINT Width = 0, Height = 0;
    CHECK_TRACED(Converter->GetSize(&Width, &Height));
    REQUIRE_TRACED(Width > 0 && Height > 0, WINCODEC_ERR_BADIMAGE);

    // The scaler pulls the rows it needs from the converter, which pulls them from the decoder:
    // a picture far larger than the feed is never held whole.
    const Size Fit = FitSize(Width, Height);
    ComPtr<IWICBitmapSource> Source = Converter;
    if(Fit.Width != Width || Fit.Height != Height)
    {
        ComPtr<IWICBitmapScaler> Scaler;
        CHECK_TRACED(m_Factory->CreateBitmapScaler(Scaler.put()));
        CHECK_TRACED(Scaler->Initialize(Converter.get(), Fit.Width, Fit.Height, WICBitmapInterpolationModeFant));
        Source = Scaler;
    }

    Picture Result;
    Result.Width = Fit.Width;
    Result.Height = Fit.Height;
    Result.Pixels.resize(static_cast<size_t>(Result.Stride()) * Result.Height);
    CHECK_TRACED(Source->CopyPixels(nullptr, Result.Stride(), static_cast<UINT>(Result.Pixels.size()), Result.Pixels.data()));
    for(size_t Alpha = 3; Alpha < Result.Pixels.size(); Alpha += 4)
        Result.Pixels[Alpha] = 0xFF;
    return Result;
}
