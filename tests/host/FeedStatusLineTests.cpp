// The feed's status line from its figures.

#include "FeedStatusLine.h"

#include <gtest/gtest.h>

// Runs a table of figures through FeedStatusLine and compares the whole returned text with the
// expected one, so a change of wording, spacing or punctuation fails a row. The rows cover
// singular and plural, ended input, waiting versus streaming, format names and frame rates. They
// share no state, and a new case needs just a new row.
TEST(FeedStatusLine, TellsTheFiguresAndWhatTheCameraDoes)
{
    struct Case
    {
        FeedStatusFigures Figures;
        const wchar_t* Expected;
    };
    using Feed::PixelFormat;
    // The figures are positional: frames fed, input ended, repeated, dropped, applications,
    // format, width, height, then rate numerator and denominator. Reordering the struct's fields
    // would silently shift them. With 0 applications the waiting text is expected even if a format
    // is set, as in the second row. 30000/1001 must read 29.97, while 59999/1000 = 59.999 must
    // round up to 60.
    const Case Cases[] = {
        { { 0, false, 0, 0, 0, PixelFormat::None, 0, 0, 0, 0 }, L"Feed: 0 frames fed, 0 repeated and 0 dropped by the camera; waiting for an application to open the camera" },
        { { 1, false, 0, 0, 0, PixelFormat::Bgra, 1280, 720, 25, 1 }, L"Feed: 1 frame fed, 0 repeated and 0 dropped by the camera; waiting for an application to open the camera" },
        { { 120, false, 3, 0, 1, PixelFormat::Nv12, 1280, 720, 30, 1 },
          L"Feed: 120 frames fed, 3 repeated and 0 dropped by the camera; 1 application streaming 1280x720 NV12 at 30 fps" },
        { { 18446744073709551615ull, false, 7, 9, 1, PixelFormat::Bgra, 1920, 1080, 60, 1 },
          L"Feed: 18446744073709551615 frames fed, 7 repeated and 9 dropped by the camera; 1 application streaming 1920x1080 ARGB32 at 60 fps" },
        { { 300, true, 0, 12, 2, PixelFormat::Yuy2, 640, 480, 30000, 1001 },
          L"Feed: 300 frames fed (input ended), 0 repeated and 12 dropped by the camera; 2 applications streaming 640x480 YUY2 at 29.97 fps" },
        // Rates to two decimals at most, without trailing zeros; none given, none told.
        { { 5, false, 0, 0, 1, PixelFormat::Nv12, 640, 480, 15, 2 }, L"Feed: 5 frames fed, 0 repeated and 0 dropped by the camera; 1 application streaming 640x480 NV12 at 7.5 fps" },
        { { 5, false, 0, 0, 1, PixelFormat::Nv12, 640, 480, 1, 3 }, L"Feed: 5 frames fed, 0 repeated and 0 dropped by the camera; 1 application streaming 640x480 NV12 at 0.33 fps" },
        { { 5, false, 0, 0, 1, PixelFormat::Nv12, 640, 480, 2999, 100 }, L"Feed: 5 frames fed, 0 repeated and 0 dropped by the camera; 1 application streaming 640x480 NV12 at 29.99 fps" },
        { { 5, false, 0, 0, 1, PixelFormat::Nv12, 640, 480, 59999, 1000 }, L"Feed: 5 frames fed, 0 repeated and 0 dropped by the camera; 1 application streaming 640x480 NV12 at 60 fps" },
        { { 5, false, 0, 0, 1, PixelFormat::Nv12, 640, 480, 30, 0 }, L"Feed: 5 frames fed, 0 repeated and 0 dropped by the camera; 1 application streaming 640x480 NV12" },
        { { 5, false, 0, 0, 1, static_cast<PixelFormat>(77), 640, 480, 30, 1 },
          L"Feed: 5 frames fed, 0 repeated and 0 dropped by the camera; 1 application streaming 640x480 format 77 at 30 fps" },
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows.
    for(const Case& Item : Cases)
        EXPECT_EQ(FeedStatusLine(Item.Figures), Item.Expected);
}
