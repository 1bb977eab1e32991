// The overlay's caption and clock texts.

#include "VideoMediaSource/FramePainter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    // Checks the texts FramePainter writes into a caller's buffer: captions against a table of
    // sizes and rates, and clocks by parsing two samples back to milliseconds and comparing their
    // distance.
    struct CaptionCase
    {
        uint32_t Width, Height, Numerator, Denominator;
        const wchar_t* Expected;
    };

    // Whole rates lose ".00"; others keep two decimals, a trailing zero included.
    TEST(OverlayText, CaptionNamesSizeAndRate)
    {
        const CaptionCase Cases[] {
            { 1280, 720, 25, 1, L"(1280x720@25)" },
            { 1280, 720, 30000, 1001, L"(1280x720@29.97)" },
            { 1280, 720, 15, 2, L"(1280x720@7.50)" },
            { 1920, 1080, 50, 2, L"(1920x1080@25)" },
            { 1920, 1080, 24000, 1001, L"(1920x1080@23.98)" },
            { 640, 480, 1, 3, L"(640x480@0.33)" },
        };
        for(const CaptionCase& Case : Cases)
        {
            wchar_t Text[64];
            const size_t Length = FramePainter::CaptionText(Text, std::size(Text), Case.Width, Case.Height, Case.Numerator, Case.Denominator);
            // Building the string from the returned length makes a count that included the
            // terminator fail the comparison.
            EXPECT_EQ(std::wstring(Text, Length), Case.Expected);
        }
    }

    unsigned Milliseconds(const wchar_t* Clock)
    {
        unsigned Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
        // All four fields must convert; EXPECT is used because ASSERT cannot return from a
        // function with a result.
        EXPECT_EQ(swscanf(Clock, L"%2u:%2u:%2u.%3u", &Hour, &Minute, &Second, &Millisecond), 4) << Clock;
        return ((Hour * 60 + Minute) * 60 + Second) * 1000 + Millisecond;
    }

    // Consecutive samples at 25/1 read 40 ms apart, across a second and a day boundary alike.
    TEST(OverlayText, ClockAdvancesByTheFrameDuration)
    {
        const int64_t Now = MFGetSystemTime();
        // Times are in 100 ns units: the second one lies 20 ms before a whole second, so adding
        // 400'000 (40 ms) crosses it.
        for(const int64_t Time : { Now, Now - Now % 10'000'000 - 200'000, Now - Now % 864'000'000'000 + 20'000'000 })
        {
            wchar_t First[32], Next[32];
            ASSERT_EQ(FramePainter::ClockText(First, std::size(First), Time), 12u) << First;
            ASSERT_EQ(FramePainter::ClockText(Next, std::size(Next), Time + 400'000), 12u) << Next;
            // Adding a day first keeps the unsigned difference from wrapping past midnight: 20 +
            // 86'400'000 - 86'399'980 = 40.
            EXPECT_EQ((Milliseconds(Next) + 86'400'000 - Milliseconds(First)) % 86'400'000, 40u) << First << L" " << Next;
        }
    }
}
