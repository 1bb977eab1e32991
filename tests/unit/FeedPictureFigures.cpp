// The feed picture's cost per frame, printed: the figures the benchmark will report, measured
// by the same function (FeedPictureTiming::Measure). Not a test: nothing is judged here.
//   FeedPictureFigures.exe [rounds]

#include "Common/Error.h"
#include "Feed/FeedPictureTiming.h"

#include <cstdio>
#include <cstdlib>

// Prints each row as soon as its case is measured, so a failure part-way leaves the earlier rows
// on the screen and ends with exit code 1.
int main(int ArgumentCount, char** Arguments)
{
    const uint32_t Rounds = ArgumentCount > 1 ? static_cast<uint32_t>(std::strtoul(Arguments[1], nullptr, 10)) : 200;
    struct Row
    {
        const char* Name;
        FeedPictureTiming::Case Item;
    };
    using Feed::PixelFormat;
    // The names repeat the numbers by hand, so change both together. The cases cover equal size,
    // reduction and enlargement; 640x480 into 1920x1080 also changes the aspect ratio.
    const Row Rows[] {
        { "nv12_1920x1080_to_1280x720", { PixelFormat::Nv12, 1920, 1080, 1280, 720 } },
        { "bgra_1280x720_to_1280x720", { PixelFormat::Bgra, 1280, 720, 1280, 720 } },
        { "yuy2_1920x1080_to_1280x720", { PixelFormat::Yuy2, 1920, 1080, 1280, 720 } },
        { "nv12_1280x720_to_1280x720", { PixelFormat::Nv12, 1280, 720, 1280, 720 } },
        { "bgra_1920x1080_to_1280x720", { PixelFormat::Bgra, 1920, 1080, 1280, 720 } },
        { "bgra_1280x720_to_1920x1080", { PixelFormat::Bgra, 1280, 720, 1920, 1080 } },
        { "nv12_640x480_to_1920x1080", { PixelFormat::Nv12, 640, 480, 1920, 1080 } },
    };
    try
    {
        // The column widths match those of the rows below; the longest name has 26 characters and
        // fits the 30 reserved.
        std::printf("%-30s %10s %10s %10s %12s  (ms per frame, %u rounds, one thread)\n", "case", "median", "fastest", "mean", "bare copy", Rounds);
        for(const Row& Item : Rows)
        {
            const FeedPictureTiming::Figures Measured = FeedPictureTiming::Measure(Item.Item, Rounds);
            std::printf("%-30s %10.3f %10.3f %10.3f %12.3f\n", Item.Name, Measured.MedianMilliseconds, Measured.FastestMilliseconds, Measured.MeanMilliseconds,
                        Measured.CopyMedianMilliseconds);
        }
        return 0;
    }
    catch(const HresultError& Error)
    {
        // An HRESULT is a signed long; the cast gives %08lX the unsigned long it expects.
        std::printf("failed: 0x%08lX\n", static_cast<unsigned long>(Error.code()));
        return 1;
    }
}
