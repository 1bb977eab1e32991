// The feed's options: what they settle, and the one error line with its HRESULT for each way
// they can be wrong, before any camera exists.

#include "Application.h"
#include "Common/Error.h"
#include "FeedOptions.h"
#include "FeedTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace FeedTest;

namespace
{
    // Checks the feed's options in two ways: straight through FeedOptions, and through
    // Application's reading of a whole command line. The first two tests are tables. Each case's
    // options have their placeholders replaced by paths in a temporary folder, then Validate hands
    // them to a fresh FeedOptions and returns the HRESULT, the console text and the settled values
    // in one Outcome. One table expects a failure with an exact error line, the other expects
    // success with no output at all. The last test uses real Application objects and also looks at
    // the feed source that the reading opens or leaves empty.
    class FeedApplication : public ComFixture
    {
    };

    // "<file>", "<folder>" and "<missing>" in a case stand for a file, a folder and a path that
    // does not exist, all in the test's own folder.
    std::wstring Substitute(std::wstring Text, const TemporaryFolder& Folder)
    {
        // Only path strings are built here; nothing is created on disk. A test has to create
        // picture.png and pictures itself before it uses their tokens, and must leave missing.png
        // absent.
        const std::pair<std::wstring, std::wstring> Tokens[] = {
            { L"<file>", Folder / L"picture.png" }, { L"<folder>", Folder / L"pictures" }, { L"<missing>", Folder / L"missing.png" } };
        // The search goes on behind the inserted value, so replaced text is not scanned again for
        // the same token and the loop ends even if a value contained it. Text without a token
        // comes back unchanged, which lets literal options pass through the same call.
        for(const auto& [Token, Value] : Tokens)
            for(size_t At = Text.find(Token); At != std::wstring::npos; At = Text.find(Token, At + Value.size()))
                Text.replace(At, Token.size(), Value);
        return Text;
    }

    // What one validation produced. On success Result stays S_OK and Settings holds the values; on
    // failure Result is the HRESULT thrown and Settings keeps its defaults, so a test should check
    // Result before it reads Settings.
    struct Outcome
    {
        HRESULT Result = S_OK;
        std::string Output;
        FeedSettings Settings;
    };

    // Feeds options written as "-Name:Value" to a new FeedOptions in the given order, then
    // validates them together. An option that Take does not recognise is reported as a test
    // failure, but the remaining ones are still taken.
    Outcome Validate(const std::vector<std::wstring>& Options)
    {
        FeedOptions Values;
        for(const std::wstring& Option : Options)
        {
            // The first colon separates name and value. Later ones belong to the value, as in
            // -Feed:C:\pictures, where the drive's colon must survive.
            const size_t Colon = Option.find(L':');
            // For "-FeedInterval:3" the colon is at 13, so substr(1, 12) gives "FeedInterval" and
            // the rest gives "3". Without a colon the count becomes npos - 1, which substr cuts to
            // the end of the string, and the value is empty. "-Feed" and "-Feed:" therefore reach
            // Take as the same pair.
            EXPECT_TRUE(Values.Take(Option.substr(1, Colon - 1), Colon == std::wstring::npos ? L"" : Option.substr(Colon + 1))) << Narrow(Option);
        }
        Outcome Result;
        // The capture begins after the Take calls, so Output holds what Validate writes. It has to
        // exist before the call and be read after the catch, because the error line is written on
        // the failing path.
        StdoutCapture Output;
        try
        {
            Result.Settings = Values.Validate();
        }
        catch(const HresultError& Error)
        {
            // Only HresultError is turned into a result. An exception of another type leaves this
            // helper and fails the test, rather than passing for an expected refusal.
            Result.Result = Error.code();
        }
        Result.Output = Output.Text();
        return Result;
    }
}

TEST(FeedOptions, EachWrongUseGivesOneErrorLineWithItsHresult)
{
    TemporaryFolder Folder;
    WriteFileBytes(Folder / L"picture.png", "not decoded by the options");
    // Without this folder the "<folder>" cases would fail as a missing path before they reach the
    // check they are meant for.
    ASSERT_TRUE(CreateDirectoryW((Folder / L"pictures").c_str(), nullptr));
    struct Case
    {
        // Must hold at least one option, since the loop below labels its failures with the last
        // one.
        std::vector<std::wstring> Options;
        HRESULT Result;
        const wchar_t* Line;  // without "Error, " and the HRESULT
    };
    // Neighbouring cases pin the border between two messages. 0x480 is read as width 0 and height
    // 480, so it is out of range rather than malformed; 999999999x999999999 is out of range too,
    // while 4294967295x1 is reported as not being a size at all. An interval of 0.0004 s is less
    // than the one millisecond that the other table accepts, and counts as not above 0. Where a
    // case is about one option, the others it gives are valid, so that no different fault is
    // reported first.
    const Case Cases[] = {
        // An option that needs -Feed.
        { { L"-FeedInterval:3" }, E_INVALIDARG, L"-FeedInterval is given without -Feed" },
        { { L"-FeedRate:30" }, E_INVALIDARG, L"-FeedRate is given without -Feed" },
        { { L"-Feed:" }, E_INVALIDARG, L"-Feed needs a picture file, a folder or - (raw frames on standard input)" },
        { { L"-Feed" }, E_INVALIDARG, L"-Feed needs a picture file, a folder or - (raw frames on standard input)" },
        { { L"-Feed:<missing>" }, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"the feed picture or folder <missing> cannot be opened" },
        { { L"-Feed:<folder>\\none\\x.png" }, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"the feed picture or folder <folder>\\none\\x.png cannot be opened" },
        // Options that do not belong to the kind of feed.
        { { L"-Feed:<file>", L"-FeedInterval:3" }, E_INVALIDARG, L"-FeedInterval is for a folder of pictures only" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:30", L"-FeedInterval:3" }, E_INVALIDARG,
          L"-FeedInterval is for a folder of pictures only" },
        { { L"-Feed:<file>", L"-FeedSize:640x480" }, E_INVALIDARG, L"-FeedSize is for -Feed:- (raw frames on standard input) only" },
        { { L"-Feed:<folder>", L"-FeedFormat:NV12" }, E_INVALIDARG, L"-FeedFormat is for -Feed:- (raw frames on standard input) only" },
        // Standard input without what it needs.
        { { L"-Feed:-" }, E_INVALIDARG, L"-Feed:- (raw frames on standard input) needs -FeedFormat, -FeedSize and -FeedRate; missing: -FeedFormat, -FeedSize, -FeedRate" },
        { { L"-Feed:-", L"-FeedFormat:nv12", L"-FeedRate:30" }, E_INVALIDARG,
          L"-Feed:- (raw frames on standard input) needs -FeedFormat, -FeedSize and -FeedRate; missing: -FeedSize" },
        // Values that are not what they should be.
        { { L"-Feed:<folder>", L"-FeedInterval:0" }, E_INVALIDARG, L"-FeedInterval:0 is not a number of seconds above 0 (for example 5 or 2.5)" },
        { { L"-Feed:<folder>", L"-FeedInterval:0.0004" }, E_INVALIDARG, L"-FeedInterval:0.0004 is not a number of seconds above 0 (for example 5 or 2.5)" },
        { { L"-Feed:<folder>", L"-FeedInterval:-2" }, E_INVALIDARG, L"-FeedInterval:-2 is not a number of seconds above 0 (for example 5 or 2.5)" },
        { { L"-Feed:<folder>", L"-FeedInterval:" }, E_INVALIDARG, L"-FeedInterval: is not a number of seconds above 0 (for example 5 or 2.5)" },
        { { L"-Feed:-", L"-FeedFormat:bgr24", L"-FeedSize:64x64", L"-FeedRate:30" }, E_INVALIDARG,
          L"-FeedFormat:bgr24 is not one of BGRA, RGB24, NV12 and YUY2 (or bgra, rgb24, nv12 and yuyv422)" },
        { { L"-Feed:-", L"-FeedFormat:", L"-FeedSize:64x64", L"-FeedRate:30" }, E_INVALIDARG,
          L"-FeedFormat: is not one of BGRA, RGB24, NV12 and YUY2 (or bgra, rgb24, nv12 and yuyv422)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:640*480", L"-FeedRate:30" }, E_INVALIDARG, L"-FeedSize:640*480 is not <width>x<height> (for example 1280x720)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:640x", L"-FeedRate:30" }, E_INVALIDARG, L"-FeedSize:640x is not <width>x<height> (for example 1280x720)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize: 640x480", L"-FeedRate:30" }, E_INVALIDARG, L"-FeedSize: 640x480 is not <width>x<height> (for example 1280x720)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:0x480", L"-FeedRate:30" }, E_INVALIDARG, L"-FeedSize:0x480 is out of range for BGRA: 1x1 to 1920x1080" },
        { { L"-Feed:-", L"-FeedFormat:RGB24", L"-FeedSize:1921x1080", L"-FeedRate:30" }, E_INVALIDARG, L"-FeedSize:1921x1080 is out of range for RGB24: 1x1 to 1920x1080" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:1920x1081", L"-FeedRate:30" }, E_INVALIDARG, L"-FeedSize:1920x1081 is out of range for BGRA: 1x1 to 1920x1080" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:4294967295x1", L"-FeedRate:30" }, E_INVALIDARG, L"-FeedSize:4294967295x1 is not <width>x<height> (for example 1280x720)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:999999999x999999999", L"-FeedRate:30" }, E_INVALIDARG,
          L"-FeedSize:999999999x999999999 is out of range for BGRA: 1x1 to 1920x1080" },
        { { L"-Feed:-", L"-FeedFormat:NV12", L"-FeedSize:1281x720", L"-FeedRate:30" }, E_INVALIDARG,
          L"-FeedSize:1281x720 is out of range for NV12: 1x1 to 1920x1080, width and height even" },
        { { L"-Feed:-", L"-FeedFormat:NV12", L"-FeedSize:1280x719", L"-FeedRate:30" }, E_INVALIDARG,
          L"-FeedSize:1280x719 is out of range for NV12: 1x1 to 1920x1080, width and height even" },
        { { L"-Feed:-", L"-FeedFormat:yuyv422", L"-FeedSize:1279x720", L"-FeedRate:30" }, E_INVALIDARG,
          L"-FeedSize:1279x720 is out of range for YUY2: 1x1 to 1920x1080, width even" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:0" }, E_INVALIDARG,
          L"-FeedRate:0 is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:0.000" }, E_INVALIDARG,
          L"-FeedRate:0.000 is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:thirty" }, E_INVALIDARG,
          L"-FeedRate:thirty is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:" }, E_INVALIDARG,
          L"-FeedRate: is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:1e3" }, E_INVALIDARG,
          L"-FeedRate:1e3 is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:1000.001" }, E_INVALIDARG,
          L"-FeedRate:1000.001 is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:30/0" }, E_INVALIDARG,
          L"-FeedRate:30/0 is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:64x64", L"-FeedRate:0/1" }, E_INVALIDARG,
          L"-FeedRate:0/1 is not a frame rate above 0 and at most 1000 (for example 30, 29.97 or 30000/1001)" },
        // The first fault in the order of the checks: the kind before its values.
        { { L"-Feed:<missing>", L"-FeedRate:0" }, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"the feed picture or folder <missing> cannot be opened" },
    };
    for(const Case& Item : Cases)
    {
        std::vector<std::wstring> Options;
        for(const std::wstring& Option : Item.Options)
            Options.push_back(Substitute(Option, Folder));
        // Each case gets its own FeedOptions inside Validate, so values taken for one case cannot
        // leak into the next.
        const Outcome Result = Validate(Options);
        const std::string Shown = Narrow(Options.back());
        EXPECT_EQ(Result.Result, Item.Result) << Shown;
        // "0x", eight digits and the terminator need 11 characters, so 16 are enough.
        char Code[16];
        snprintf(Code, sizeof Code, "0x%08X", static_cast<unsigned>(Item.Result));
        // The whole output is compared, so a second line or an extra warning fails the case too.
        // For -FeedRate:30 alone the text is "Error, -FeedRate is given without -Feed: 0x80070057"
        // and a line end. The expected line goes through Substitute as well, because the message
        // names the real temporary path.
        EXPECT_EQ(Result.Output, "Error, " + Narrow(Substitute(Item.Line, Folder)) + ": " + Code + "\r\n") << Shown;
    }
}

TEST(FeedOptions, SettleKindPathAndValues)
{
    TemporaryFolder Folder;
    WriteFileBytes(Folder / L"picture.png", "not decoded by the options");
    ASSERT_TRUE(CreateDirectoryW((Folder / L"pictures").c_str(), nullptr));
    struct Case
    {
        std::vector<std::wstring> Options;
        FeedKind Kind;
        // May hold the same tokens as the options. It is empty for standard input and for no feed.
        const wchar_t* Path;
        // In units of 100 nanoseconds, like Second below.
        int64_t Interval;
        // This and the sizes and rates below are compared for the Pipe kind only; in the other
        // rows they merely fill the columns.
        RawFrameFormat Format;
        uint32_t Width, Height, RateNumerator, RateDenominator;
    };
    constexpr int64_t Second = 10'000'000;
    // Worked values: 2.5 s is 25'000'000 units and 0.001 s is 10'000. A rate of 29.97 becomes
    // 2997/100, 60/2 is reduced to 30/1, and 0.001 becomes 1/1000. In the last row a missing path,
    // a rate of 0 and the format x are each overridden later, and the row still succeeds: values
    // are judged in Validate, after all options are taken, and not as they arrive.
    const Case Cases[] = {
        { {}, FeedKind::None, L"", 5 * Second, RawFrameFormat::Bgra, 0, 0, 0, 1 },
        { { L"-Feed:<file>" }, FeedKind::Picture, L"<file>", 5 * Second, RawFrameFormat::Bgra, 0, 0, 0, 1 },
        // The folder's interval: 5 s unless given, to the millisecond.
        { { L"-Feed:<folder>" }, FeedKind::Folder, L"<folder>", 5 * Second, RawFrameFormat::Bgra, 0, 0, 0, 1 },
        { { L"-Feed:<folder>", L"-FeedInterval:2.5" }, FeedKind::Folder, L"<folder>", 25'000'000, RawFrameFormat::Bgra, 0, 0, 0, 1 },
        { { L"-Feed:<folder>\\", L"-FeedInterval:0.001" }, FeedKind::Folder, L"<folder>\\", 10'000, RawFrameFormat::Bgra, 0, 0, 0, 1 },
        { { L"-Feed:<folder>", L"-FeedInterval:86400" }, FeedKind::Folder, L"<folder>", 86400 * Second, RawFrameFormat::Bgra, 0, 0, 0, 1 },
        // Formats by either name, without case; sizes at the limits; rates as whole, decimal or
        // ratio, reduced.
        { { L"-Feed:-", L"-FeedFormat:bgra", L"-FeedSize:1920x1080", L"-FeedRate:30" }, FeedKind::Pipe, L"", 5 * Second, RawFrameFormat::Bgra, 1920, 1080, 30, 1 },
        { { L"-Feed:-", L"-FeedFormat:Rgb24", L"-FeedSize:1x1", L"-FeedRate:29.97" }, FeedKind::Pipe, L"", 5 * Second, RawFrameFormat::Rgb24, 1, 1, 2997, 100 },
        { { L"-Feed:-", L"-FeedFormat:NV12", L"-FeedSize:2X2", L"-FeedRate:30000/1001" }, FeedKind::Pipe, L"", 5 * Second, RawFrameFormat::Nv12, 2, 2, 30000, 1001 },
        { { L"-Feed:-", L"-FeedFormat:YUY2", L"-FeedSize:2x1", L"-FeedRate:60/2" }, FeedKind::Pipe, L"", 5 * Second, RawFrameFormat::Yuy2, 2, 1, 30, 1 },
        { { L"-Feed:-", L"-FeedFormat:YUYV422", L"-FeedSize:640x480", L"-FeedRate:1000" }, FeedKind::Pipe, L"", 5 * Second, RawFrameFormat::Yuy2, 640, 480, 1000, 1 },
        { { L"-Feed:-", L"-FeedFormat:BGRA", L"-FeedSize:640x480", L"-FeedRate:0.001" }, FeedKind::Pipe, L"", 5 * Second, RawFrameFormat::Bgra, 640, 480, 1, 1000 },
        // Names without case; the last of each wins.
        { { L"-FEED:<missing>", L"-feedrate:0", L"-feed:-", L"-FeedFormat:x", L"-FEEDFORMAT:nv12", L"-FeedSize:64x64", L"-FeedRate:25" }, FeedKind::Pipe, L"",
          5 * Second, RawFrameFormat::Nv12, 64, 64, 25, 1 },
    };
    for(const Case& Item : Cases)
    {
        std::vector<std::wstring> Options;
        for(const std::wstring& Option : Item.Options)
            Options.push_back(Substitute(Option, Folder));
        const Outcome Result = Validate(Options);
        // The first case has no options, and back() on an empty vector would be undefined.
        const std::string Shown = Options.empty() ? "(none)" : Narrow(Options.back());
        // Stops the test at the first refusal, since the settings of a failed validation are only
        // defaults. The output is shown because its error line tells why.
        ASSERT_EQ(Result.Result, S_OK) << Shown << ": " << Result.Output;
        EXPECT_EQ(Result.Output, "") << Shown;
        const FeedSettings& Settings = Result.Settings;
        EXPECT_EQ(Settings.Kind, Item.Kind) << Shown;
        // The path is kept as it was given: the "<folder>\" case expects its trailing backslash to
        // remain.
        EXPECT_EQ(Settings.Path, Substitute(Item.Path, Folder)) << Shown;
        EXPECT_EQ(Settings.Interval, Item.Interval) << Shown;
        if(Item.Kind == FeedKind::Pipe)
        {
            EXPECT_EQ(Settings.Format, Item.Format) << Shown;
            EXPECT_EQ(Settings.Width, Item.Width) << Shown;
            EXPECT_EQ(Settings.Height, Item.Height) << Shown;
            EXPECT_EQ(Settings.RateNumerator, Item.RateNumerator) << Shown;
            EXPECT_EQ(Settings.RateDenominator, Item.RateDenominator) << Shown;
        }
    }
}

// Through the host's own reading of the command line: feed options are not unknown options, and
// a feed that cannot be used ends the reading with its error line, after the warnings for what
// nobody recognises.
TEST_F(FeedApplication, ReadsTheFeedOptionsAndOpensTheFeed)
{
    TemporaryFolder Folder;
    // A real picture this time, unlike the placeholder text in the tests above, because
    // ReadOptions also opens the feed and a frame is taken from it.
    WritePicture(Folder / L"still.bmp", GUID_ContainerFormatBmp, 8, 6, { [](uint32_t, uint32_t) { return Green; } });
    {
        Application Instance;
        StdoutCapture Output;
        // The first element stands for the program's own name and draws no warning. The unknown -x
        // comes after the feed option, and its warning is the only output expected.
        Instance.ReadOptions({ L"Velmora.exe", L"-feed:" + (Folder / L"still.bmp"), L"-x" });
        EXPECT_EQ(Output.Text(), "Warning, command line option argument not recognized: x\r\n");
        EXPECT_EQ(Instance.Feed.Kind, FeedKind::Picture);
        ASSERT_TRUE(Instance.FeedSource);
        // A still is due on the first call, so time 0 already gives a frame and not a wait.
        const FeedStep Step = Instance.FeedSource->Next(0);
        ASSERT_EQ(Step.Kind, FeedStepKind::Frame);
        EXPECT_EQ(Step.Frame.Width, 8u);
        // The picture is small enough not to be scaled and BMP loses nothing, so the colour must
        // match exactly.
        EXPECT_EQ(PixelAt(Step.Frame.Pixels.data(), Step.Frame.Stride, 4, 3), Green);
    }
    {
        Application Instance;
        StdoutCapture Output;
        // If ReadOptions did not throw, this would stay S_OK and the comparison with E_INVALIDARG
        // below would fail.
        HRESULT Result = S_OK;
        try
        {
            Instance.ReadOptions({ L"Velmora.exe", L"foo", L"-FeedSize:64x64" });
        }
        catch(const HresultError& Error)
        {
            Result = Error.code();
        }
        EXPECT_EQ(Result, E_INVALIDARG);
        // One comparison fixes both texts and their order, the warning before the error.
        // 0x80070057 is E_INVALIDARG.
        EXPECT_EQ(Output.Text(), "Warning, command line argument not recognized: foo\r\nError, -FeedSize is given without -Feed: 0x80070057\r\n");
        // The object outlives the exception, and must not be left holding a feed source.
        EXPECT_FALSE(Instance.FeedSource);
    }
    {
        Application Instance;
        StdoutCapture Output;
        // An option that is recognised but has nothing to do with the feed: no output, no kind
        // settled and no source opened.
        Instance.ReadOptions({ L"Velmora.exe", L"-dl" });
        EXPECT_EQ(Output.Text(), "");
        EXPECT_EQ(Instance.Feed.Kind, FeedKind::None);
        EXPECT_FALSE(Instance.FeedSource);
    }
}
