#pragma once

// The pictures a camera was fed from (VELMORA_STANDIN_FEED=pictures:<file or folder>), as the
// camera must show them: decoded with WIC and scaled to the camera's frame size with the aspect
// ratio kept, centred, black around (bilinear, an oracle of its own, not the source's scaler).
// Each received picture is compared with each of them: the best mean difference per channel
// under a bound is a match. A user's own picture carries no stamp, so this is how the main
// command tells that the camera showed what it was fed.

#include "FramePicture.h"

#include <windows.h>

#include <string>
#include <vector>

class FedPictures
{
public:
    // A mean difference per channel (of 255) up to this is the same picture: scaling by another
    // filter and a YUV round trip stay far below it; another picture or the pattern far above.
    static constexpr double MatchLimit = 16.0;

    // Loads the picture, or the folder's pictures (.png, .jpg, .jpeg, .bmp, .gif), scaled for a
    // frame of Width x Height. COM must be initialised. Failures are returned as text.
    std::string Load(const std::wstring& Path, UINT32 Width, UINT32 Height);

    struct Match
    {
        int Picture = -1;         // the index of the best picture, -1 for none under the limit
        double Difference = 0.0;  // its mean difference per channel
    };
    Match Compare(const FramePixels& Frame) const;

    size_t Count() const noexcept { return m_Expected.size(); }
    const std::wstring& Name(size_t Index) const { return m_Names[Index]; }

private:
    std::vector<FramePixels> m_Expected;
    std::vector<std::wstring> m_Names;
};
