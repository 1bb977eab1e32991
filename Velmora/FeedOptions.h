#pragma once

// The options that feed the camera: "-Feed:<picture|folder|->" and, for a folder, its interval,
// for standard input the frames' format, size and rate. Taken while the command line is read,
// then checked together before any camera exists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where the frames come from.
enum class FeedKind
{
    None,     // no "-Feed": the camera shows its own pattern
    Picture,  // one picture file, shown until the host stops
    Folder,   // a folder's pictures in name order, one every interval, looping
    Pipe,     // raw frames on standard input ("-Feed:-")
};

// The layouts raw frames on standard input may have. Each also has the name that tools writing
// raw video give it ("bgra", "rgb24", "nv12", "yuyv422"); RGB24 is converted to BGRA on reading.
enum class RawFrameFormat
{
    Bgra,   // 4 bytes a pixel: blue, green, red, alpha
    Rgb24,  // 3 bytes a pixel: red, green, blue
    Nv12,   // the Y plane, then the interleaved UV plane at half height
    Yuy2,   // Y0 U Y1 V for each pair of pixels
};

// What the checked options settle. Only the fields of the settled kind mean anything.
struct FeedSettings
{
    FeedKind Kind = FeedKind::None;
    std::wstring Path;  // Picture and Folder: the path as given
    // Folder: how long each picture is shown, in 100-ns units.
    int64_t Interval = DefaultIntervalSeconds * 10'000'000ll;
    // Pipe: the frames' layout and size and their rate (frames per second as a ratio).
    RawFrameFormat Format = RawFrameFormat::Bgra;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t RateNumerator = 0;
    uint32_t RateDenominator = 1;

    static constexpr int64_t DefaultIntervalSeconds = 5;
    // The highest frame rate taken from "-FeedRate": far above any rate the camera serves, and
    // low enough that a frame period is never less than 10,000 units of 100 ns.
    static constexpr uint32_t MaximumRate = 1000;
};

class FeedOptions
{
public:
    // Takes the value of a feed option: "Feed", "FeedInterval", "FeedFormat", "FeedSize" or
    // "FeedRate" (compared without case); the last one given wins. False for any other name.
    bool Take(std::wstring_view Name, std::wstring_view Value);

    // Checks what was taken and settles the kind and the values: a path that names a folder is
    // a folder, "-" is standard input, anything else a picture. The first fault found (an option
    // without "-Feed", a path that cannot be found, an option that does not belong to the kind,
    // one that standard input needs and lacks, a value that is not a valid format, size, rate or
    // interval, a size the format does not allow) is written as one error line
    // ("Error, ...: 0x%08X") and thrown with its HRESULT. Without any feed option the kind is None.
    FeedSettings Validate() const;

private:
    std::optional<std::wstring> m_Feed;
    std::optional<std::wstring> m_Interval;
    std::optional<std::wstring> m_Format;
    std::optional<std::wstring> m_Size;
    std::optional<std::wstring> m_Rate;
};

// The name of a raw format as the syntax text and the error lines give it ("BGRA").
const wchar_t* RawFrameFormatName(RawFrameFormat Format) noexcept;
