#pragma once

// A folder of pictures as a feed: a slideshow in name order, looping.

#include "FeedInput.h"
#include "PictureDecoder.h"

#include <string>
#include <vector>

class FolderInput final : public FeedInput
{
public:
    // The paths of Folder's pictures, told by their extension (.png, .jpg, .jpeg, .bmp, .gif,
    // without case; folders left out), in the order of their names compared ordinally without
    // case. A folder that cannot be listed is thrown with its HRESULT; an empty list is no failure.
    static std::vector<std::wstring> ListPictures(const std::wstring& Folder);

    // Decodes the first picture of Paths that can be decoded. One that cannot is left out, with a
    // warning line; when none can, the last failure is thrown.
    FolderInput(PictureDecoder Decoder, std::vector<std::wstring> Paths, int64_t Interval);

    // The first picture at the first call, the next one every Interval (after the last, the
    // first again), and the one shown again in between every RepeatInterval. A picture that no
    // longer decodes when its turn comes is left out, with a warning line; the one shown stays.
    FeedStep Next(int64_t Now) override;

private:
    bool Advance();

    PictureDecoder m_Decoder;
    std::vector<std::wstring> m_Paths;
    int64_t m_Interval;
    size_t m_Current = 0;
    PictureDecoder::Picture m_Picture;
    bool m_Started = false;
    int64_t m_PictureDue = 0;  // when the next picture is shown
    int64_t m_RepeatDue = 0;   // when the one shown is handed again
};
