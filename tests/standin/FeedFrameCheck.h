#pragma once

// The stand-in's check of the frames a producer fed the camera (VELMORA_STANDIN_FEED): every
// sample's picture is read for the test producer's stamp (FeedStamp.h), after the camera's
// scaling and conversion, and judged against what the feed promises:
//   - the two bands agree (a frame shown is never put together from two frames: torn);
//   - the picture lies where the letterbox puts a frame of the stamped size;
//   - within one producer's run, frame numbers never go back (reordered), and no frame of a run
//     comes after a later run's (a producer taken over is never shown again);
//   - live stamps (the time written is the producer's clock reading): the frame is never newer
//     than the sample's time, and never older than the camera's silence limit (2 s) and two frame
//     periods (stale); each frame's first showing gives the producer-to-sample latency.
// Samples without a stamp are the camera's own pattern (or a producer's unstamped frames): they
// are counted, and the stand-in judges them as pattern pictures unless the mode is "any".
//
// Modes: "live" (stamps with live times), "stills" (stamped pictures, no times: the host's
// picture and folder inputs), "pictures:<file or folder>" (a user's own pictures, unstamped:
// every PictureCheckPeriod-th sample compared with them, FedPictures.h; one that matches none is
// judged as the pattern), "any" (frames of any producer, stamps only counted and checked where
// found).

#include "FedPictures.h"
#include "FeedStamp.h"
#include "StandInReport.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FeedFrameCheck
{
public:
    enum class Mode
    {
        Off,
        Live,
        Stills,
        Any,
        Pictures,
    };
    // From VELMORA_STANDIN_FEED (Path: the pictures'); an unknown value is a failure in the
    // report and Off.
    static Mode FromSetting(StandInReport& Report, std::wstring& Path);

    FeedFrameCheck(std::shared_ptr<StandInReport> Report, Mode Kind, std::wstring PicturePath = {})
        : m_Report(std::move(Report)), m_Mode(Kind), m_PicturePath(std::move(PicturePath))
    {
    }

    // Pictures mode: whether Frame shows one of the fed pictures (loaded at the first call; COM
    // initialised on the calling thread).
    bool MatchesFedPicture(unsigned Frame, const FramePixels& Pixels);

    // The stream's frame size and rate, before the first sample.
    void SetFormat(uint32_t Width, uint32_t Height, uint32_t RateNumerator, uint32_t RateDenominator) noexcept;

    // One sample's reading; true when it carried a stamp.
    bool Check(unsigned Frame, LONGLONG SampleTime, const FeedStamp::Reading& Reading);

    // Writes the summary keys (feed_*).
    void Summarize();

    Mode Kind() const noexcept { return m_Mode; }
    // Whether unstamped samples are judged as the camera's pattern.
    bool JudgesPattern() const noexcept { return m_Mode != Mode::Any; }

private:
    void Failure(unsigned Frame, const std::string& Text);

    const std::shared_ptr<StandInReport> m_Report;
    const Mode m_Mode;
    const std::wstring m_PicturePath;
    FedPictures m_Pictures;
    bool m_PicturesLoaded = false;
    unsigned m_Compared = 0;
    unsigned m_Matched = 0;
    double m_MatchDifference = 0.0;      // summed over the matches
    std::vector<unsigned> m_PictureShows;  // matches per fed picture
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    LONGLONG m_Period = 0;

    unsigned m_Samples = 0;
    unsigned m_Stamped = 0;
    unsigned m_Unstamped = 0;
    unsigned m_Torn = 0;
    unsigned m_Misplaced = 0;
    unsigned m_Repeated = 0;
    unsigned m_Reordered = 0;
    unsigned m_Stale = 0;
    unsigned m_Future = 0;
    unsigned m_Distinct = 0;
    uint64_t m_Skipped = 0;
    unsigned m_Losses = 0;      // a stamped sample followed by an unstamped one
    unsigned m_Failures = 0;    // deviations written as failure lines (at most a few of each)
    bool m_LastStamped = false;
    bool m_HaveLast = false;
    FeedStamp::Code m_Last;
    std::vector<uint32_t> m_Runs;       // in the order they appeared
    std::vector<std::pair<uint32_t, uint32_t>> m_Sizes;  // the stamped frame sizes, in the order they appeared
    std::vector<uint32_t> m_Sequence;   // stills: the numbers as they changed
    std::vector<LONGLONG> m_Latency;    // live: each frame's first showing
    int m_FirstStamped = -1;
    int m_LastStampedFrame = -1;
};
