/*
 * Gives feed tests a COM lifetime, a scratch folder and ways to put known pictures and bytes on
 * disk and check what comes back. A test derives from ComFixture, makes a TemporaryFolder, joins
 * file names to it with the / operator and passes the paths to WritePicture or WriteFileBytes.
 * Pixels are described by functions returning a Colour, the same value PixelAt rebuilds from BGRA
 * bytes, so input and result compare directly or through Near. COM must be initialised before
 * WritePicture is called, since it creates the imaging factory itself.
 */
#pragma once

// What the feed's tests share: COM for the imaging component, a folder of their own, pictures
// written there with the imaging component's encoders, and the console output of a stretch of a
// test.

#include "StdoutCapture.h"
#include "Common/ComPtr.h"
#include "Common/Handles.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace FeedTest
{
    // COM in the multithreaded apartment, as the host has it, for every test of the fixture.
    class ComFixture : public testing::Test
    {
    protected:
        // S_FALSE, returned when the thread has already joined this apartment, passes SUCCEEDED
        // too and likewise has to be balanced by CoUninitialize.
        void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
        void TearDown() override { CoUninitialize(); }
    };

    // A new, empty folder under the temporary folder, removed with what it holds when it goes.
    class TemporaryFolder
    {
    public:
        TemporaryFolder()
        {
            wchar_t Base[MAX_PATH];
            const DWORD Length = GetTempPathW(MAX_PATH, Base);
            // On success the length excludes the terminator; a buffer that is too small yields the
            // size needed instead, hence the upper bound. EXPECT is used because the ASSERT macros
            // return from the function, which a constructor does not allow.
            EXPECT_TRUE(Length > 0 && Length < MAX_PATH);
            // Shared by all instances in the process: the counter separates folders within one
            // run, the process id separates runs side by side. The third folder of process 4120
            // ends in 4120-3.
            static LONG Counter = 0;
            m_Path = std::wstring(Base) + L"VelmoraFeedTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(InterlockedIncrement(&Counter));
            // Creation fails if the folder already exists, so leftovers from another run are
            // reported rather than mixed in.
            EXPECT_TRUE(CreateDirectoryW(m_Path.c_str(), nullptr)) << GetLastError();
        }
        ~TemporaryFolder() { Remove(m_Path); }
        // A copy would remove the folder while the other object still uses it.
        TemporaryFolder(const TemporaryFolder&) = delete;
        TemporaryFolder& operator=(const TemporaryFolder&) = delete;

        const std::wstring& Path() const noexcept { return m_Path; }
        std::wstring operator/(const std::wstring& Name) const { return m_Path + L"\\" + Name; }

    private:
        static void Remove(const std::wstring& Folder)
        {
            WIN32_FIND_DATAW Found {};
            const HANDLE Find = FindFirstFileW((Folder + L"\\*").c_str(), &Found);
            if(Find != INVALID_HANDLE_VALUE)
            {
                do
                {
                    const std::wstring Name = Found.cFileName;
                    // Following these two entries would recurse into the folder itself or climb to
                    // its parent. The continue still evaluates the loop condition, so the search
                    // moves on.
                    if(Name == L"." || Name == L"..")
                        continue;
                    const std::wstring Path = Folder + L"\\" + Name;
                    if(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                        Remove(Path);
                    else
                        DeleteFileW(Path.c_str());
                } while(FindNextFileW(Find, &Found));
                // Closed before the folder is removed, as an open search handle can keep the
                // directory in use.
                FindClose(Find);
            }
            // Succeeds just for an empty directory, which is why the contents go first.
            RemoveDirectoryW(Folder.c_str());
        }

        std::wstring m_Path;
    };

    // A colour as the feed's BGRA bytes hold it: 0xAARRGGBB.
    using Colour = uint32_t;
    constexpr Colour Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, White = 0xFFFFFFFF, Black = 0xFF000000;

    // The colour of the BGRA pixel at X, Y of rows Stride bytes apart.
    inline Colour PixelAt(const uint8_t* Pixels, uint32_t Stride, uint32_t X, uint32_t Y)
    {
        // Widened before multiplying so large pictures do not overflow 32 bits. With Stride 16,
        // the pixel at X 2, Y 1 starts at byte 16 + 8 = 24.
        const uint8_t* Pixel = Pixels + static_cast<size_t>(Y) * Stride + static_cast<size_t>(X) * 4;
        // Memory order is blue, green, red, alpha: bytes 00 00 FF FF give 0xFFFF0000, which is
        // Red.
        return static_cast<Colour>(Pixel[3]) << 24 | static_cast<Colour>(Pixel[2]) << 16 | static_cast<Colour>(Pixel[1]) << 8 | Pixel[0];
    }

    // Whether two colours differ by at most Tolerance in each channel (a lossy encoder's error).
    inline bool Near(Colour Left, Colour Right, int Tolerance)
    {
        // Four steps of 8 bits, so alpha is compared as well as the colour channels.
        for(int Shift = 0; Shift < 32; Shift += 8)
        {
            // Taken as int so that the difference can be negative: 0x10 against 0x12 gives -2
            // instead of wrapping to a huge value.
            const int Difference = static_cast<int>((Left >> Shift) & 0xFF) - static_cast<int>((Right >> Shift) & 0xFF);
            if(Difference > Tolerance || Difference < -Tolerance)
                return false;
        }
        return true;
    }

    using PixelFunction = std::function<Colour(uint32_t X, uint32_t Y)>;

    // Writes a picture of Width x Height with the imaging component's encoder for Container (PNG,
    // JPEG, BMP; GIF through a palette of the picture's colours, at most 256), one frame per
    // function given. The encoder is handed the pixels as 32-bit BGRA with alpha and converts them
    // to what its format keeps.
    inline void WritePicture(const std::wstring& Path, const GUID& Container, uint32_t Width, uint32_t Height, const std::vector<PixelFunction>& Frames)
    {
        // A failed ASSERT leaves this function but not the calling test, which carries on unless
        // it checks for fatal failures.
        ComPtr<IWICImagingFactory> Factory;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), Factory.put_void())));
        ComPtr<IWICStream> Stream;
        ASSERT_TRUE(SUCCEEDED(Factory->CreateStream(Stream.put())));
        ASSERT_TRUE(SUCCEEDED(Stream->InitializeFromFilename(Path.c_str(), GENERIC_WRITE)));
        ComPtr<IWICBitmapEncoder> Encoder;
        ASSERT_TRUE(SUCCEEDED(Factory->CreateEncoder(Container, nullptr, Encoder.put())));
        ASSERT_TRUE(SUCCEEDED(Encoder->Initialize(Stream.get(), WICBitmapEncoderNoCache)));
        const bool Indexed = IsEqualGUID(Container, GUID_ContainerFormatGif);
        for(const PixelFunction& Pixel : Frames)
        {
            ComPtr<IWICBitmapFrameEncode> Frame;
            ComPtr<IPropertyBag2> Options;
            ASSERT_TRUE(SUCCEEDED(Encoder->CreateNewFrame(Frame.put(), Options.put())));
            ASSERT_TRUE(SUCCEEDED(Frame->Initialize(Options.get())));
            ASSERT_TRUE(SUCCEEDED(Frame->SetSize(Width, Height)));
            // Not const, because SetPixelFormat writes back the format the encoder will really
            // use.
            WICPixelFormatGUID Format = Indexed ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat32bppBGRA;
            ASSERT_TRUE(SUCCEEDED(Frame->SetPixelFormat(&Format)));
            if(Indexed)
            {
                std::vector<WICColor> Palette;
                std::vector<uint8_t> Indices(static_cast<size_t>(Width) * Height);
                for(uint32_t Y = 0; Y < Height; ++Y)
                    for(uint32_t X = 0; X < Width; ++X)
                    {
                        const Colour Value = Pixel(X, Y);
                        size_t Index = 0;
                        // Colours get indices in order of first appearance: red, blue, red gives
                        // the palette red, blue and the indices 0, 1, 0.
                        while(Index < Palette.size() && Palette[Index] != Value)
                            ++Index;
                        if(Index == Palette.size())
                            Palette.push_back(Value);
                        // Stops at the 257th distinct colour, whose index 256 would otherwise be
                        // cut to 0 and show the first colour.
                        ASSERT_LT(Index, 256u);
                        Indices[static_cast<size_t>(Y) * Width + X] = static_cast<uint8_t>(Index);
                    }
                ComPtr<IWICPalette> FramePalette;
                ASSERT_TRUE(SUCCEEDED(Factory->CreatePalette(FramePalette.put())));
                ASSERT_TRUE(SUCCEEDED(FramePalette->InitializeCustom(Palette.data(), static_cast<UINT>(Palette.size()))));
                ASSERT_TRUE(SUCCEEDED(Frame->SetPalette(FramePalette.get())));
                // One byte per pixel without padding, so the stride equals Width.
                ASSERT_TRUE(SUCCEEDED(Frame->WritePixels(Height, Width, static_cast<UINT>(Indices.size()), Indices.data())));
            }
            else
            {
                std::vector<uint8_t> Pixels(static_cast<size_t>(Width) * Height * 4);
                for(uint32_t Y = 0; Y < Height; ++Y)
                    for(uint32_t X = 0; X < Width; ++X)
                    {
                        const Colour Value = Pixel(X, Y);
                        uint8_t* Target = Pixels.data() + (static_cast<size_t>(Y) * Width + X) * 4;
                        // The reverse of PixelAt: lowest byte first, so Red is stored as 00 00 FF
                        // FF.
                        Target[0] = static_cast<uint8_t>(Value);
                        Target[1] = static_cast<uint8_t>(Value >> 8);
                        Target[2] = static_cast<uint8_t>(Value >> 16);
                        Target[3] = static_cast<uint8_t>(Value >> 24);
                    }
                ComPtr<IWICBitmap> Source;
                ASSERT_TRUE(SUCCEEDED(Factory->CreateBitmapFromMemory(Width, Height, GUID_WICPixelFormat32bppBGRA, Width * 4, static_cast<UINT>(Pixels.size()),
                                                                      Pixels.data(), Source.put())));
                ASSERT_TRUE(SUCCEEDED(Frame->WriteSource(Source.get(), nullptr)));
            }
            // Each frame is committed before the next is created, and the encoder after the last
            // frame; without these commits the file stays incomplete.
            ASSERT_TRUE(SUCCEEDED(Frame->Commit()));
        }
        ASSERT_TRUE(SUCCEEDED(Encoder->Commit()));
    }

    inline void WriteFileBytes(const std::wstring& Path, const std::string& Bytes)
    {
        // CREATE_ALWAYS replaces an existing file, so a test can rewrite the same path with
        // shorter content and keep no old tail.
        UniqueFileHandle File(CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(File) << GetLastError();
        DWORD Written = 0;
        ASSERT_TRUE(WriteFile(File.get(), Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr));
        ASSERT_EQ(Written, Bytes.size());
    }

    inline std::string ReadFileBytes(const std::wstring& Path)
    {
        UniqueFileHandle File(CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        std::string Bytes;
        // A file that cannot be opened gives an empty string, just as an empty file does, so a
        // test that cares must tell them apart itself.
        if(!File)
            return Bytes;
        Bytes.resize(GetFileSize(File.get(), nullptr));
        DWORD Read = 0;
        if(!ReadFile(File.get(), Bytes.data(), static_cast<DWORD>(Bytes.size()), &Read, nullptr))
            return {};
        Bytes.resize(Read);
        return Bytes;
    }

    using ::StdoutCapture;

    // Wide text as the host writes it to the console: UTF-8.
    inline std::string Narrow(const std::wstring& Text)
    {
        // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
        if(Text.empty())
            return {};
        // The first call just measures. As the length is passed explicitly, no terminator is
        // counted: a single é needs 2 bytes.
        const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
        std::string Result(static_cast<size_t>(Size > 0 ? Size : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size, nullptr, nullptr);
        return Result;
    }
}
