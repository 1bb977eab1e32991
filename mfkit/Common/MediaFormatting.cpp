#include "Common/Formatting.h"

#include "Common/Trace.h"

#include <iterator>

std::string MediaTimeText(int64_t Value)
{
    constexpr uint64_t UnitsPerSecond = 10'000'000;
    const bool Negative = Value < 0;
    // Unsigned negation also takes the most negative time to 2^63.
    const uint64_t Magnitude = Negative ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);

    // The seven fraction digits as milliseconds, a blank, then the remaining 100 ns units.
    const auto Fraction = static_cast<unsigned>(Magnitude % UnitsPerSecond);
    const uint64_t Seconds = Magnitude / UnitsPerSecond;
    char Text[64];
    const size_t Length = FormatTruncated(Text, std::size(Text), "%hs%02d:%02d:%02d.%03u %04u", Negative ? "-" : "", static_cast<int>(Seconds / 3600),
                                          static_cast<int>((Seconds / 60) % 60), static_cast<int>(Seconds % 60), Fraction / 10000, Fraction % 10000);
    return std::string(Text, Length);
}
