#pragma once

// What the stand-in camera saw, written as a report for the tests and the demo.
//
// Settings come from the environment of the process that creates the camera, never from the
// caller's code:
//   VELMORA_STANDIN_REPORT=<path>   write the report to this file (rewritten after every call
//                                   of the camera and when the camera object goes)
//   VELMORA_STANDIN_FAIL=<calls>    comma-separated list of create, start, stop, remove,
//                                   shutdown: each named call fails without doing its work,
//                                   with the code of StandInFailureCode
//   VELMORA_STANDIN_DEVICE=none     hand the source no DXGI device manager (its memory path)
//   VELMORA_STANDIN_FRAMES=<folder> save frames 0, 25, 50, 75 and contact-sheet.png there
//   VELMORA_STANDIN_TYPE=<type>     set the listed media type SUBTYPE:WIDTHxHEIGHT@RATE
//                                   (ARGB32, NV12 or YUY2, e.g. NV12:1280x720@30) as the
//                                   stream's current type before the start, and check the
//                                   samples for it; a type not listed is a failure
//   VELMORA_STANDIN_FEED=<mode>     check the frames a producer fed the camera
//                                   (FeedFrameCheck.h): live, stills, any, or
//                                   pictures:<file or folder>
//   VELMORA_STANDIN_OPEN_DELAY_MS=<ms>   the camera application opens the camera that long
//                                   after Start (until then no source exists, as on Windows
//                                   before an application opens a camera)
//   VELMORA_STANDIN_REOPEN_MS=<ms>  the application closes the camera that long after it opened
//                                   it and opens it again (VELMORA_STANDIN_REOPEN_GAP_MS later):
//                                   a new source instance
//
// The report is UTF-8 text, one key=value per line; a key may repeat only where noted:
//   create=0x%08X          result of MFCreateVirtualCamera
//   type, lifetime, access, categories=%u; source_id=<text> (the arguments)
//   friendly_name=<text>   the name as applications list it: the argument and the pipeline's suffix
//   access_denied=1        all-users access asked for without administrator rights
//   platform_started=0|1   Media Foundation was started in the calling process at creation
//   calls=<Start,Stop,...> the camera calls in order; order errors show in failure lines
//   start, stop, remove, shutdown=0x%08X   result of each call ("not called" when never made)
//   released=1             the camera object is gone
//   source_created=0|1     CoCreateInstance and ActivateObject succeeded
//   d3d_manager=0|1        the source accepted the DXGI device manager
//   streams=%u; width, height=%u; subtype=<GUID>; frame_rate=%u/%u (of the selected stream)
//   media_types=%u         types the stream's handler lists
//   media_type=<setting>, media_type_index=%u   the type VELMORA_STANDIN_TYPE set, and where
//   yuv_matrix=BT.601|BT.709   a YUV type's matrix, with which its pictures are read back
//   sample_buffers=texture|memory   what the last sample came in
//   device_converts=0|1    a YUV type with a device: whether the device's video processor can
//                          write textures of the format (then they must come in textures)
//   source_events, stream_events=<names>   media events read from the source and the stream
//   events_delivered=%u    media events handed to the caller's callback
//   cocreateinstance=0x%08X; registered_server=<path>, registered_server_missing=1 (a failed
//                          creation whose registered file is gone; Start then answers 0x8007007E)
//   published_elsewhere=1  Start refused: the source is published by another camera of this user
//                          (a guess of the stand-in, see VirtualCamera.cpp)
//   origin_window_ms=%.1f  time CoCreateInstance took: the source's live time origin lies in it
//   device_handed=0|1      whether a device manager was offered
//   frames=%u              samples received (rewritten every 25 frames while streaming)
//   first_time, last_time=%I64d   sample times
//   drawing_path=gpu|memory       from the samples' buffers
//   picture_checks=%u; picture_check_ms=%.1f   pictures checked (every 5th frame), mean cost
//   requests, ended_at_stop=%u     requests made, and those a stop ended without a sample
//   after_stop=%u          samples that came after MEStreamStopped (a deviation)
//   streamed_ms, frames_at_stop, frames_due, fps   frames due from the origin's earliest
//                          possible time to the stop, against those received by then
//   lateness_median_ms, lateness_worst_ms, early_frames   sample time against the due time
//   saved=<files>; frames_directory=<folder>
//   symbolic_link=<text>   the camera's link, in its attributes from Start on
//   camera_properties_sent=%u   SendCameraProperty calls
//   closed_for_reopening=1, reopened=%u   the application closed the camera and opened it anew
//   feed_*                 the fed frames' check, written when a session closes (FeedFrameCheck.cpp):
//                          feed_samples, feed_stamped, feed_unstamped, feed_distinct,
//                          feed_repeated, feed_skipped, feed_torn, feed_misplaced,
//                          feed_reordered, feed_stale, feed_future, feed_losses (returns to the
//                          pattern), feed_first_stamped, feed_last_stamped, feed_runs, feed_sizes,
//                          feed_sequence (stills), feed_latency_{frames,median_ms,p99_ms,worst_ms},
//                          feed_frame_period_ms; with pictures: feed_pictures, feed_compared,
//                          feed_matched, feed_match_difference, feed_pictures_shown; feed_check_ms
//   failures=%u            number of deviations; each is also one line failure=<text> (repeats)

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

enum class StandInCall
{
    Create,
    Start,
    Stop,
    Remove,
    Shutdown,
};

// The code an injected failure of Call returns.
HRESULT StandInFailureCode(StandInCall Call) noexcept;
// The value of an environment setting, empty when unset.
std::wstring StandInSetting(const wchar_t* Name);
// Whether VELMORA_STANDIN_FAIL names Call.
bool StandInShouldFail(StandInCall Call);

class StandInReport
{
public:
    StandInReport();

    // Key=value lines in order of first setting; Set replaces the value of an existing key.
    void Set(const std::string& Key, const std::string& Value);
    void SetHresult(const std::string& Key, HRESULT Value);
    void AppendToList(const std::string& Key, const std::string& Item);
    void Increment(const std::string& Key);
    // A deviation from what the platform expects: counted and listed.
    void Failure(const std::string& Text);
    unsigned FailureCount() const;

    // Rewrites the report file; without VELMORA_STANDIN_REPORT nothing is written.
    void Write() const;

private:
    mutable std::mutex m_Mutex;
    std::wstring m_Path;
    std::vector<std::pair<std::string, std::string>> m_Values; // guarded by m_Mutex
    std::vector<std::string> m_Failures;                        // guarded by m_Mutex
};

// printf into a std::string.
std::string StandInFormat(const char* Format, ...);
// UTF-8 of a wide text.
std::string StandInUtf8(const wchar_t* Text);
