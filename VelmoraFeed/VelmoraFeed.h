/*
 * VelmoraFeed.h: put your own frames in the Velmora camera.
 *
 * A producer opens the feed of a camera that Velmora.exe publishes (by the camera's friendly
 * name, or by its symbolic link), reads the format the camera serves, and writes frames. The
 * camera shows the newest complete frame, scaled to the format the application chose with the
 * aspect ratio kept; without frames for more than 2 seconds it shows its test pattern with the
 * caption "No signal". One producer writes to a camera at a time.
 *
 * Every function returns an HRESULT and may be called from any thread; calls on one feed are
 * serialised inside the library. VelmoraFeedClose is the last call on a feed: no other call on
 * it may run then or later.
 *
 * Plain C; VelmoraFeed.hpp adds a scoped owner for C++. Link the import library
 * (libVelmoraFeed.dll.a with MinGW-w64, or one made from VelmoraFeed.def: "lib /def:VelmoraFeed.def
 * /machine:x64" with Visual Studio) and put VelmoraFeed.dll beside the program. 64-bit only.
 */
#ifndef VELMORA_FEED_H
#define VELMORA_FEED_H

#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's own results, besides S_OK, E_INVALIDARG, E_POINTER and E_OUTOFMEMORY. */

/* No camera of that name is published by Velmora.exe in this session (within the time-out). */
#define VELMORA_FEED_E_NO_CAMERA ((HRESULT)0x80040201L)
/* The camera exists but no application has opened it yet (within the time-out): the camera's
   media source makes the feed when it first starts. */
#define VELMORA_FEED_E_NOT_OPENED ((HRESULT)0x80040202L)
/* The camera's feed exists but does not admit this user yet (within the time-out): Velmora.exe
   tells the media source whose producers may write once an application has opened the camera.
   The same value as E_ACCESSDENIED. */
#define VELMORA_FEED_E_ACCESS_DENIED ((HRESULT)0x80070005L)
/* Another producer writes to this camera (within the time-out). */
#define VELMORA_FEED_E_BUSY ((HRESULT)0x80040203L)
/* The camera's feed has another layout version than this library: use the VelmoraFeed.dll that
   came with the Velmora.exe that publishes the camera. */
#define VELMORA_FEED_E_VERSION ((HRESULT)0x80040204L)

/* A time-out that never ends, for VelmoraFeedOpen and VelmoraFeedOpenLink. */
#define VELMORA_FEED_INFINITE 0xFFFFFFFFu

/* Pixel formats. Rows are top-down; the stride is the distance between rows in bytes, at least a
   row's bytes. */
#define VELMORA_FEED_FORMAT_NONE 0u
#define VELMORA_FEED_FORMAT_BGRA 1u /* 4 bytes a pixel: blue, green, red, alpha (alpha ignored) */
#define VELMORA_FEED_FORMAT_NV12 2u /* Y plane (Height rows), then interleaved UV ((Height + 1) / 2 rows), one stride; width and height even */
#define VELMORA_FEED_FORMAT_YUY2 3u /* Y0 U Y1 V for each pair of pixels; width even */

/* The largest frame accepted. */
#define VELMORA_FEED_MAXIMUM_WIDTH 1920u
#define VELMORA_FEED_MAXIMUM_HEIGHT 1080u

typedef struct VelmoraFeed VelmoraFeed;

/* One frame to write. Data holds Stride * (rows - 1) + a row's bytes, rows being Height (NV12:
   Height * 3 / 2); Time is when the frame was made in 100-ns units of MFGetSystemTime, or 0 for
   the time of the call. */
typedef struct VelmoraFeedFrame
{
    uint32_t Format;
    uint32_t Width;
    uint32_t Height;
    uint32_t Stride;
    const void* Data;
    int64_t Time;
} VelmoraFeedFrame;

/* What the camera serves. Streaming is 1 while an application streams the camera (and the media
   source drew a frame within the last 2 seconds); the other fields are those of the media type
   the application chose last (Format VELMORA_FEED_FORMAT_BGRA for ARGB32), all 0 before any. */
typedef struct VelmoraFeedCameraFormat
{
    uint32_t Streaming;
    uint32_t Format;
    uint32_t Width;
    uint32_t Height;
    uint32_t RateNumerator;
    uint32_t RateDenominator;
} VelmoraFeedCameraFormat;

/* Counts since the camera's media source made or took up the feed (FramesWritten: since this
   producer opened it). */
typedef struct VelmoraFeedStatus
{
    uint64_t FramesWritten;  /* frames this producer wrote */
    uint64_t FramesShown;    /* producer frames the camera showed, each counted once */
    uint64_t FramesRepeated; /* camera frames that showed a producer frame again */
    uint64_t FramesDropped;  /* producer frames overtaken before the camera showed them */
    uint32_t ConsumerGeneration; /* raised each time a media source takes the feed up */
    uint32_t Reserved;
} VelmoraFeedStatus;

/* Opens the feed of the camera published under CameraName (the name given to Velmora.exe with
   -Name, "Virtual Camera" by default) and takes the camera's writer lock, retrying for up to
   TimeoutMilliseconds (0: once). Results: S_OK with *Feed set; VELMORA_FEED_E_NO_CAMERA,
   VELMORA_FEED_E_NOT_OPENED, VELMORA_FEED_E_ACCESS_DENIED, VELMORA_FEED_E_BUSY (what was still
   in the way when the time ran out); VELMORA_FEED_E_VERSION; E_INVALIDARG for an empty name;
   E_POINTER. *Feed is NULL on failure. */
HRESULT WINAPI VelmoraFeedOpen(const wchar_t* CameraName, uint32_t TimeoutMilliseconds, VelmoraFeed** Feed);

/* The same by the camera's symbolic link (what the platform gave the camera), without the name. */
HRESULT WINAPI VelmoraFeedOpenLink(const wchar_t* SymbolicLink, uint32_t TimeoutMilliseconds, VelmoraFeed** Feed);

/* The camera's current format, so the producer can match it (the camera converts and scales
   whatever is written). */
HRESULT WINAPI VelmoraFeedGetCameraFormat(VelmoraFeed* Feed, VelmoraFeedCameraFormat* Format);

/* Writes one frame, which becomes the camera's newest. E_INVALIDARG for a format, size or stride
   the feed does not take (nothing is written then), E_POINTER for a NULL frame or data. A
   producer showing a still picture writes it again at least once a second. */
HRESULT WINAPI VelmoraFeedWriteFrame(VelmoraFeed* Feed, const VelmoraFeedFrame* Frame);

HRESULT WINAPI VelmoraFeedGetStatus(VelmoraFeed* Feed, VelmoraFeedStatus* Status);

/* Waits up to TimeoutMilliseconds (VELMORA_FEED_INFINITE allowed) until the camera takes a frame
   or its format or streaming state changes, for a producer that paces itself by the camera:
   S_OK, or S_FALSE when the time ran out. A frame taken since the last wait returned (or since
   the open) answers S_OK at once. Writes on other threads go on meanwhile. */
HRESULT WINAPI VelmoraFeedWaitTaken(VelmoraFeed* Feed, uint32_t TimeoutMilliseconds);

/* Lets the writer lock go and closes the feed; the camera shows "No signal" 2 seconds after the
   last frame. NULL is accepted (S_OK). */
HRESULT WINAPI VelmoraFeedClose(VelmoraFeed* Feed);

#ifdef __cplusplus
}
#endif

#endif
