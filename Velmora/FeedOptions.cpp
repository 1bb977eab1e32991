/*
 * Turns the text of the feed options into checked settings in two steps. Take stores each value
 * unparsed while the command line is read, so the options may come in any order. Validate then
 * judges them together: which kind of input -Feed names, whether the other options belong to that
 * kind, and last their values. The parsers return an empty optional for text they do not accept,
 * and Validate turns that into an error line through FailFeed, which throws, so the code after a
 * check can rely on it having passed.
 */
#include "FeedOptions.h"

#include "Common/Error.h"
#include "ConsoleWriter.h"
#include "Feed/FeedLayout.h"
#include "FeedError.h"
#include "PipeInput.h"

#include <windows.h>

#include <numeric>

namespace
{
    struct FormatRow
    {
        const wchar_t* Name;
        RawFrameFormat Format;
    };
    // The names of the syntax text, then the one that tools writing raw video use where it
    // differs ("bgra", "rgb24" and "nv12" are the first names in another case).
    constexpr FormatRow FormatRows[] = {
        { L"BGRA", RawFrameFormat::Bgra },
        { L"RGB24", RawFrameFormat::Rgb24 },
        { L"NV12", RawFrameFormat::Nv12 },
        { L"YUY2", RawFrameFormat::Yuy2 },
        { L"yuyv422", RawFrameFormat::Yuy2 },
    };

    bool IsDigit(wchar_t Character) noexcept { return Character >= L'0' && Character <= L'9'; }

    // 1 to 9 decimal digits, nothing else: the value always fits 32 bits.
    std::optional<uint32_t> ParseWhole(std::wstring_view Text) noexcept
    {
        // Nine digits reach 999,999,999, which is below 2^32, while ten could overflow. Refusing
        // empty text also refuses a missing part in the callers, such as "x720", "30/" or ".5".
        if(Text.empty() || Text.size() > 9)
            return std::nullopt;
        uint32_t Value = 0;
        for(wchar_t Character : Text)
        {
            if(!IsDigit(Character))
                return std::nullopt;
            Value = Value * 10 + static_cast<uint32_t>(Character - L'0');
        }
        return Value;
    }

    // A decimal number with at most three digits after the point ("5", "2.5", "29.97"), in
    // thousandths. No sign, exponent, blank or other spelling.
    std::optional<uint64_t> ParseThousandths(std::wstring_view Text) noexcept
    {
        const size_t Point = Text.find(L'.');
        // Without a point, Point is npos and substr takes the whole text.
        const std::optional<uint32_t> Whole = ParseWhole(Text.substr(0, Point));
        if(!Whole)
            return std::nullopt;
        uint64_t Value = static_cast<uint64_t>(*Whole) * 1000;
        if(Point == std::wstring_view::npos)
            return Value;
        const std::wstring_view Fraction = Text.substr(Point + 1);
        // A point needs at least one digit after it, so "5." is refused. A fourth digit is refused
        // too and not rounded away.
        if(Fraction.empty() || Fraction.size() > 3)
            return std::nullopt;
        // The first digit after the point counts hundreds of thousandths, the next tens, the third
        // ones: "2.5" gives 2000 + 500 = 2500, and "29.97" gives 29000 + 900 + 70 = 29970.
        uint64_t Scale = 100;
        for(wchar_t Character : Fraction)
        {
            if(!IsDigit(Character))
                return std::nullopt;
            Value += static_cast<uint64_t>(Character - L'0') * Scale;
            Scale /= 10;
        }
        return Value;
    }

    // Frames per second as a ratio in lowest terms, both parts above 0.
    struct Rate
    {
        uint32_t Numerator;
        uint32_t Denominator;
    };

    // "30", "29.97" or "30000/1001": above 0 and at most FeedSettings::MaximumRate.
    std::optional<Rate> ParseRate(std::wstring_view Text) noexcept
    {
        // Held in 64 bits so that the limit check below, which multiplies the denominator by 1000,
        // cannot overflow.
        uint64_t Numerator = 0, Denominator = 1;
        const size_t Slash = Text.find(L'/');
        if(Slash != std::wstring_view::npos)
        {
            const std::optional<uint32_t> Top = ParseWhole(Text.substr(0, Slash));
            const std::optional<uint32_t> Bottom = ParseWhole(Text.substr(Slash + 1));
            if(!Top || !Bottom || *Bottom == 0)
                return std::nullopt;
            Numerator = *Top;
            Denominator = *Bottom;
        }
        else
        {
            const std::optional<uint64_t> Thousandths = ParseThousandths(Text);
            if(!Thousandths)
                return std::nullopt;
            // A decimal rate becomes a ratio over 1000, so "29.97" starts as 29970/1000.
            Numerator = *Thousandths;
            Denominator = 1000;
        }
        // Compares by multiplying, so nothing is lost to integer division: "1000.5" is
        // 1000500/1000 and is refused because 1000500 is above 1000000.
        if(Numerator == 0 || Numerator > FeedSettings::MaximumRate * Denominator)
            return std::nullopt;
        // 29970/1000 has the divisor 10 and becomes 2997/100, "30" becomes 30/1, and 30000/1001
        // stays as it is. Both parts fit 32 bits, as neither can be above 999,999,999 here.
        const uint64_t Divisor = std::gcd(Numerator, Denominator);
        return Rate { static_cast<uint32_t>(Numerator / Divisor), static_cast<uint32_t>(Denominator / Divisor) };
    }

    struct Size
    {
        uint32_t Width;
        uint32_t Height;
    };

    // Checks the spelling only; FeedTakesSize judges the range. A second separator ends up in the
    // height and fails there: "1280x720x2" leaves "720x2", which is no whole number.
    std::optional<Size> ParseSize(std::wstring_view Text) noexcept
    {
        const size_t Separator = Text.find_first_of(L"xX");
        if(Separator == std::wstring_view::npos)
            return std::nullopt;
        const std::optional<uint32_t> Width = ParseWhole(Text.substr(0, Separator));
        const std::optional<uint32_t> Height = ParseWhole(Text.substr(Separator + 1));
        if(!Width || !Height)
            return std::nullopt;
        return Size { *Width, *Height };
    }

    // Whether the feed takes frames of Format at this size, decided as every reader of the feed
    // decides, on the frames as the pipe input hands them.
    bool FeedTakesSize(RawFrameFormat Format, uint32_t Width, uint32_t Height) noexcept
    {
        // Checked before the stride is worked out, which is 32 bits wide.
        if(Width > Feed::MaximumWidth)
            return false;
        // A result of 0 bytes is taken as refusal. The layout and stride are those of the handed
        // frame, which for RGB24 differ from what is read, as it is converted to BGRA.
        return Feed::FrameBytes(static_cast<uint32_t>(PipeInput::HandedLayout(Format)), Width, Height, PipeInput::HandedStride(Format, Width)) != 0;
    }

    bool EqualsIgnoringCase(std::wstring_view Left, std::wstring_view Right) noexcept
    {
        // The lengths are passed because a view need not end in a null character. The ordinal
        // comparison does not depend on the user's language settings.
        return CompareStringOrdinal(Left.data(), static_cast<int>(Left.size()), Right.data(), static_cast<int>(Right.size()), TRUE) == CSTR_EQUAL;
    }
}

const wchar_t* RawFrameFormatName(RawFrameFormat Format) noexcept
{
    // The first match wins, so YUY2 must stay above yuyv422 in the table for the error lines to
    // give that name.
    for(const FormatRow& Row : FormatRows)
        if(Row.Format == Format)
            return Row.Name;
    return L"";
}

bool FeedOptions::Take(std::wstring_view Name, std::wstring_view Value)
{
    // Ties an option name to the member that stores its text, so a new option with a plain text
    // value needs only a member and a row.
    struct OptionRow
    {
        const wchar_t* Name;
        std::optional<std::wstring> FeedOptions::*Text;
    };
    static constexpr OptionRow OptionRows[] = {
        { L"Feed", &FeedOptions::m_Feed },
        { L"FeedInterval", &FeedOptions::m_Interval },
        { L"FeedFormat", &FeedOptions::m_Format },
        { L"FeedSize", &FeedOptions::m_Size },
        { L"FeedRate", &FeedOptions::m_Rate },
    };
    for(const OptionRow& Row : OptionRows)
        if(EqualsIgnoringCase(Name, Row.Name))
        {
            // An empty value is stored too and counts as given: an empty -FeedInterval is refused
            // later by its parser and not taken as absent.
            this->*(Row.Text) = std::wstring(Value);
            return true;
        }
    return false;
}

FeedSettings FeedOptions::Validate() const
{
    TRACE_SITE("FeedOptions::Validate");
    FeedSettings Settings;
    struct NamedOption
    {
        const wchar_t* Name;
        // A reference to the member, not a copy, so the table is for use within this call only.
        const std::optional<std::wstring>& Text;
    };
    const NamedOption PipeOptions[] = { { L"-FeedFormat", m_Format }, { L"-FeedSize", m_Size }, { L"-FeedRate", m_Rate } };
    // Other feed options without -Feed are refused and not ignored. With none of them, the default
    // settings go back with the kind None.
    if(!m_Feed)
    {
        if(m_Interval)
            FailFeed(Site, E_INVALIDARG, "m_Feed", L"-FeedInterval is given without -Feed");
        for(const NamedOption& Option : PipeOptions)
            if(Option.Text)
                FailFeed(Site, E_INVALIDARG, "m_Feed", L"%ls is given without -Feed", Option.Name);
        return Settings;
    }
    if(m_Feed->empty())
        FailFeed(Site, E_INVALIDARG, "!m_Feed->empty()", L"-Feed needs a picture file, a folder or - (raw frames on standard input)");

    if(*m_Feed == L"-")
        Settings.Kind = FeedKind::Pipe;
    else
    {
        // Settles only whether the path exists and is a folder. FeedInput::Open opens the picture
        // or lists the folder later and reports its own failures.
        const DWORD Attributes = GetFileAttributesW(m_Feed->c_str());
        if(Attributes == INVALID_FILE_ATTRIBUTES)
            FailFeed(Site, HresultFromLastError(), "GetFileAttributesW", L"the feed picture or folder %ls cannot be opened", m_Feed->c_str());
        Settings.Kind = (Attributes & FILE_ATTRIBUTE_DIRECTORY) ? FeedKind::Folder : FeedKind::Picture;
        Settings.Path = *m_Feed;
    }

    // What belongs to which kind.
    if(Settings.Kind != FeedKind::Folder && m_Interval)
        FailFeed(Site, E_INVALIDARG, "Settings.Kind == FeedKind::Folder", L"-FeedInterval is for a folder of pictures only");
    if(Settings.Kind != FeedKind::Pipe)
        for(const NamedOption& Option : PipeOptions)
            if(Option.Text)
                FailFeed(Site, E_INVALIDARG, "Settings.Kind == FeedKind::Pipe", L"%ls is for -Feed:- (raw frames on standard input) only", Option.Name);
    // All missing names are gathered into one line: with only -FeedSize given, it lists
    // "-FeedFormat, -FeedRate". The pipe options are dereferenced further down without another
    // test, which this check makes valid.
    if(Settings.Kind == FeedKind::Pipe && (!m_Format || !m_Size || !m_Rate))
    {
        std::wstring Missing;
        for(const NamedOption& Option : PipeOptions)
            if(!Option.Text)
                Missing += (Missing.empty() ? L"" : L", ") + std::wstring(Option.Name);
        FailFeed(Site, E_INVALIDARG, "m_Format && m_Size && m_Rate",
                 L"-Feed:- (raw frames on standard input) needs -FeedFormat, -FeedSize and -FeedRate; missing: %ls", Missing.c_str());
    }

    if(m_Interval)
    {
        const std::optional<uint64_t> Thousandths = ParseThousandths(*m_Interval);
        if(!Thousandths || *Thousandths == 0)
            FailFeed(Site, E_INVALIDARG, "ParseThousandths(*m_Interval)", L"-FeedInterval:%ls is not a number of seconds above 0 (for example 5 or 2.5)",
                     m_Interval->c_str());
        // A thousandth of a second is 10,000 units of 100 ns, so "2.5" gives 2500 * 10,000 =
        // 25,000,000. The largest value the parser accepts stays near 10^16, well within 64 bits.
        Settings.Interval = static_cast<int64_t>(*Thousandths) * 10'000;
    }
    // Only the pipe has values left to check; the three options read below may be empty for the
    // other kinds.
    if(Settings.Kind != FeedKind::Pipe)
        return Settings;

    const FormatRow* Format = nullptr;
    for(const FormatRow& Row : FormatRows)
        if(EqualsIgnoringCase(*m_Format, Row.Name))
        {
            Format = &Row;
            break;
        }
    if(!Format)
        FailFeed(Site, E_INVALIDARG, "Format", L"-FeedFormat:%ls is not one of BGRA, RGB24, NV12 and YUY2 (or bgra, rgb24, nv12 and yuyv422)", m_Format->c_str());
    Settings.Format = Format->Format;

    const std::optional<Size> FrameSize = ParseSize(*m_Size);
    if(!FrameSize)
        FailFeed(Site, E_INVALIDARG, "ParseSize(*m_Size)", L"-FeedSize:%ls is not <width>x<height> (for example 1280x720)", m_Size->c_str());
    // Must come after the format is settled, because the sizes allowed depend on it.
    if(!FeedTakesSize(Settings.Format, FrameSize->Width, FrameSize->Height))
    {
        // Adds the evenness rule to the error line only for the formats that share colour samples
        // between neighbouring pixels.
        const wchar_t* Even = Settings.Format == RawFrameFormat::Nv12 ? L", width and height even" : Settings.Format == RawFrameFormat::Yuy2 ? L", width even" : L"";
        FailFeed(Site, E_INVALIDARG, "FeedTakesSize", L"-FeedSize:%ls is out of range for %ls: 1x1 to %ux%u%ls", m_Size->c_str(), RawFrameFormatName(Settings.Format),
                 static_cast<unsigned>(Feed::MaximumWidth), static_cast<unsigned>(Feed::MaximumHeight), Even);
    }
    Settings.Width = FrameSize->Width;
    Settings.Height = FrameSize->Height;

    const std::optional<Rate> FrameRate = ParseRate(*m_Rate);
    if(!FrameRate)
        FailFeed(Site, E_INVALIDARG, "ParseRate(*m_Rate)", L"-FeedRate:%ls is not a frame rate above 0 and at most %u (for example 30, 29.97 or 30000/1001)",
                 m_Rate->c_str(), static_cast<unsigned>(FeedSettings::MaximumRate));
    Settings.RateNumerator = FrameRate->Numerator;
    Settings.RateDenominator = FrameRate->Denominator;
    return Settings;
}
