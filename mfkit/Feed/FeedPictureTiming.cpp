// The drawing's cost per frame. Each round is timed on its own, so the median is not lifted by
// the odd preempted round.

#include "Feed/FeedPictureTiming.h"

#include "Common/Error.h"
#include "Feed/FeedPicture.h"
#include "VideoMediaSource/ColorConversion.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <vector>

namespace
{
    // Milliseconds of each of Rounds runs of Work, after three unmeasured ones.
    template <typename Action>
    std::vector<double> TimeRounds(uint32_t Rounds, Action&& Work)
    {
        // The first runs meet cold caches, so their times are thrown away.
        for(int Round = 0; Round < 3; ++Round)
            Work();
        std::vector<double> Times(Rounds);
        for(double& Time : Times)
        {
            // A steady clock never steps back, so a change of the system time during a round
            // cannot distort its duration.
            const auto Begin = std::chrono::steady_clock::now();
            Work();
            Time = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Begin).count();
        }
        return Times;
    }

    // Taken by value because nth_element reorders the list. An even count gives the upper of the
    // two middle values: of 4 times, index 2, the third smallest. The list must not be empty,
    // which Measure ensures by refusing 0 rounds.
    double Median(std::vector<double> Times)
    {
        std::nth_element(Times.begin(), Times.begin() + Times.size() / 2, Times.end());
        return Times[Times.size() / 2];
    }

    // A picture with the content of a camera scene: smooth gradients crossed by hard-edged blocks.
    std::vector<uint8_t> ScenePicture(uint32_t Width, uint32_t Height)
    {
        // Widened before multiplying, so the product is not computed in 32 bits.
        std::vector<uint8_t> Pixels(static_cast<size_t>(Width) * Height * 4);
        for(uint32_t Y = 0; Y < Height; ++Y)
            for(uint32_t X = 0; X < Width; ++X)
            {
                uint8_t* Pixel = &Pixels[(static_cast<size_t>(Y) * Width + X) * 4];
                // Tiles of 64 x 48 pixels, one in three a block, stepping diagonally: (0, 0) gives
                // 0 and is one, (64, 0) gives 1 and is not, (128, 48) gives 2 + 1 = 3 and is one
                // again.
                const bool Block = ((X / 64) + (Y / 48)) % 3 == 0;
                Pixel[0] = static_cast<uint8_t>(Block ? 0x8B : X * 255 / Width);
                Pixel[1] = static_cast<uint8_t>(Block ? 0x20 : Y * 255 / Height);
                Pixel[2] = static_cast<uint8_t>(Block ? 0x10 : (X + Y) & 0xFF);
                Pixel[3] = 0xFF;
            }
        return Pixels;
    }
}

namespace FeedPictureTiming
{
    // The scene is built and converted to the case's format once, before any timing, so the rounds
    // measure Draw alone, on the same input each time.
    Figures Measure(const Case& Item, uint32_t Rounds)
    {
        // With 0 rounds the median would index an empty list and the mean would divide by zero.
        if(Rounds == 0 || Item.TargetWidth == 0 || Item.TargetHeight == 0)
            FAIL_HR(E_INVALIDARG);
        const auto Format = static_cast<uint32_t>(Item.Format);
        const uint32_t Stride = Feed::RowBytes(Item.Format, Item.FrameWidth);
        const uint64_t FrameBytes = Feed::FrameBytes(Format, Item.FrameWidth, Item.FrameHeight, Stride);
        // Checked before the scene is allocated, so a refused size costs no memory.
        if(FrameBytes == 0)
            FAIL_HR(E_INVALIDARG);

        const std::vector<uint8_t> Scene = ScenePicture(Item.FrameWidth, Item.FrameHeight);
        std::vector<uint8_t> Frame(FrameBytes);
        const ColorConversion::BgraPicture Source { Scene.data(), static_cast<ptrdiff_t>(Item.FrameWidth) * 4, Item.FrameWidth, Item.FrameHeight };
        const ColorConversion::Matrix Matrix = FeedPicture::MatrixFor(Item.FrameHeight);
        switch(Item.Format)
        {
        case Feed::PixelFormat::Bgra:
            // Fits because the stride is the bare row: both buffers hold the same number of bytes.
            std::copy(Scene.begin(), Scene.end(), Frame.begin());
            break;
        case Feed::PixelFormat::Nv12:
            // The chroma plane starts right after the luma rows, at Stride x FrameHeight: byte
            // 921600 for a stride of 1280 and 720 rows.
            ColorConversion::BgraToNv12(Source, Matrix, Frame.data(), Stride, Frame.data() + static_cast<size_t>(Stride) * Item.FrameHeight, Stride);
            break;
        default:
            ColorConversion::BgraToYuy2(Source, Matrix, Frame.data(), Stride);
            break;
        }

        const size_t PictureBytes = static_cast<size_t>(Item.TargetWidth) * Item.TargetHeight * 4;
        std::vector<uint8_t> Picture(PictureBytes), Copy(PictureBytes);
        // Made outside the timed work, so its allocation is in no figure.
        FeedPicture::Scratch Work;
        const FeedPicture::Frame Input { Item.Format, Item.FrameWidth, Item.FrameHeight, Stride, Frame.data() };
        const FeedPicture::Target Output { Picture.data(), static_cast<ptrdiff_t>(Item.TargetWidth) * 4, Item.TargetWidth, Item.TargetHeight };
        HRESULT Result = S_OK;
        // The first failure is kept and the remaining rounds do nothing; the check below then
        // throws before such times are used.
        const std::vector<double> Times = TimeRounds(Rounds, [&] {
            if(SUCCEEDED(Result))
                Result = FeedPicture::Draw(Input, Output, Work);
        });
        CHECK_HR(Result);
        const std::vector<double> CopyTimes = TimeRounds(Rounds, [&] { std::memcpy(Copy.data(), Picture.data(), PictureBytes); });
        // The copy is read, so that no compiler takes it for a dead store.
        if(std::memcmp(Copy.data(), Picture.data(), PictureBytes) != 0)
            FAIL_HR(E_UNEXPECTED);

        Figures Measured {};
        Measured.Rounds = Rounds;
        Measured.MedianMilliseconds = Median(Times);
        Measured.FastestMilliseconds = *std::min_element(Times.begin(), Times.end());
        // The 0.0 makes the sum a double; an integer 0 would truncate it at every step.
        Measured.MeanMilliseconds = std::accumulate(Times.begin(), Times.end(), 0.0) / Rounds;
        Measured.CopyMedianMilliseconds = Median(CopyTimes);
        return Measured;
    }
}
