// The exports of VelmoraFeed.dll: the C API of VelmoraFeed.h over FeedProducer. Nothing thrown
// crosses them; every failure is an HRESULT.

#include "VelmoraFeed.h"

#include "Common/Error.h"
#include "Feed/CameraRecord.h"
#include "Feed/FeedLayout.h"
#include "FeedProducer.h"

#include <memory>
#include <new>
#include <string>

static_assert(VELMORA_FEED_FORMAT_BGRA == static_cast<uint32_t>(Feed::PixelFormat::Bgra));
static_assert(VELMORA_FEED_FORMAT_NV12 == static_cast<uint32_t>(Feed::PixelFormat::Nv12));
static_assert(VELMORA_FEED_FORMAT_YUY2 == static_cast<uint32_t>(Feed::PixelFormat::Yuy2));
static_assert(VELMORA_FEED_MAXIMUM_WIDTH == Feed::MaximumWidth && VELMORA_FEED_MAXIMUM_HEIGHT == Feed::MaximumHeight);
static_assert(VELMORA_FEED_E_ACCESS_DENIED == E_ACCESSDENIED);

// The handle of the C API.
struct VelmoraFeed final : FeedProducer
{
};

namespace
{
    // A C string of at most Limit characters (not counting the terminator), or E_INVALIDARG.
    HRESULT BoundedLength(const wchar_t* Text, size_t Limit, size_t& Length) noexcept
    {
        Length = 0;
        while(Text[Length] != L'\0')
            if(++Length > Limit)
                return E_INVALIDARG;
        return Length == 0 ? E_INVALIDARG : S_OK;
    }

    HRESULT OpenLink(std::wstring_view Link, uint32_t TimeoutMilliseconds, VelmoraFeed** Feed) noexcept
    {
        std::unique_ptr<VelmoraFeed> Made(new(std::nothrow) VelmoraFeed);
        if(!Made)
            return E_OUTOFMEMORY;
        const HRESULT Result = Made->Open(Link, TimeoutMilliseconds);
        if(FAILED(Result))
            return Result;
        *Feed = Made.release();
        return S_OK;
    }
}

HRESULT WINAPI VelmoraFeedOpen(const wchar_t* CameraName, uint32_t TimeoutMilliseconds, VelmoraFeed** Feed)
{
    if(!Feed)
        return E_POINTER;
    *Feed = nullptr;
    if(!CameraName)
        return E_POINTER;
    // Names are hashed whatever their length; a bound keeps a string without its end from being walked for ever.
    size_t Length = 0;
    if(FAILED(BoundedLength(CameraName, 32767, Length)))
        return E_INVALIDARG;
    const ULONGLONG Start = GetTickCount64();
    try
    {
        std::wstring Link;
        HRESULT Result = Feed::ReadCameraRecord({ CameraName, Length }, Link);
        // The host publishes the record once the platform has given the camera its link.
        while(Result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
              && (TimeoutMilliseconds == VELMORA_FEED_INFINITE || GetTickCount64() - Start < TimeoutMilliseconds))
        {
            Sleep(20);
            Result = Feed::ReadCameraRecord({ CameraName, Length }, Link);
        }
        if(Result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return VELMORA_FEED_E_NO_CAMERA;
        if(Result == HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
            return VELMORA_FEED_E_VERSION;
        if(FAILED(Result))
            return Result;
        uint32_t Left = 0;
        if(TimeoutMilliseconds == VELMORA_FEED_INFINITE)
            Left = VELMORA_FEED_INFINITE;
        else if(const ULONGLONG Spent = GetTickCount64() - Start; Spent < TimeoutMilliseconds)
            Left = static_cast<uint32_t>(TimeoutMilliseconds - Spent);
        return OpenLink(Link, Left, Feed);
    }
    COM_CATCH_RETURN()
}

HRESULT WINAPI VelmoraFeedOpenLink(const wchar_t* SymbolicLink, uint32_t TimeoutMilliseconds, VelmoraFeed** Feed)
{
    if(!Feed)
        return E_POINTER;
    *Feed = nullptr;
    if(!SymbolicLink)
        return E_POINTER;
    size_t Length = 0;
    if(FAILED(BoundedLength(SymbolicLink, Feed::MaximumLinkLength, Length)))
        return E_INVALIDARG;
    return OpenLink({ SymbolicLink, Length }, TimeoutMilliseconds, Feed);
}

HRESULT WINAPI VelmoraFeedGetCameraFormat(VelmoraFeed* Feed, VelmoraFeedCameraFormat* Format)
{
    if(!Feed || !Format)
        return E_POINTER;
    Feed->ReadCameraFormat(*Format);
    return S_OK;
}

HRESULT WINAPI VelmoraFeedWriteFrame(VelmoraFeed* Feed, const VelmoraFeedFrame* Frame)
{
    if(!Feed || !Frame)
        return E_POINTER;
    return Feed->WriteFrame(*Frame);
}

HRESULT WINAPI VelmoraFeedGetStatus(VelmoraFeed* Feed, VelmoraFeedStatus* Status)
{
    if(!Feed || !Status)
        return E_POINTER;
    Feed->ReadStatus(*Status);
    return S_OK;
}

HRESULT WINAPI VelmoraFeedWaitTaken(VelmoraFeed* Feed, uint32_t TimeoutMilliseconds)
{
    if(!Feed)
        return E_POINTER;
    return Feed->WaitTaken(TimeoutMilliseconds);
}

HRESULT WINAPI VelmoraFeedClose(VelmoraFeed* Feed)
{
    delete Feed;
    return S_OK;
}
