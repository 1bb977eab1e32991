// The feed's pictures: decoded with the imaging component from files its encoders wrote, scaled
// down to fit the feed, handed as a still or a slideshow at the right times, and refused with an
// error line where they cannot be used.

#include "Common/Error.h"
#include "FeedInput.h"
#include "FeedTestSupport.h"
#include "FolderInput.h"
#include "PictureDecoder.h"
#include "PictureInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace FeedTest;

namespace
{
    constexpr int64_t Second = 10'000'000;

    // Four quadrants: red, green (top), blue, white (bottom).
    Colour Quadrants(uint32_t X, uint32_t Y, uint32_t Width, uint32_t Height)
    {
        const bool Right = X >= Width / 2, Bottom = Y >= Height / 2;
        return Bottom ? (Right ? White : Blue) : (Right ? Green : Red);
    }

    // The input Open gives for Settings, or the failure's HRESULT and the console output.
    struct Opened
    {
        std::unique_ptr<FeedInput> Input;
        HRESULT Result = S_OK;
        std::string Output;
    };
    Opened Open(const FeedSettings& Settings, HANDLE StandardInput = nullptr)
    {
        Opened Result;
        StdoutCapture Output;
        try
        {
            Result.Input = FeedInput::Open(Settings, StandardInput);
        }
        catch(const HresultError& Error)
        {
            Result.Result = Error.code();
        }
        Result.Output = Output.Text();
        return Result;
    }

    std::string HresultText(HRESULT Result)
    {
        char Text[16];
        snprintf(Text, sizeof Text, "0x%08X", static_cast<unsigned>(Result));
        return Text;
    }

    class FeedPictures : public ComFixture
    {
    };
}

TEST(PictureDecoder, FitSizeKeepsWhatFitsAndScalesTheRestDownKeepingTheAspect)
{
    struct Case
    {
        uint32_t Width, Height;
        PictureDecoder::Size Expected;
    };
    const Case Cases[] = {
        { 1, 1, { 1, 1 } },
        { 1920, 1080, { 1920, 1080 } },
        { 1080, 1080, { 1080, 1080 } },
        { 3840, 2160, { 1920, 1080 } },
        { 1921, 1080, { 1920, 1079 } },
        { 1920, 1081, { 1918, 1080 } },
        { 2000, 1200, { 1800, 1080 } },
        { 4000, 100, { 1920, 48 } },
        { 100, 3000, { 36, 1080 } },
        // The other side to the nearest pixel.
        { 3000, 1999, { 1621, 1080 } },
        { 2500, 1303, { 1920, 1001 } },
        // Sides that would round to nothing keep a pixel.
        { 100000, 1, { 1920, 1 } },
        { 1, 100000, { 1, 1080 } },
        { 4294967295u, 4294967295u, { 1080, 1080 } },
    };
    for(const Case& Item : Cases)
        EXPECT_EQ(PictureDecoder::FitSize(Item.Width, Item.Height), Item.Expected) << Item.Width << "x" << Item.Height;
}

// Each container the encoders write, decoded to top-down BGRA with alpha 0xFF; the lossy one
// within a tolerance, and of a GIF the first frame.
TEST_F(FeedPictures, DecodesEachContainerToBgra)
{
    struct Case
    {
        const wchar_t* Name;
        GUID Container;
        int Tolerance;
    };
    const Case Cases[] = {
        { L"q.png", GUID_ContainerFormatPng, 0 },
        { L"q.bmp", GUID_ContainerFormatBmp, 0 },
        { L"q.gif", GUID_ContainerFormatGif, 0 },
        { L"q.jpg", GUID_ContainerFormatJpeg, 40 },
    };
    constexpr uint32_t Width = 64, Height = 48;
    TemporaryFolder Folder;
    const PictureDecoder Decoder;
    for(const Case& Item : Cases)
    {
        const std::wstring Path = Folder / Item.Name;
        // A GIF gets a second frame of another picture, which is not the one shown.
        std::vector<PixelFunction> Frames = { [](uint32_t X, uint32_t Y) { return Quadrants(X, Y, Width, Height); } };
        if(IsEqualGUID(Item.Container, GUID_ContainerFormatGif))
            Frames.push_back([](uint32_t, uint32_t) { return Black; });
        WritePicture(Path, Item.Container, Width, Height, Frames);
        const PictureDecoder::Picture Picture = Decoder.Decode(Path);
        const std::string Shown = Narrow(Item.Name);
        ASSERT_EQ(Picture.Width, Width) << Shown;
        ASSERT_EQ(Picture.Height, Height) << Shown;
        ASSERT_EQ(Picture.Pixels.size(), size_t { Width } * Height * 4) << Shown;
        // The quadrants' middles, away from the edges that a lossy encoder blurs.
        const struct
        {
            uint32_t X, Y;
            Colour Expected;
        } Points[] = { { 16, 12, Red }, { 48, 12, Green }, { 16, 36, Blue }, { 48, 36, White }, { 1, 1, Red }, { 62, 46, White } };
        for(const auto& Point : Points)
        {
            const Colour Found = PixelAt(Picture.Pixels.data(), Picture.Stride(), Point.X, Point.Y);
            EXPECT_TRUE(Near(Found, Point.Expected, Item.Tolerance)) << Shown << " at " << Point.X << "," << Point.Y << ": " << std::hex << Found;
        }
        bool Opaque = true;
        for(size_t Alpha = 3; Alpha < Picture.Pixels.size(); Alpha += 4)
            Opaque = Opaque && Picture.Pixels[Alpha] == 0xFF;
        EXPECT_TRUE(Opaque) << Shown;
    }
}

// What is transparent comes out black, as the letterbox around a picture is, and what is half
// transparent half as bright: the picture as laid over black.
TEST_F(FeedPictures, TransparentPartsComeOutBlack)
{
    TemporaryFolder Folder;
    WritePicture(Folder / L"a.png", GUID_ContainerFormatPng, 3, 1, { [](uint32_t X, uint32_t) -> Colour { return X == 0 ? 0x00FFFFFF : X == 1 ? 0x80FF0000 : Green; } });
    const PictureDecoder::Picture Picture = PictureDecoder().Decode(Folder / L"a.png");
    ASSERT_EQ(Picture.Width, 3u);
    EXPECT_EQ(PixelAt(Picture.Pixels.data(), Picture.Stride(), 0, 0), Black);
    EXPECT_TRUE(Near(PixelAt(Picture.Pixels.data(), Picture.Stride(), 1, 0), 0xFF800000, 1));
    EXPECT_EQ(PixelAt(Picture.Pixels.data(), Picture.Stride(), 2, 0), Green);
}

// A picture larger than the feed's largest frame is scaled down into it, its aspect kept: the
// halves of a wide one and of a tall one stay where they were.
TEST_F(FeedPictures, LargerPicturesAreScaledDownToFit)
{
    struct Case
    {
        uint32_t Width, Height, FedWidth, FedHeight;
    };
    const Case Cases[] = { { 3840, 1200, 1920, 600 }, { 1000, 2160, 500, 1080 }, { 2000, 1200, 1800, 1080 } };
    TemporaryFolder Folder;
    const PictureDecoder Decoder;
    for(const Case& Item : Cases)
    {
        const std::wstring Path = Folder / (std::to_wstring(Item.Width) + L"x" + std::to_wstring(Item.Height) + L".png");
        const uint32_t Width = Item.Width, Height = Item.Height;
        WritePicture(Path, GUID_ContainerFormatPng, Width, Height, { [=](uint32_t X, uint32_t Y) { return Quadrants(X, Y, Width, Height); } });
        const PictureDecoder::Picture Picture = Decoder.Decode(Path);
        ASSERT_EQ(Picture.Width, Item.FedWidth) << Item.Width;
        ASSERT_EQ(Picture.Height, Item.FedHeight) << Item.Width;
        const uint32_t W = Picture.Width, H = Picture.Height;
        EXPECT_TRUE(Near(PixelAt(Picture.Pixels.data(), Picture.Stride(), W / 4, H / 4), Red, 8)) << Item.Width;
        EXPECT_TRUE(Near(PixelAt(Picture.Pixels.data(), Picture.Stride(), 3 * W / 4, H / 4), Green, 8)) << Item.Width;
        EXPECT_TRUE(Near(PixelAt(Picture.Pixels.data(), Picture.Stride(), W / 4, 3 * H / 4), Blue, 8)) << Item.Width;
        EXPECT_TRUE(Near(PixelAt(Picture.Pixels.data(), Picture.Stride(), 3 * W / 4, 3 * H / 4), White, 8)) << Item.Width;
    }
}

// A picture that cannot be used is refused when the feed is opened, with one line: a file the
// system does not give "cannot be read", one that holds no picture "cannot be decoded".
TEST_F(FeedPictures, PictureThatCannotBeUsedIsRefusedWithItsHresult)
{
    TemporaryFolder Folder;
    WritePicture(Folder / L"whole.png", GUID_ContainerFormatPng, 64, 64, { [](uint32_t X, uint32_t Y) { return (X ^ Y) & 1 ? White : Blue; } });
    const std::string Whole = ReadFileBytes(Folder / L"whole.png");
    ASSERT_GT(Whole.size(), 100u);
    WriteFileBytes(Folder / L"text.png", "this is not a picture, whatever its name says");
    WriteFileBytes(Folder / L"cut.png", Whole.substr(0, Whole.size() / 2));
    WriteFileBytes(Folder / L"empty.png", "");
    // Open for writing with no sharing: the system gives it to nobody else meanwhile.
    const UniqueFileHandle Locked(CreateFileW((Folder / L"locked.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(Locked);
    struct Case
    {
        const wchar_t* Name;
        const char* Words;
        HRESULT Exactly;  // S_OK: any failure
    };
    const Case Cases[] = {
        { L"gone.png", "cannot be read", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) },
        { L"locked.png", "cannot be read", HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) },
        { L"text.png", "cannot be decoded", S_OK },
        { L"cut.png", "cannot be decoded", S_OK },
        { L"empty.png", "cannot be decoded", S_OK },
    };
    for(const Case& Item : Cases)
    {
        FeedSettings Settings;
        Settings.Kind = FeedKind::Picture;
        Settings.Path = Folder / Item.Name;
        const Opened Result = Open(Settings);
        const std::string Shown = Narrow(Item.Name);
        EXPECT_FALSE(Result.Input) << Shown;
        EXPECT_TRUE(FAILED(Result.Result)) << Shown;
        if(Item.Exactly != S_OK)
        {
            EXPECT_EQ(Result.Result, Item.Exactly) << Shown;
        }
        EXPECT_EQ(Result.Output, "Error, the feed picture " + Narrow(Settings.Path) + " " + Item.Words + ": " + HresultText(Result.Result) + "\r\n") << Shown;
    }
}

// The still: at once, then again every second (marked as repeated), never in a burst after a
// late call.
TEST_F(FeedPictures, StillIsHandedAtOnceAndThenEverySecond)
{
    PictureDecoder::Picture Picture;
    Picture.Width = 2;
    Picture.Height = 1;
    Picture.Pixels.assign(8, 0x7F);
    PictureInput Input(std::move(Picture));
    struct Call
    {
        int64_t Now;
        FeedStepKind Kind;
        int64_t Time;
        bool Repeated;
    };
    constexpr int64_t Start = 1000 * Second;
    const Call Calls[] = {
        { Start, FeedStepKind::Frame, Start, false },
        { Start, FeedStepKind::Wait, Start + Second, false },
        { Start + Second / 2, FeedStepKind::Wait, Start + Second, false },
        { Start + Second, FeedStepKind::Frame, Start + Second, true },
        { Start + Second + 1, FeedStepKind::Wait, Start + 2 * Second, false },
        // Four seconds late: one frame, and the next a second from now.
        { Start + 6 * Second, FeedStepKind::Frame, Start + 2 * Second, true },
        { Start + 6 * Second, FeedStepKind::Wait, Start + 7 * Second, false },
        { Start + 7 * Second + 5, FeedStepKind::Frame, Start + 7 * Second, true },
        { Start + 7 * Second + 6, FeedStepKind::Wait, Start + 8 * Second, false },
    };
    for(const Call& Item : Calls)
    {
        const FeedStep Step = Input.Next(Item.Now);
        const int64_t At = Item.Now - Start;
        ASSERT_EQ(Step.Kind, Item.Kind) << At;
        EXPECT_EQ(Step.Time, Item.Time) << At;
        if(Step.Kind == FeedStepKind::Frame)
        {
            EXPECT_EQ(Step.Frame.Repeated, Item.Repeated) << At;
            EXPECT_EQ(Step.Frame.Format, Feed::PixelFormat::Bgra);
            EXPECT_EQ(Step.Frame.Width, 2u);
            EXPECT_EQ(Step.Frame.Stride, 8u);
            ASSERT_EQ(Step.Frame.Pixels.size(), 8u);
            EXPECT_EQ(Step.Frame.Pixels[5], 0x7F);
        }
    }
}

TEST_F(FeedPictures, FolderListsPicturesByExtensionInOrdinalOrderWithoutCase)
{
    TemporaryFolder Folder;
    for(const wchar_t* Name : { L"b.PNG", L"A.jpg", L"notes.txt", L"a10.bmp", L"a2.gif", L"_x.jpeg", L"D.Jpeg", L"png", L"c.png.bak", L"e.tiff" })
        WriteFileBytes(Folder / Name, "x");
    ASSERT_TRUE(CreateDirectoryW((Folder / L"z.png").c_str(), nullptr));
    const std::vector<std::wstring> Expected = { Folder / L"A.jpg", Folder / L"a10.bmp", Folder / L"a2.gif", Folder / L"b.PNG", Folder / L"D.Jpeg", Folder / L"_x.jpeg" };
    EXPECT_EQ(FolderInput::ListPictures(Folder.Path()), Expected);
    EXPECT_EQ(FolderInput::ListPictures(Folder.Path() + L"\\"), Expected);
    EXPECT_EQ(FolderInput::ListPictures(Folder / L"z.png"), std::vector<std::wstring> {});
}

// The slideshow: each picture for its interval, repeated every second in between, a picture that
// no longer decodes left out with a warning when its turn comes, and the first again after the last.
TEST_F(FeedPictures, FolderShowsEachPictureForItsIntervalAndLoops)
{
    TemporaryFolder Folder;
    WritePicture(Folder / L"1.png", GUID_ContainerFormatPng, 4, 4, { [](uint32_t, uint32_t) { return Red; } });
    WritePicture(Folder / L"2.bmp", GUID_ContainerFormatBmp, 6, 4, { [](uint32_t, uint32_t) { return Green; } });
    WritePicture(Folder / L"3.gif", GUID_ContainerFormatGif, 4, 2, { [](uint32_t, uint32_t) { return Blue; } });
    WriteFileBytes(Folder / L"4.png", "no picture here");
    FeedSettings Settings;
    Settings.Kind = FeedKind::Folder;
    Settings.Path = Folder.Path();
    Settings.Interval = 3 * Second / 2;
    const Opened Result = Open(Settings);
    ASSERT_TRUE(Result.Input) << Result.Output;
    EXPECT_EQ(Result.Output, "");
    // 2.bmp is broken after the folder was opened: left out when its turn comes.
    WriteFileBytes(Folder / L"2.bmp", "broken since");
    struct Call
    {
        int64_t Now;
        FeedStepKind Kind;
        int64_t Time;
        Colour Shown;
        bool Repeated;
    };
    const Call Calls[] = {
        { 0, FeedStepKind::Frame, 0, Red, false },
        { 0, FeedStepKind::Wait, Second, 0, false },
        { Second, FeedStepKind::Frame, Second, Red, true },
        { Second, FeedStepKind::Wait, 3 * Second / 2, 0, false },
        { 3 * Second / 2, FeedStepKind::Frame, 3 * Second / 2, Blue, false },
        { 3 * Second / 2, FeedStepKind::Wait, 5 * Second / 2, 0, false },
        { 5 * Second / 2, FeedStepKind::Frame, 5 * Second / 2, Blue, true },
        // 4.png never decoded: the first again.
        { 3 * Second, FeedStepKind::Frame, 3 * Second, Red, false },
        { 9 * Second / 2, FeedStepKind::Frame, 9 * Second / 2, Blue, false },
        // Late by more than an interval: one change, no burst.
        { 10 * Second, FeedStepKind::Frame, 6 * Second, Red, false },
        { 10 * Second, FeedStepKind::Wait, 11 * Second, 0, false },
    };
    std::string Warnings;
    for(const Call& Item : Calls)
    {
        StdoutCapture Output;
        const FeedStep Step = Result.Input->Next(Item.Now);
        Warnings += Output.Text();
        ASSERT_EQ(Step.Kind, Item.Kind) << Item.Now;
        EXPECT_EQ(Step.Time, Item.Time) << Item.Now;
        if(Step.Kind != FeedStepKind::Frame)
            continue;
        EXPECT_EQ(Step.Frame.Repeated, Item.Repeated) << Item.Now;
        EXPECT_EQ(PixelAt(Step.Frame.Pixels.data(), Step.Frame.Stride, 0, 0), Item.Shown) << Item.Now;
    }
    const std::string Lines = Warnings;
    EXPECT_NE(Lines.find("Warning, the feed picture " + Narrow(Folder / L"2.bmp") + " cannot be decoded and is left out: 0x"), std::string::npos) << Lines;
    EXPECT_NE(Lines.find("Warning, the feed picture " + Narrow(Folder / L"4.png") + " cannot be decoded and is left out: 0x"), std::string::npos) << Lines;
    // Each is left out once.
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), '\n'), 2) << Lines;
}

// A folder that cannot feed the camera is refused when the feed is opened.
TEST_F(FeedPictures, FolderWithoutUsablePictureIsRefused)
{
    TemporaryFolder Folder;
    ASSERT_TRUE(CreateDirectoryW((Folder / L"empty").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((Folder / L"other").c_str(), nullptr));
    WriteFileBytes(Folder / L"other\\notes.txt", "x");
    ASSERT_TRUE(CreateDirectoryW((Folder / L"broken").c_str(), nullptr));
    WriteFileBytes(Folder / L"broken\\a.png", "not a picture");
    WriteFileBytes(Folder / L"broken\\b.jpg", "");
    for(const wchar_t* Name : { L"empty", L"other" })
    {
        FeedSettings Settings;
        Settings.Kind = FeedKind::Folder;
        Settings.Path = Folder / Name;
        const Opened Result = Open(Settings);
        EXPECT_FALSE(Result.Input);
        EXPECT_EQ(Result.Result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(Result.Output, "Error, the feed folder " + Narrow(Settings.Path) + " holds no picture (.png, .jpg, .jpeg, .bmp or .gif): 0x80070002\r\n");
    }
    FeedSettings Settings;
    Settings.Kind = FeedKind::Folder;
    Settings.Path = Folder / L"broken";
    const Opened Result = Open(Settings);
    EXPECT_FALSE(Result.Input);
    EXPECT_TRUE(FAILED(Result.Result));
    // Each picture left out with a warning, then the error with the last one's HRESULT.
    const std::string Code = HresultText(Result.Result);
    std::vector<std::string> Lines;
    for(size_t At = 0; At < Result.Output.size();)
    {
        const size_t End = Result.Output.find("\r\n", At);
        ASSERT_NE(End, std::string::npos) << Result.Output;
        Lines.push_back(Result.Output.substr(At, End - At));
        At = End + 2;
    }
    ASSERT_EQ(Lines.size(), 3u) << Result.Output;
    EXPECT_EQ(Lines[0].rfind("Warning, the feed picture " + Narrow(Folder / L"broken\\a.png") + " cannot be decoded and is left out: 0x", 0), 0u) << Lines[0];
    EXPECT_EQ(Lines[1], "Warning, the feed picture " + Narrow(Folder / L"broken\\b.jpg") + " cannot be decoded and is left out: " + Code);
    EXPECT_EQ(Lines[2], "Error, no picture of the feed folder " + Narrow(Settings.Path) + " can be decoded: " + Code);
}
