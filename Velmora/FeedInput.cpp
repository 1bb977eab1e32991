/*
 * Builds the input that the checked settings name and turns each failure on the way into one error
 * line. The helpers and constructors called here report by throwing HresultError; each call has
 * its own try block, so the line can say which step failed while the original HRESULT is kept.
 * FailFeed never returns, so no case runs on into the next one.
 */
#include "FeedInput.h"

#include "Common/Error.h"
#include "Common/Handles.h"
#include "FeedError.h"
#include "FolderInput.h"
#include "PictureInput.h"
#include "PipeInput.h"

#include <utility>

namespace
{
    PictureDecoder MakeDecoder()
    {
        // Named after the caller, so a decoder failure is traced under Open and not under this
        // helper.
        TRACE_SITE("FeedInput::Open");
        try
        {
            return PictureDecoder();
        }
        catch(const HresultError& Error)
        {
            FailFeed(Site, Error.code(), "PictureDecoder", L"the Windows Imaging Component, which decodes the feed's pictures, cannot be started");
        }
    }
}

std::unique_ptr<FeedInput> FeedInput::Open(const FeedSettings& Settings, HANDLE StandardInput)
{
    TRACE_SITE("FeedInput::Open");
    switch(Settings.Kind)
    {
    case FeedKind::None:
        break;
    case FeedKind::Picture:
    {
        const PictureDecoder Decoder = MakeDecoder();
        // A file the system does not give is told apart from one that holds no picture.
        const UniqueFileHandle File(CreateFileW(Settings.Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The handle only proves that the file can be opened, since Decode is given the path. All
        // three share modes are allowed, so another program that has the file open for writing
        // does not make this check fail by itself.
        if(!File)
            FailFeed(Site, HresultFromLastError(), "CreateFileW", L"the feed picture %ls cannot be read", Settings.Path.c_str());
        try
        {
            return std::make_unique<PictureInput>(Decoder.Decode(Settings.Path));
        }
        catch(const HresultError& Error)
        {
            FailFeed(Site, Error.code(), "Decode", L"the feed picture %ls cannot be decoded", Settings.Path.c_str());
        }
    }
    case FeedKind::Folder:
    {
        // Not const, unlike the picture case, because the decoder is moved into the FolderInput,
        // which decodes further pictures later.
        PictureDecoder Decoder = MakeDecoder();
        std::vector<std::wstring> Paths;
        try
        {
            Paths = FolderInput::ListPictures(Settings.Path);
        }
        catch(const HresultError& Error)
        {
            FailFeed(Site, Error.code(), "ListPictures", L"the feed folder %ls cannot be listed", Settings.Path.c_str());
        }
        // Checked before the constructor runs, which would otherwise report an empty list as
        // pictures that cannot be decoded.
        if(Paths.empty())
            FailFeed(Site, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "!Paths.empty()", L"the feed folder %ls holds no picture (.png, .jpg, .jpeg, .bmp or .gif)",
                     Settings.Path.c_str());
        try
        {
            return std::make_unique<FolderInput>(std::move(Decoder), std::move(Paths), Settings.Interval);
        }
        catch(const HresultError& Error)
        {
            FailFeed(Site, Error.code(), "FolderInput", L"no picture of the feed folder %ls can be decoded", Settings.Path.c_str());
        }
    }
    case FeedKind::Pipe:
    {
        // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE
        // when it fails, so both are refused.
        if(!StandardInput || StandardInput == INVALID_HANDLE_VALUE)
            FailFeed(Site, HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), "StandardInput", L"-Feed:- reads raw frames from standard input, and the program has none");
        // Typed lines are no frames; the frames come through a pipe or from a file.
        DWORD Mode = 0;
        if(GetConsoleMode(StandardInput, &Mode))
            FailFeed(Site, E_INVALIDARG, "!GetConsoleMode(StandardInput)",
                     L"-Feed:- reads raw frames from standard input, which is the console here: pipe the frames in or redirect a file");
        try
        {
            return std::make_unique<PipeInput>(StandardInput, Settings.Format, Settings.Width, Settings.Height, Settings.RateNumerator, Settings.RateDenominator);
        }
        catch(const HresultError& Error)
        {
            FailFeed(Site, Error.code(), "PipeInput", L"standard input cannot be read for the feed");
        }
    }
    }
    // Reached for FeedKind::None, as the other cases return an input or throw.
    return nullptr;
}
