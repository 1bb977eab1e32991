#pragma once

// Decides what every new media source looks like: format, device attributes, sensor profiles
// and the live time origin.

#include <windows.h>

struct MediaSourceFactory
{
    // The instance creator of the class factory: a configured source as the requested interface.
    static HRESULT CreateInstance(REFIID InterfaceIdentifier, void** Object) noexcept;
};
