#pragma once

// The producer library VelmoraFeed.dll as the host uses it for "-Feed": loaded at run time, only
// when a feed is asked for, by its full path beside Velmora.exe, its own dependencies from the
// system folder only (the host restricts the DLL search to it), so no DLL planted beside the
// program is ever loaded through it. Its functions are looked up by name; the library stays
// loaded until the object goes.

#include "Common/Handles.h"
#include "VelmoraFeed.h"

#include <windows.h>

#include <string>

class FeedLibrary
{
public:
    // Loads the library and resolves every function the host calls. A failure is written as one
    // error line and thrown with its HRESULT.
    FeedLibrary();
    FeedLibrary(const FeedLibrary&) = delete;
    FeedLibrary& operator=(const FeedLibrary&) = delete;

    // The path the library is loaded from: VelmoraFeed.dll in the folder of the running program.
    static std::wstring LibraryPath();

    decltype(&VelmoraFeedOpen) Open = nullptr;
    decltype(&VelmoraFeedGetCameraFormat) GetCameraFormat = nullptr;
    decltype(&VelmoraFeedWriteFrame) WriteFrame = nullptr;
    decltype(&VelmoraFeedGetStatus) GetStatus = nullptr;
    decltype(&VelmoraFeedClose) Close = nullptr;

private:
    UniqueModule m_Module;
};
