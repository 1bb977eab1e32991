/*
 * Judges the frames received from a camera that a producer feeds, and reports deviations as they
 * occur and totals at the end. A stamped frame passes through Check, which tests in turn for
 * tearing, placement, order and, in Live mode, age. Pictures without a stamp go through
 * MatchesFedPicture, which compares pixels instead. Order is judged against the previous whole
 * stamp, so frames must be handed over as they were delivered. The format has to be set before the
 * first frame, since placement, the age limit and picture scaling depend on it.
 */
#include "FeedFrameCheck.h"

#include <algorithm>
#include <cstdlib>

namespace
{
    // The camera shows a producer's frame for at most this long after it was written (the
    // producer's silence limit); two frame periods of drawing and delivery on top.
    constexpr LONGLONG SilenceLimit = 2 * 10'000'000LL;
    // The letterbox's edges as read against the computed ones: scaling blurs an edge by a pixel
    // or two, shared chroma by another.
    constexpr int EdgeTolerance = 3;
    // Deviations of one kind written out in full; the rest are counted.
    constexpr unsigned FailureLines = 20;

    // Times are in units of 100 ns, 10,000 to the millisecond.
    double Milliseconds(LONGLONG Value) { return static_cast<double>(Value) / 10000.0; }

    std::string Joined(const std::vector<uint32_t>& Values)
    {
        std::string Text;
        for(uint32_t Value : Values)
        {
            if(!Text.empty())
                Text.push_back(',');
            Text.append(std::to_string(Value));
        }
        return Text;
    }
}

// Path is written for Pictures mode only. No setting turns the check off silently; an unknown one
// is reported as a failure and then turns it off too.
FeedFrameCheck::Mode FeedFrameCheck::FromSetting(StandInReport& Report, std::wstring& Path)
{
    const std::wstring Setting = StandInSetting(L"VELMORA_STANDIN_FEED");
    if(Setting.empty())
        return Mode::Off;
    // The prefix is nine characters long. A bare "pictures:" without a path falls through to the
    // failure below.
    if(_wcsnicmp(Setting.c_str(), L"pictures:", 9) == 0 && Setting.size() > 9)
    {
        Path = Setting.substr(9);
        return Mode::Pictures;
    }
    if(_wcsicmp(Setting.c_str(), L"live") == 0)
        return Mode::Live;
    if(_wcsicmp(Setting.c_str(), L"stills") == 0)
        return Mode::Stills;
    if(_wcsicmp(Setting.c_str(), L"any") == 0)
        return Mode::Any;
    Report.Failure(StandInFormat("VELMORA_STANDIN_FEED \"%s\" is not live, stills, any or pictures:<path>", StandInUtf8(Setting.c_str()).c_str()));
    return Mode::Off;
}

void FeedFrameCheck::SetFormat(uint32_t Width, uint32_t Height, uint32_t RateNumerator, uint32_t RateDenominator) noexcept
{
    m_Width = Width;
    m_Height = Height;
    // The frame period in 100 ns units: 30/1 gives 333,333. A zero numerator gives 0 instead of a
    // division by zero, and the age test then has no allowance for drawing.
    m_Period = RateNumerator ? 10'000'000LL * RateDenominator / RateNumerator : 0;
}

void FeedFrameCheck::Failure(unsigned Frame, const std::string& Text)
{
    // One counter serves deviations of every kind. After the first 20 the text is constant,
    // without frame number or detail.
    if(m_Failures++ < FailureLines)
        m_Report->Failure(StandInFormat("frame %u: %s", Frame, Text.c_str()));
    else
        m_Report->Failure("feed deviation (more of them)");
}

// Tells whether the frame carried a stamp at all, not whether it was right: a torn or late frame
// also returns true.
bool FeedFrameCheck::Check(unsigned Frame, LONGLONG SampleTime, const FeedStamp::Reading& Reading)
{
    ++m_Samples;
    const bool Stamped = Reading.Top || Reading.Bottom;
    if(!Stamped)
    {
        ++m_Unstamped;
        // A loss is the step from stamped to unstamped, not each unstamped frame: stamped,
        // unstamped, unstamped, stamped, unstamped counts two.
        if(m_LastStamped)
            ++m_Losses;
        m_LastStamped = false;
        return false;
    }
    if(!Reading.Top || !Reading.Bottom || !(*Reading.Top == *Reading.Bottom))
    {
        ++m_Torn;
        Failure(Frame, Reading.Top && Reading.Bottom ? StandInFormat("torn: the top band says frame %u of run %u, the bottom band frame %u of run %u",
                                                                      Reading.Top->Number, Reading.Top->Run, Reading.Bottom->Number, Reading.Bottom->Run)
                                                     : std::string("torn: only one band carries a stamp"));
        // A torn frame still counts as stamped for the loss test, but m_Last stays as it was, so
        // the next whole frame is compared with the last whole one.
        m_LastStamped = true;
        return true;
    }
    const FeedStamp::Code& Code = *Reading.Top;
    ++m_Stamped;
    if(m_FirstStamped < 0)
        m_FirstStamped = static_cast<int>(Frame);
    m_LastStampedFrame = static_cast<int>(Frame);
    m_LastStamped = true;

    // Where a frame of the stamped size lies: the largest rectangle of its aspect ratio that fits,
    // centred, black around it.
    if(Code.Width && Code.Height && m_Width && m_Height)
    {
        int Left = 0, Top = 0, Right = static_cast<int>(m_Width), Bottom = static_cast<int>(m_Height);
        // The same rounding as Letterboxed in FedPictures.cpp. Right and Bottom lie one past the
        // last pixel, as the full frame's width and height do.
        if(static_cast<uint64_t>(Code.Width) * m_Height >= static_cast<uint64_t>(Code.Height) * m_Width)
        {
            const int Rows = static_cast<int>((static_cast<uint64_t>(Code.Height) * m_Width * 2 + Code.Width) / (2 * Code.Width));
            Top = (static_cast<int>(m_Height) - Rows) / 2;
            Bottom = Top + Rows;
        }
        else
        {
            // A 640x480 frame in a 1280x720 picture gives (640 * 720 * 2 + 480) / 960 = 960
            // columns, so it is expected from 160 to 1120.
            const int Columns = static_cast<int>((static_cast<uint64_t>(Code.Width) * m_Height * 2 + Code.Height) / (2 * Code.Height));
            Left = (static_cast<int>(m_Width) - Columns) / 2;
            Right = Left + Columns;
        }
        // With a tolerance of 3, a left edge expected at 160 may be read at 163 but not at 164.
        if(std::abs(static_cast<int>(Reading.Left) - Left) > EdgeTolerance || std::abs(static_cast<int>(Reading.Right) - Right) > EdgeTolerance ||
           std::abs(static_cast<int>(Reading.TopRow) - Top) > EdgeTolerance || std::abs(static_cast<int>(Reading.BottomRow) - Bottom) > EdgeTolerance)
        {
            ++m_Misplaced;
            Failure(Frame, StandInFormat("a %ux%u frame shown at %u,%u-%u,%u, expected %d,%d-%d,%d", Code.Width, Code.Height, Reading.Left, Reading.TopRow,
                                         Reading.Right, Reading.BottomRow, Left, Top, Right, Bottom));
        }
    }

    // The list stops at 16 sizes, which bounds the report line; later sizes are still checked for
    // placement.
    if(std::find(m_Sizes.begin(), m_Sizes.end(), std::make_pair(Code.Width, Code.Height)) == m_Sizes.end() && m_Sizes.size() < 16)
        m_Sizes.emplace_back(Code.Width, Code.Height);
    // Fresh marks a picture that counts as new rather than repeated or out of order. It decides
    // what enters the distinct count, the stills sequence and the latency figures.
    bool Fresh = false;
    // Runs are kept in order of first appearance, and only the newest may go on. Runs 5, 7, then 5
    // again report the last as reordered. The next frame of run 7 then follows one of run 5, so
    // its number is not compared and it counts as fresh.
    if(std::find(m_Runs.begin(), m_Runs.end(), Code.Run) == m_Runs.end())
    {
        m_Runs.push_back(Code.Run);
        Fresh = true;
    }
    else if(Code.Run != m_Runs.back())
    {
        ++m_Reordered;
        Failure(Frame, StandInFormat("a frame of producer run %u after run %u's", Code.Run, m_Runs.back()));
    }
    else if(m_HaveLast && m_Last.Run == Code.Run)
    {
        if(Code.Number == m_Last.Number)
            ++m_Repeated;
        else if(m_Mode == Mode::Stills)
            Fresh = true;  // a folder loops: its pictures come back
        else if(Code.Number < m_Last.Number)
        {
            ++m_Reordered;
            Failure(Frame, StandInFormat("frame %u of run %u after its frame %u", Code.Number, Code.Run, m_Last.Number));
        }
        else
        {
            // Numbers 10 and then 14 mean 14 - 10 - 1 = 3 frames that were not seen. The branches
            // above leave only larger numbers here, so the unsigned subtraction cannot wrap.
            m_Skipped += Code.Number - m_Last.Number - 1;
            Fresh = true;
        }
    }
    else
        Fresh = true;
    if(Fresh)
    {
        ++m_Distinct;
        // Holds the first 64 changes of picture; a picture that stays on screen is entered once,
        // one that returns later again.
        if(m_Mode == Mode::Stills && m_Sequence.size() < 64)
            m_Sequence.push_back(Code.Number);
    }

    // Subtracting in 32 bits and reading the result as signed survives a wrap of the low half: a
    // sample time ending in 0x00000010 and a stamp of 0xFFFFFFF0 give an age of 32 units.
    if(m_Mode == Mode::Live)
    {
        // The stamp holds the time's low 32 bits: the difference is exact within +-214 s.
        const LONGLONG Age = static_cast<int32_t>(static_cast<uint32_t>(SampleTime) - Code.Time);
        if(Age < 0)
        {
            ++m_Future;
            Failure(Frame, StandInFormat("frame %u was written %.3f ms after the sample's time", Code.Number, Milliseconds(-Age)));
        }
        else if(Age > SilenceLimit + 2 * m_Period)
        {
            // At 30 frames per second the limit is 20,000,000 + 2 * 333,333 units, about 2066.7
            // ms.
            ++m_Stale;
            Failure(Frame, StandInFormat("stale: frame %u, written %.1f ms before the sample's time, past the camera's 2 s limit", Code.Number,
                                         Milliseconds(Age)));
        }
        else if(Fresh)
            m_Latency.push_back(Age);
    }
    // Taken from a reordered frame as well: after 10, 8, 9 only the 8 is reported, and the 9
    // counts as fresh.
    m_Last = Code;
    m_HaveLast = true;
    return true;
}

// False means either no match or a mode other than Pictures; only in Pictures mode is the frame
// counted as compared.
bool FeedFrameCheck::MatchesFedPicture(unsigned Frame, const FramePixels& Pixels)
{
    if(m_Mode != Mode::Pictures)
        return false;
    if(!m_PicturesLoaded)
    {
        // Set before loading, so a failed load is reported once and not tried again for each
        // frame. Later frames then meet an empty list and do not match.
        m_PicturesLoaded = true;
        if(const std::string Problem = m_Pictures.Load(m_PicturePath, m_Width, m_Height); !Problem.empty())
            m_Report->Failure(Problem);
        // One counter for each loaded picture, so an index from Compare fits.
        m_PictureShows.assign(m_Pictures.Count(), 0);
    }
    ++m_Compared;
    const FedPictures::Match Match = m_Pictures.Compare(Pixels);
    if(Match.Picture < 0)
        return false;
    ++m_Matched;
    m_MatchDifference += Match.Difference;
    ++m_PictureShows[static_cast<size_t>(Match.Picture)];
    (void)Frame;
    return true;
}

void FeedFrameCheck::Summarize()
{
    // Indexed by the mode's numeric value, so the names must stand in the order of Mode's values.
    const char* Names[] = { "off", "live", "stills", "any", "pictures" };
    m_Report->Set("feed_check", Names[static_cast<int>(m_Mode)]);
    m_Report->Set("feed_samples", std::to_string(m_Samples));
    m_Report->Set("feed_stamped", std::to_string(m_Stamped));
    m_Report->Set("feed_unstamped", std::to_string(m_Unstamped));
    m_Report->Set("feed_distinct", std::to_string(m_Distinct));
    m_Report->Set("feed_repeated", std::to_string(m_Repeated));
    m_Report->Set("feed_skipped", std::to_string(m_Skipped));
    m_Report->Set("feed_torn", std::to_string(m_Torn));
    m_Report->Set("feed_misplaced", std::to_string(m_Misplaced));
    m_Report->Set("feed_reordered", std::to_string(m_Reordered));
    m_Report->Set("feed_stale", std::to_string(m_Stale));
    m_Report->Set("feed_future", std::to_string(m_Future));
    m_Report->Set("feed_losses", std::to_string(m_Losses));
    m_Report->Set("feed_first_stamped", std::to_string(m_FirstStamped));
    m_Report->Set("feed_last_stamped", std::to_string(m_LastStampedFrame));
    m_Report->Set("feed_runs", Joined(m_Runs));
    std::string Sizes;
    for(const auto& [Width, Height] : m_Sizes)
    {
        if(!Sizes.empty())
            Sizes.push_back(',');
        Sizes.append(std::to_string(Width)).append("x").append(std::to_string(Height));
    }
    m_Report->Set("feed_sizes", Sizes);
    if(m_Mode == Mode::Stills)
        m_Report->Set("feed_sequence", Joined(m_Sequence));
    if(m_Mode == Mode::Pictures)
    {
        m_Report->Set("feed_pictures", std::to_string(m_Pictures.Count()));
        m_Report->Set("feed_compared", std::to_string(m_Compared));
        m_Report->Set("feed_matched", std::to_string(m_Matched));
        // Left out when nothing matched, as the mean would divide by zero.
        if(m_Matched)
            m_Report->Set("feed_match_difference", StandInFormat("%.1f", m_MatchDifference / m_Matched));
        // Counts the pictures that matched at least once: shows of 3, 0 and 1 give 2.
        unsigned Shown = 0;
        for(unsigned Count : m_PictureShows)
            Shown += Count ? 1 : 0;
        m_Report->Set("feed_pictures_shown", std::to_string(Shown));
    }
    // Filled in Live mode only, from fresh frames that were neither early nor stale. A repeat
    // would add its time on screen to the delay.
    if(!m_Latency.empty())
    {
        std::vector<LONGLONG> Sorted = m_Latency;
        std::sort(Sorted.begin(), Sorted.end());
        // For an even count the median is the upper of the two middle values. The 99th percentile
        // of 200 frames is entry 198, the second largest; with 100 frames or fewer it equals the
        // worst.
        const size_t Count = Sorted.size();
        m_Report->Set("feed_latency_frames", std::to_string(Count));
        m_Report->Set("feed_latency_median_ms", StandInFormat("%.1f", Milliseconds(Sorted[Count / 2])));
        m_Report->Set("feed_latency_p99_ms", StandInFormat("%.1f", Milliseconds(Sorted[std::min(Count - 1, Count * 99 / 100)])));
        m_Report->Set("feed_latency_worst_ms", StandInFormat("%.1f", Milliseconds(Sorted.back())));
        m_Report->Set("feed_frame_period_ms", StandInFormat("%.1f", Milliseconds(m_Period)));
    }
}
