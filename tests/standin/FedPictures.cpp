/*
 * Turns picture files into the frames a camera should show for them, and finds which one a
 * received frame resembles most. Load decodes each file through WIC, scales it to the frame size
 * and stores pixels and file name at the same index of two lists. Compare measures a frame against
 * the stored pixels and answers with such an index. It passes over pictures of another size, so
 * Load must come first, with the size the received frames will have.
 */
#include "FedPictures.h"

#include "Common/ComPtr.h"
#include "StandInReport.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace
{
    // The last dot decides and case is ignored: "a.b.PNG" passes, "png" without a dot does not.
    bool IsPictureName(const std::wstring& Name)
    {
        const size_t Dot = Name.find_last_of(L'.');
        if(Dot == std::wstring::npos)
            return false;
        std::wstring Extension = Name.substr(Dot);
        std::transform(Extension.begin(), Extension.end(), Extension.begin(), [](wchar_t Character) { return static_cast<wchar_t>(std::towlower(Character)); });
        return Extension == L".png" || Extension == L".jpg" || Extension == L".jpeg" || Extension == L".bmp" || Extension == L".gif";
    }

    // The picture's first frame as 32-bit BGRX.
    HRESULT Decode(IWICImagingFactory* Factory, const std::wstring& Path, FramePixels& Picture)
    {
        ComPtr<IWICBitmapDecoder> Decoder;
        ComPtr<IWICBitmapFrameDecode> Frame;
        ComPtr<IWICBitmapSource> Converted;
        HRESULT Result = Factory->CreateDecoderFromFilename(Path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, Decoder.put());
        if(SUCCEEDED(Result))
            Result = Decoder->GetFrame(0, Frame.put());
        // Whatever the file's own format, later code sees one layout: blue in the low byte of each
        // 32-bit value, then green, red and alpha.
        if(SUCCEEDED(Result))
            Result = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, Frame.get(), Converted.put());
        if(SUCCEEDED(Result))
            Result = Converted->GetSize(&Picture.Width, &Picture.Height);
        if(FAILED(Result))
            return Result;
        // The upper bound also keeps the byte count for CopyPixels within a UINT: 16384 x 16384 x
        // 4 is 2^30.
        if(Picture.Width == 0 || Picture.Height == 0 || Picture.Width > 16384 || Picture.Height > 16384)
            return E_INVALIDARG;
        Picture.Pixels.resize(static_cast<size_t>(Picture.Width) * Picture.Height);
        return Converted->CopyPixels(nullptr, Picture.Width * 4, static_cast<UINT>(Picture.Pixels.size() * 4), reinterpret_cast<BYTE*>(Picture.Pixels.data()));
    }

    // Bilinear, sample centres aligned, into the largest rectangle of the picture's aspect ratio
    // that fits Width x Height, centred; black around.
    FramePixels Letterboxed(const FramePixels& Picture, UINT32 Width, UINT32 Height)
    {
        FramePixels Out;
        Out.Width = Width;
        Out.Height = Height;
        Out.Pixels.assign(static_cast<size_t>(Width) * Height, 0);
        UINT32 Left = 0, Top = 0, Columns = Width, Rows = Height;
        // Compares the aspect ratios by cross-multiplying in 64 bits, which neither rounds nor
        // overflows. A 1000x500 picture for a 640x480 frame gives 480000 >= 320000: it is the
        // wider one, takes the full width and gets its bars above and below.
        if(static_cast<uint64_t>(Picture.Width) * Height >= static_cast<uint64_t>(Picture.Height) * Width)
        {
            // Adding half the divisor rounds to the nearest row: (500 * 640 * 2 + 1000) / 2000 is
            // 320, which puts Top at (480 - 320) / 2 = 80. The minimum of 1 keeps a very flat
            // picture from vanishing.
            Rows = std::max<UINT32>(1, static_cast<UINT32>((static_cast<uint64_t>(Picture.Height) * Width * 2 + Picture.Width) / (2 * Picture.Width)));
            Top = (Height - Rows) / 2;
        }
        else
        {
            // The same for a taller picture: 300x600 in 640x480 becomes 240 columns wide, starting
            // at column 200.
            Columns = std::max<UINT32>(1, static_cast<UINT32>((static_cast<uint64_t>(Picture.Width) * Height * 2 + Picture.Height) / (2 * Picture.Height)));
            Left = (Width - Columns) / 2;
        }
        const double ScaleX = static_cast<double>(Picture.Width) / Columns;
        const double ScaleY = static_cast<double>(Picture.Height) / Rows;
        for(UINT32 Y = 0; Y < Rows; ++Y)
        {
            // Maps the centre of an output row to a source row. Shrinking 500 rows to 320 gives a
            // scale of 1.5625, so row 0 reads at 0.5 * 1.5625 - 0.5 = 0.28. When enlarging, the
            // first rows would fall below 0 (-0.25 at scale 0.5), and the clamp stops that before
            // the cast to unsigned.
            const double SourceY = std::clamp((Y + 0.5) * ScaleY - 0.5, 0.0, static_cast<double>(Picture.Height - 1));
            const auto Y0 = static_cast<UINT32>(SourceY);
            // On the last source row the neighbour is the row itself, which keeps At inside the
            // picture; FY is 0 there.
            const UINT32 Y1 = std::min(Y0 + 1, Picture.Height - 1);
            const double FY = SourceY - Y0;
            for(UINT32 X = 0; X < Columns; ++X)
            {
                const double SourceX = std::clamp((X + 0.5) * ScaleX - 0.5, 0.0, static_cast<double>(Picture.Width - 1));
                const auto X0 = static_cast<UINT32>(SourceX);
                const UINT32 X1 = std::min(X0 + 1, Picture.Width - 1);
                const double FX = SourceX - X0;
                uint32_t Pixel = 0;
                // Blends blue, green and red separately. The weights add up to 1, so a channel
                // stays within 255 and cannot spill into the next. Alpha is dropped and the top
                // byte stays 0, as in the bars.
                for(unsigned Shift = 0; Shift < 24; Shift += 8)
                {
                    const auto C = [&](UINT32 PX, UINT32 PY) { return static_cast<double>((Picture.At(PX, PY) >> Shift) & 0xFF); };
                    const double Value = (C(X0, Y0) * (1 - FX) + C(X1, Y0) * FX) * (1 - FY) + (C(X0, Y1) * (1 - FX) + C(X1, Y1) * FX) * FY;
                    Pixel |= static_cast<uint32_t>(std::lround(Value)) << Shift;
                }
                Out.Pixels[static_cast<size_t>(Top + Y) * Width + Left + X] = Pixel;
            }
        }
        return Out;
    }
}

// An empty string means success, even if some files were skipped. The lists are not cleared, so
// another call adds to them.
std::string FedPictures::Load(const std::wstring& Path, UINT32 Width, UINT32 Height)
{
    std::vector<std::wstring> Files;
    const DWORD Attributes = GetFileAttributesW(Path.c_str());
    if(Attributes == INVALID_FILE_ATTRIBUTES)
        return StandInFormat("the fed picture %s does not exist", StandInUtf8(Path.c_str()).c_str());
    if(Attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        WIN32_FIND_DATAW Found {};
        // Subfolders are not searched. Pictures get their index in the order the file system
        // reports them, which is not sorted here.
        const HANDLE Search = FindFirstFileW((Path + L"\\*").c_str(), &Found);
        if(Search != INVALID_HANDLE_VALUE)
        {
            do
                if(!(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsPictureName(Found.cFileName))
                    Files.push_back(Path + L"\\" + Found.cFileName);
            while(FindNextFileW(Search, &Found));
            FindClose(Search);
        }
    }
    else
        Files.push_back(Path);
    ComPtr<IWICImagingFactory> Factory;
    HRESULT Result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), Factory.put_void());
    if(FAILED(Result))
        return StandInFormat("no imaging factory to read the fed pictures: 0x%08X", static_cast<unsigned>(Result));
    for(const std::wstring& File : Files)
    {
        FramePixels Picture;
        if(FAILED(Result = Decode(Factory.get(), File, Picture)))
            continue;  // the host refuses or skips it as well
        m_Expected.push_back(Letterboxed(Picture, Width, Height));
        const size_t Slash = File.find_last_of(L"\\/");
        m_Names.push_back(Slash == std::wstring::npos ? File : File.substr(Slash + 1));
    }
    if(m_Expected.empty())
        return StandInFormat("no fed picture could be read from %s", StandInUtf8(Path.c_str()).c_str());
    return {};
}

// The smallest mean difference wins, and on a tie the earlier picture stays. A best picture over
// the limit yields index -1 but leaves its difference readable. If no picture has the frame's
// size, Difference keeps its default of 0, so Picture must be looked at first.
FedPictures::Match FedPictures::Compare(const FramePixels& Frame) const
{
    Match Best;
    double BestDifference = 1e9;
    for(size_t Index = 0; Index < m_Expected.size(); ++Index)
    {
        const FramePixels& Expected = m_Expected[Index];
        if(Expected.Width != Frame.Width || Expected.Height != Frame.Height)
            continue;
        // Every second pixel of every second row is plenty.
        uint64_t Sum = 0;
        uint64_t Count = 0;
        for(UINT32 Y = 0; Y < Frame.Height; Y += 2)
            for(UINT32 X = 0; X < Frame.Width; X += 2)
            {
                const uint32_t A = Frame.At(X, Y), B = Expected.At(X, Y);
                for(unsigned Shift = 0; Shift < 24; Shift += 8)
                    Sum += static_cast<uint64_t>(std::abs(static_cast<int>((A >> Shift) & 0xFF) - static_cast<int>((B >> Shift) & 0xFF)));
                // Three channels were summed for this pixel, which makes the result a mean per
                // channel: differences of 3, 6 and 0 give 9 / 3 = 3.
                Count += 3;
            }
        // An empty frame gives 1e9, which is not below the starting best, so it matches nothing.
        const double Difference = Count ? static_cast<double>(Sum) / static_cast<double>(Count) : 1e9;
        if(Difference < BestDifference)
        {
            BestDifference = Difference;
            Best.Difference = Difference;
            Best.Picture = static_cast<int>(Index);
        }
    }
    if(BestDifference > MatchLimit)
        Best.Picture = -1;
    return Best;
}
