#pragma once

// Pictures for the feed: a file decoded with the Windows Imaging Component (PNG, JPEG, BMP, GIF
// and whatever else its decoders read; of a GIF the first frame) into BGRA, scaled down with the
// component's own scaler when it is larger than the feed's largest frame.

#include "Common/ComPtr.h"

#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

class PictureDecoder
{
public:
    // A decoded picture: rows top-down, Width * 4 bytes each, every alpha 0xFF. Transparent parts
    // come out black (alpha premultiplied), as the letterbox around the picture is.
    struct Picture
    {
        uint32_t Width = 0;
        uint32_t Height = 0;
        std::vector<uint8_t> Pixels;
        uint32_t Stride() const noexcept { return Width * 4; }
    };

    // The imaging factory, made through COM (so that the component's library is loaded from its
    // registration in the system folder). COM must be initialised on the calling thread.
    PictureDecoder();

    // Decodes Path. A failure (no such file, no decoder for it, broken data) is thrown with its
    // HRESULT; nothing is written to the console.
    Picture Decode(const std::wstring& Path) const;

    // The size a picture of Width x Height is fed at: its own when it fits the feed's largest
    // frame, otherwise scaled down to fit it with its aspect ratio kept (each side at least 1).
    struct Size
    {
        uint32_t Width;
        uint32_t Height;
        bool operator==(const Size&) const = default;
    };
    static Size FitSize(uint32_t Width, uint32_t Height) noexcept;

private:
    ComPtr<IWICImagingFactory> m_Factory;
};
