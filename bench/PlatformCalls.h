#pragma once

// What the platform keeps per call for the calls the frame path makes beyond drawing: each call
// is repeated on its own, every one completed before the next, and the process's commit charge
// compared before and after. Beside these, the cost run's growth per frame can be attributed.

#include <cstdint>
#include <string>
#include <vector>

namespace PlatformCalls
{
    struct Figure
    {
        std::string Key;   // JSON key
        std::string What;  // the call, as the table shows it
        double BytesPerCall = 0;
    };

    // Runs each call Count times after a warm-up; throws on a failure of the platform.
    std::vector<Figure> Measure(uint32_t Count);
}
