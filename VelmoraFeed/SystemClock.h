#pragma once

// The feed's clock in the producer library: MFGetSystemTime, which the media source reads in the
// frame server's process. VelmoraFeed.dll is loaded from a producer's own folder, where the
// loader would also look first for the DLLs it imports; mfplat.dll is not one of the system's
// known DLLs, so a copy planted beside the producer would run in it. The library therefore
// imports no Media Foundation library: it loads mfplat.dll from the system folder by itself, once,
// and keeps it loaded.

#include <windows.h>

#include <cstdint>

namespace SystemClock
{
    // Loads mfplat.dll from the system folder and looks MFGetSystemTime up, once per process:
    // S_OK, or the failure (the same on every later call).
    HRESULT Resolve() noexcept;
    // MFGetSystemTime, in 100-ns units; 0 until Resolve has succeeded.
    int64_t Now() noexcept;
}
