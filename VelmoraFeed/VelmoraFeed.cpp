// The exports of VelmoraFeed.dll: the C API of VelmoraFeed.h over FeedProducer. Nothing thrown
// crosses them; every failure is an HRESULT.

#include "VelmoraFeed.h"

#include "Common/Error.h"
#include "Feed/CameraRecord.h"
#include "Feed/FeedLayout.h"
#include "FeedProducer.h"
#include "TimeOut.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>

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
    // The open functions' arguments: the handle cleared first, then Text taken as a C string of
    // 1 to Limit characters (not counting the terminator). E_POINTER for a null pointer,
    // E_INVALIDARG for a string empty or longer.
    HRESULT CheckOpenArguments(const wchar_t* Text, size_t Limit, VelmoraFeed** Feed, std::wstring_view& Checked) noexcept
    {
        if(!Feed)
            return E_POINTER;
        *Feed = nullptr;
        if(!Text)
            return E_POINTER;
        size_t Length = 0;
        while(Text[Length] != L'\0')
            if(++Length > Limit)
                return E_INVALIDARG;
        if(Length == 0)
            return E_INVALIDARG;
        Checked = { Text, Length };
        return S_OK;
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
    // Names are hashed whatever their length; a bound keeps a string without its end from being walked for ever.
    std::wstring_view Name;
    if(const HRESULT Checked = CheckOpenArguments(CameraName, 32767, Feed, Name); FAILED(Checked))
        return Checked;
    const TimeOut Time(TimeoutMilliseconds);
    try
    {
        std::wstring Link;
        HRESULT Result = Feed::ReadCameraRecord(Name, Link);
        // The host publishes the record once the platform has given the camera its link.
        while(Result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && Time.Remaining() != 0)
        {
            Sleep(20);
            Result = Feed::ReadCameraRecord(Name, Link);
        }
        if(Result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
            return VELMORA_FEED_E_NO_CAMERA;
        if(Result == HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
            return VELMORA_FEED_E_VERSION;
        if(FAILED(Result))
            return Result;
        return OpenLink(Link, Time.Remaining(), Feed);
    }
    COM_CATCH_RETURN()
}

HRESULT WINAPI VelmoraFeedOpenLink(const wchar_t* SymbolicLink, uint32_t TimeoutMilliseconds, VelmoraFeed** Feed)
{
    std::wstring_view Link;
    if(const HRESULT Checked = CheckOpenArguments(SymbolicLink, Feed::MaximumLinkLength, Feed, Link); FAILED(Checked))
        return Checked;
    return OpenLink(Link, TimeoutMilliseconds, Feed);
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
