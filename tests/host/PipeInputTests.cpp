// Raw frames from a pipe: read whole and exactly, RGB24 turned into BGRA, handed at their rate,
// repeated only while the next is not due, ended at the end of the input with a line saying
// what was left out, and a silent pipe never holding up the stop.

#include "BoundedWait.h"
#include "Common/Error.h"
#include "FeedInput.h"
#include "FeedTestSupport.h"
#include "PipeInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace FeedTest;

namespace
{
    constexpr int64_t Second = 10'000'000;
    constexpr int64_t Start = 1000 * Second;

    // An anonymous pipe whose read end is the input's standard input.
    class Pipe
    {
    public:
        Pipe()
        {
            HANDLE Read = nullptr, Write = nullptr;
            EXPECT_TRUE(CreatePipe(&Read, &Write, nullptr, 1 << 16));
            m_Read.reset(Read);
            m_Write.reset(Write);
        }
        HANDLE ReadEnd() const noexcept { return m_Read.get(); }
        // Writes Bytes in pieces of Piece bytes with a pause between them, so the reader gets
        // short reads as from a slow writer.
        void Write(const std::vector<uint8_t>& Bytes, size_t Piece = 0)
        {
            if(Piece == 0)
                Piece = Bytes.size();
            for(size_t At = 0; At < Bytes.size(); At += Piece)
            {
                DWORD Written = 0;
                const DWORD Size = static_cast<DWORD>(std::min(Piece, Bytes.size() - At));
                ASSERT_TRUE(WriteFile(m_Write.get(), Bytes.data() + At, Size, &Written, nullptr));
                ASSERT_EQ(Written, Size);
                if(At + Piece < Bytes.size())
                    Sleep(1);
            }
        }
        void CloseWriteEnd() noexcept { m_Write.reset(); }

    private:
        UniqueHandle m_Read;
        UniqueHandle m_Write;
    };

    // The next step that is not a wait at Now, once the reading thread got there.
    FeedStep Await(FeedInput& Input, int64_t Now)
    {
        FeedStep Step;
        const bool Came = WaitUntil([&] {
            Step = Input.Next(Now);
            if(Step.Kind == FeedStepKind::Wait)
                WaitForSingleObject(Input.WakeEvent(), 50);
            return Step.Kind != FeedStepKind::Wait;
        });
        EXPECT_TRUE(Came) << "nothing came at " << Now - Start;
        return Step;
    }

    // A frame of Bytes bytes whose every byte tells its frame number and place.
    std::vector<uint8_t> NumberedFrame(size_t Bytes, uint8_t Number)
    {
        std::vector<uint8_t> Frame(Bytes);
        for(size_t Index = 0; Index < Bytes; ++Index)
            Frame[Index] = static_cast<uint8_t>(Number * 16 + Index);
        return Frame;
    }

    std::unique_ptr<FeedInput> OpenPipe(HANDLE Input, RawFrameFormat Format, uint32_t Width, uint32_t Height, uint32_t RateNumerator, uint32_t RateDenominator)
    {
        FeedSettings Settings;
        Settings.Kind = FeedKind::Pipe;
        Settings.Format = Format;
        Settings.Width = Width;
        Settings.Height = Height;
        Settings.RateNumerator = RateNumerator;
        Settings.RateDenominator = RateDenominator;
        return FeedInput::Open(Settings, Input);
    }
}

// Each format as the pipe carries it, read from short pieces, handed in the feed's layout: BGRA,
// NV12 and YUY2 as they came, RGB24 turned into BGRA.
TEST(PipeInput, HandsEachFormatInTheFeedsLayout)
{
    struct Case
    {
        RawFrameFormat Format;
        uint32_t Width, Height;
        size_t RawBytes;
        Feed::PixelFormat Layout;
        uint32_t Stride;
    };
    const Case Cases[] = {
        { RawFrameFormat::Bgra, 4, 2, 32, Feed::PixelFormat::Bgra, 16 },
        { RawFrameFormat::Rgb24, 4, 2, 24, Feed::PixelFormat::Bgra, 16 },
        { RawFrameFormat::Nv12, 4, 2, 12, Feed::PixelFormat::Nv12, 4 },
        { RawFrameFormat::Yuy2, 4, 2, 16, Feed::PixelFormat::Yuy2, 8 },
        { RawFrameFormat::Nv12, 1920, 1080, 1920 * 1080 * 3 / 2, Feed::PixelFormat::Nv12, 1920 },
    };
    for(const Case& Item : Cases)
    {
        const std::string Shown = Narrow(RawFrameFormatName(Item.Format)) + " " + std::to_string(Item.Width);
        EXPECT_EQ(PipeInput::RawFrameBytes(Item.Format, Item.Width, Item.Height), Item.RawBytes) << Shown;
        Pipe Source;
        const std::unique_ptr<FeedInput> Input = OpenPipe(Source.ReadEnd(), Item.Format, Item.Width, Item.Height, 25, 1);
        std::thread Writer([&] {
            for(uint8_t Number = 1; Number <= 2; ++Number)
                Source.Write(NumberedFrame(Item.RawBytes, Number), Item.RawBytes > 1000 ? 100'000 : 5);
            Source.CloseWriteEnd();
        });
        for(uint8_t Number = 1; Number <= 2; ++Number)
        {
            const int64_t Now = Start + (Number - 1) * Second / 25;
            const FeedStep Step = Await(*Input, Now);
            ASSERT_EQ(Step.Kind, FeedStepKind::Frame) << Shown;
            EXPECT_EQ(Step.Time, Now) << Shown;
            const FeedFrame& Frame = Step.Frame;
            EXPECT_EQ(Frame.Format, Item.Layout) << Shown;
            EXPECT_EQ(Frame.Width, Item.Width) << Shown;
            EXPECT_EQ(Frame.Height, Item.Height) << Shown;
            EXPECT_EQ(Frame.Stride, Item.Stride) << Shown;
            EXPECT_FALSE(Frame.Repeated) << Shown;
            ASSERT_EQ(Frame.Pixels.size(), Feed::FrameBytes(static_cast<uint32_t>(Item.Layout), Item.Width, Item.Height, Item.Stride)) << Shown;
            const std::vector<uint8_t> Raw = NumberedFrame(Item.RawBytes, Number);
            std::vector<uint8_t> Expected = Raw;
            if(Item.Format == RawFrameFormat::Rgb24)
            {
                Expected.clear();
                for(size_t Pixel = 0; Pixel < Raw.size(); Pixel += 3)
                    Expected.insert(Expected.end(), { Raw[Pixel + 2], Raw[Pixel + 1], Raw[Pixel], 0xFF });
            }
            EXPECT_TRUE(std::equal(Frame.Pixels.begin(), Frame.Pixels.end(), Expected.begin(), Expected.end())) << Shown << " frame " << int { Number };
        }
        StdoutCapture Output;
        EXPECT_EQ(Await(*Input, Start + Second).Kind, FeedStepKind::Ended) << Shown;
        EXPECT_EQ(Input->Next(Start + 2 * Second).Kind, FeedStepKind::Ended) << Shown;
        EXPECT_EQ(Output.Text(), "Feed: standard input ended after 2 frames\r\n") << Shown;
        Writer.join();
    }
}

// Frames go a period apart; one that comes late goes at once, and the cadence goes on from it
// rather than catch up in a burst; a late pipe gets no repeats, so the camera sees its silence.
TEST(PipeInput, HandsFramesAtTheirRateAndFollowsALatePipe)
{
    constexpr int64_t Period = Second / 10;
    constexpr size_t Bytes = 16;
    Pipe Source;
    const std::unique_ptr<FeedInput> Input = OpenPipe(Source.ReadEnd(), RawFrameFormat::Bgra, 2, 2, 10, 1);
    const auto NumberOf = [](const FeedStep& Step) { return Step.Frame.Pixels.empty() ? -1 : Step.Frame.Pixels[0] / 16; };
    Source.Write(NumberedFrame(Bytes, 1));
    Source.Write(NumberedFrame(Bytes, 2));
    FeedStep Step = Await(*Input, Start);
    ASSERT_EQ(Step.Kind, FeedStepKind::Frame);
    EXPECT_EQ(NumberOf(Step), 1);
    // Frame 2 read ahead, not due before a period has passed.
    EXPECT_TRUE(WaitUntil([&] {
        Step = Input->Next(Start + Period / 2);
        return Step.Kind == FeedStepKind::Wait && Step.Time == Start + Period;
    })) << "the frame read ahead was not waited for: " << Step.Time - Start;
    Step = Input->Next(Start + Period);
    ASSERT_EQ(Step.Kind, FeedStepKind::Frame);
    EXPECT_EQ(Step.Time, Start + Period);
    EXPECT_EQ(NumberOf(Step), 2);
    // Frame 3 is late, for longer than a picture is otherwise repeated: nothing, not even a
    // repeat, so that the camera sees the silence.
    constexpr int64_t Late = Start + Period + 2 * Second;
    Step = Input->Next(Late);
    EXPECT_EQ(Step.Kind, FeedStepKind::Wait);
    EXPECT_GT(Step.Time, Late);
    Source.Write(NumberedFrame(Bytes, 3));
    Step = Await(*Input, Late + Period / 2);
    ASSERT_EQ(Step.Kind, FeedStepKind::Frame);
    EXPECT_EQ(Step.Time, Start + 2 * Period);
    EXPECT_EQ(NumberOf(Step), 3);
    EXPECT_FALSE(Step.Frame.Repeated);
    // The next is due a period after frame 3 went.
    Source.Write(NumberedFrame(Bytes, 4));
    EXPECT_TRUE(WaitUntil([&] {
        Step = Input->Next(Late + Period);
        return Step.Kind == FeedStepKind::Wait && Step.Time == Late + 3 * Period / 2;
    })) << Step.Time - Start;
    Step = Input->Next(Late + 3 * Period / 2);
    ASSERT_EQ(Step.Kind, FeedStepKind::Frame);
    EXPECT_EQ(NumberOf(Step), 4);
}

// Below one frame a second, the frame shown is handed again every second until the next is due.
TEST(PipeInput, SlowRateRepeatsTheFrameShownEverySecond)
{
    constexpr size_t Bytes = 8;
    Pipe Source;
    const std::unique_ptr<FeedInput> Input = OpenPipe(Source.ReadEnd(), RawFrameFormat::Yuy2, 2, 2, 1, 4);
    Source.Write(NumberedFrame(Bytes, 1));
    FeedStep Step = Await(*Input, Start);
    ASSERT_EQ(Step.Kind, FeedStepKind::Frame);
    Step = Input->Next(Start + Second / 2);
    EXPECT_EQ(Step.Kind, FeedStepKind::Wait);
    EXPECT_EQ(Step.Time, Start + Second);
    Source.Write(NumberedFrame(Bytes, 2));
    for(int64_t At : { Second, 2 * Second, 3 * Second })
    {
        Step = Input->Next(Start + At);
        ASSERT_EQ(Step.Kind, FeedStepKind::Frame) << At;
        EXPECT_TRUE(Step.Frame.Repeated) << At;
        EXPECT_EQ(Step.Time, Start + At) << At;
        EXPECT_EQ(Step.Frame.Pixels[0] / 16, 1) << At;
    }
    Step = Await(*Input, Start + 4 * Second);
    ASSERT_EQ(Step.Kind, FeedStepKind::Frame);
    EXPECT_FALSE(Step.Frame.Repeated);
    EXPECT_EQ(Step.Frame.Pixels[0] / 16, 2);
}

// The end of the input ends the feed once every whole frame went; a partial frame at the end is
// left out, and the line says so.
TEST(PipeInput, EndOfInputEndsTheFeedAndNamesWhatWasLeftOut)
{
    struct Case
    {
        size_t Bytes;
        int Frames;
        const char* Line;
    };
    const Case Cases[] = {
        { 0, 0, "Feed: standard input ended after 0 frames\r\n" },
        { 16, 1, "Feed: standard input ended after 1 frame\r\n" },
        { 24, 1, "Feed: standard input ended after 1 frame; the 8 bytes after them, less than a frame of 16 bytes, were left out\r\n" },
        { 47, 2, "Feed: standard input ended after 2 frames; the 15 bytes after them, less than a frame of 16 bytes, were left out\r\n" },
    };
    for(const Case& Item : Cases)
    {
        Pipe Source;
        const std::unique_ptr<FeedInput> Input = OpenPipe(Source.ReadEnd(), RawFrameFormat::Bgra, 2, 2, 1000, 1);
        Source.Write(std::vector<uint8_t>(Item.Bytes, 0x55));
        Source.CloseWriteEnd();
        StdoutCapture Output;
        int Frames = 0;
        for(int64_t Now = Start;; Now += Second)
        {
            const FeedStep Step = Await(*Input, Now);
            if(Step.Kind != FeedStepKind::Frame)
            {
                EXPECT_EQ(Step.Kind, FeedStepKind::Ended);
                break;
            }
            ++Frames;
        }
        EXPECT_EQ(Frames, Item.Frames) << Item.Bytes;
        EXPECT_EQ(Output.Text(), Item.Line) << Item.Bytes;
    }
}

// The input goes at once whatever its thread is doing: in a read of a silent pipe whose writer
// stays, or waiting for a buffer while nobody takes the frames read.
TEST(PipeInput, GoesAtOnceWhileThePipeIsSilentOrFull)
{
    for(const bool Full : { false, true })
    {
        Pipe Source;
        std::unique_ptr<FeedInput> Input = OpenPipe(Source.ReadEnd(), RawFrameFormat::Bgra, 2, 2, 30, 1);
        if(Full)
            for(uint8_t Number = 1; Number <= 6; ++Number)
                Source.Write(NumberedFrame(16, Number));
        Sleep(50);
        std::atomic<bool> Gone = false;
        std::thread Destroyer([&] {
            Input.reset();
            Gone = true;
        });
        const bool Ended = WaitUntil([&] { return Gone.load(); }, std::chrono::seconds(5));
        EXPECT_TRUE(Ended) << (Full ? "full" : "silent");
        if(Ended)
            Destroyer.join();
        else
            Destroyer.detach();
    }
}

TEST(PipeInput, OpenWithoutStandardInputIsRefused)
{
    StdoutCapture Output;
    HRESULT Result = S_OK;
    try
    {
        OpenPipe(nullptr, RawFrameFormat::Bgra, 2, 2, 30, 1);
    }
    catch(const HresultError& Error)
    {
        Result = Error.code();
    }
    EXPECT_EQ(Result, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Output.Text(), "Error, -Feed:- reads raw frames from standard input, and the program has none: 0x80070006\r\n");
}
