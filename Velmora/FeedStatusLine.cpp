/*
 * Puts the feed's figures into one line of text. The part about the input and the camera's counts
 * is always there; the format, size and rate follow only while an application streams.
 */
#include "FeedStatusLine.h"


namespace
{
    // Only a value of 1 takes the singular, so 0 gives "0 frames fed".
    std::wstring Count(uint64_t Value, const wchar_t* One, const wchar_t* Many)
    {
        return std::to_wstring(Value) + L" " + (Value == 1 ? One : Many);
    }

    // Values without a name here, None among them, leave the switch and are shown as a number,
    // such as "format 0".
    std::wstring FormatName(Feed::PixelFormat Format)
    {
        switch(Format)
        {
        case Feed::PixelFormat::Bgra:
            return L"ARGB32";
        case Feed::PixelFormat::Nv12:
            return L"NV12";
        case Feed::PixelFormat::Yuy2:
            return L"YUY2";
        case Feed::PixelFormat::None:
            break;
        }
        return L"format " + std::to_wstring(static_cast<uint32_t>(Format));
    }

    // Frames per second rounded to hundredths, without trailing zeros: "30", "7.5", "29.97".
    std::wstring RateText(uint32_t Numerator, uint32_t Denominator)
    {
        // Adding half the denominator rounds to the nearest hundredth: 30000/1001 gives 3000500 /
        // 1001 = 2997, shown as "29.97". The denominator must not be 0, which the caller checks.
        const uint64_t Hundredths = (static_cast<uint64_t>(Numerator) * 100 + Denominator / 2) / Denominator;
        std::wstring Text = std::to_wstring(Hundredths / 100);
        const unsigned Fraction = static_cast<unsigned>(Hundredths % 100);
        if(Fraction != 0)
        {
            Text += L'.';
            // The tens digit is written even when it is 0, so 2401 hundredths read "24.01" and not
            // "24.1".
            Text += static_cast<wchar_t>(L'0' + Fraction / 10);
            if(Fraction % 10 != 0)
                Text += static_cast<wchar_t>(L'0' + Fraction % 10);
        }
        return Text;
    }
}

std::wstring FeedStatusLine(const FeedStatusFigures& Figures)
{
    std::wstring Line = L"Feed: " + Count(Figures.FramesFed, L"frame fed", L"frames fed");
    if(Figures.InputEnded)
        Line += L" (input ended)";
    Line += L", " + std::to_wstring(Figures.FramesRepeated) + L" repeated and " + std::to_wstring(Figures.FramesDropped) + L" dropped by the camera; ";
    if(Figures.Streaming == 0)
        return Line + L"waiting for an application to open the camera";
    Line += Count(Figures.Streaming, L"application", L"applications") + L" streaming " + std::to_wstring(Figures.Width) + L"x" +
            std::to_wstring(Figures.Height) + L" " + FormatName(Figures.Format);
    if(Figures.RateNumerator != 0 && Figures.RateDenominator != 0)
        Line += L" at " + RateText(Figures.RateNumerator, Figures.RateDenominator) + L" fps";
    return Line;
}
