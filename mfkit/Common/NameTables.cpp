/*
 * Supplies the text conversions that name lookups rest on, together with the table of media event
 * types. An event value is searched for in that table and, if no row holds it, formatted as
 * hexadecimal; a GUID is formatted in its registry form. Narrow names become UTF-16 through a
 * two-pass conversion that measures first and then fills a string of exactly that size. Failed
 * platform calls go to the checking macros, while a value without a name is an ordinary result and
 * not an error.
 */
#include "Common/NameTables.h"

#include "Common/Error.h"

#include <objbase.h>

#include <iterator>

namespace
{
    // MediaEventType members with their values, anchors included. An anchor shares its value
    // with the member before it and, the first match winning, is never the name shown.
    constexpr ValueNameRow MediaEventTypeTable[] = {
        { 0, "MEUnknown" },
        { 1, "MEError" },
        { 2, "MEExtendedType" },
        { 3, "MENonFatalError" },
        { 3, "MEGenericV1Anchor" },
        { 100, "MESessionUnknown" },
        { 101, "MESessionTopologySet" },
        { 102, "MESessionTopologiesCleared" },
        { 103, "MESessionStarted" },
        { 104, "MESessionPaused" },
        { 105, "MESessionStopped" },
        { 106, "MESessionClosed" },
        { 107, "MESessionEnded" },
        { 108, "MESessionRateChanged" },
        { 109, "MESessionScrubSampleComplete" },
        { 110, "MESessionCapabilitiesChanged" },
        { 111, "MESessionTopologyStatus" },
        { 112, "MESessionNotifyPresentationTime" },
        { 113, "MENewPresentation" },
        { 114, "MELicenseAcquisitionStart" },
        { 115, "MELicenseAcquisitionCompleted" },
        { 116, "MEIndividualizationStart" },
        { 117, "MEIndividualizationCompleted" },
        { 118, "MEEnablerProgress" },
        { 119, "MEEnablerCompleted" },
        { 120, "MEPolicyError" },
        { 121, "MEPolicyReport" },
        { 122, "MEBufferingStarted" },
        { 123, "MEBufferingStopped" },
        { 124, "MEConnectStart" },
        { 125, "MEConnectEnd" },
        { 126, "MEReconnectStart" },
        { 127, "MEReconnectEnd" },
        { 128, "MERendererEvent" },
        { 129, "MESessionStreamSinkFormatChanged" },
        { 129, "MESessionV1Anchor" },
        { 200, "MESourceUnknown" },
        { 201, "MESourceStarted" },
        { 202, "MEStreamStarted" },
        { 203, "MESourceSeeked" },
        { 204, "MEStreamSeeked" },
        { 205, "MENewStream" },
        { 206, "MEUpdatedStream" },
        { 207, "MESourceStopped" },
        { 208, "MEStreamStopped" },
        { 209, "MESourcePaused" },
        { 210, "MEStreamPaused" },
        { 211, "MEEndOfPresentation" },
        { 212, "MEEndOfStream" },
        { 213, "MEMediaSample" },
        { 214, "MEStreamTick" },
        { 215, "MEStreamThinMode" },
        { 216, "MEStreamFormatChanged" },
        { 217, "MESourceRateChanged" },
        { 218, "MEEndOfPresentationSegment" },
        { 219, "MESourceCharacteristicsChanged" },
        { 220, "MESourceRateChangeRequested" },
        { 221, "MESourceMetadataChanged" },
        { 222, "MESequencerSourceTopologyUpdated" },
        { 222, "MESourceV1Anchor" },
        { 300, "MESinkUnknown" },
        { 301, "MEStreamSinkStarted" },
        { 302, "MEStreamSinkStopped" },
        { 303, "MEStreamSinkPaused" },
        { 304, "MEStreamSinkRateChanged" },
        { 305, "MEStreamSinkRequestSample" },
        { 306, "MEStreamSinkMarker" },
        { 307, "MEStreamSinkPrerolled" },
        { 308, "MEStreamSinkScrubSampleComplete" },
        { 309, "MEStreamSinkFormatChanged" },
        { 310, "MEStreamSinkDeviceChanged" },
        { 311, "MEQualityNotify" },
        { 312, "MESinkInvalidated" },
        { 313, "MEAudioSessionNameChanged" },
        { 314, "MEAudioSessionVolumeChanged" },
        { 315, "MEAudioSessionDeviceRemoved" },
        { 316, "MEAudioSessionServerShutdown" },
        { 317, "MEAudioSessionGroupingParamChanged" },
        { 318, "MEAudioSessionIconChanged" },
        { 319, "MEAudioSessionFormatChanged" },
        { 320, "MEAudioSessionDisconnected" },
        { 321, "MEAudioSessionExclusiveModeOverride" },
        { 321, "MESinkV1Anchor" },
        { 322, "MECaptureAudioSessionVolumeChanged" },
        { 323, "MECaptureAudioSessionDeviceRemoved" },
        { 324, "MECaptureAudioSessionFormatChanged" },
        { 325, "MECaptureAudioSessionDisconnected" },
        { 326, "MECaptureAudioSessionExclusiveModeOverride" },
        { 327, "MECaptureAudioSessionServerShutdown" },
        { 327, "MESinkV2Anchor" },
        { 400, "METrustUnknown" },
        { 401, "MEPolicyChanged" },
        { 402, "MEContentProtectionMessage" },
        { 403, "MEPolicySet" },
        { 403, "METrustV1Anchor" },
        { 500, "MEWMDRMLicenseBackupCompleted" },
        { 501, "MEWMDRMLicenseBackupProgress" },
        { 502, "MEWMDRMLicenseRestoreCompleted" },
        { 503, "MEWMDRMLicenseRestoreProgress" },
        { 506, "MEWMDRMLicenseAcquisitionCompleted" },
        { 508, "MEWMDRMIndividualizationCompleted" },
        { 513, "MEWMDRMIndividualizationProgress" },
        { 514, "MEWMDRMProximityCompleted" },
        { 515, "MEWMDRMLicenseStoreCleaned" },
        { 516, "MEWMDRMRevocationDownloadCompleted" },
        { 516, "MEWMDRMV1Anchor" },
        { 600, "METransformUnknown" },
        { 601, "METransformNeedInput" },
        { 602, "METransformHaveOutput" },
        { 603, "METransformDrainComplete" },
        { 604, "METransformMarker" },
        { 700, "MEByteStreamCharacteristicsChanged" },
        { 800, "MEVideoCaptureDeviceRemoved" },
        { 801, "MEVideoCaptureDevicePreempted" },
        { 802, "MEStreamSinkFormatInvalidated" },
        { 803, "MEEncodingParameters" },
        { 900, "MEContentProtectionMetadata" },
    };
    // Counts rows, not distinct values: seven of the 117 are anchors that repeat the value above
    // them, which leaves 110 values with a name. A new event therefore raises the number by one,
    // and a new anchor does so too.
    static_assert(std::size(MediaEventTypeTable) == 117);

    // Upper-case digits without padding: 504, which lies in a gap of the event table, becomes
    // "0x1F8", and 0 becomes "0x0".
    std::string HexText(uint32_t Value)
    {
        // The longest text is "0xFFFFFFFF", ten characters and a terminator, so 16 leaves room and
        // nothing is cut off.
        char Text[16];
        FormatTruncated(Text, std::size(Text), "0x%X", Value);
        return Text;
    }
}

// The rows need not be sorted or contiguous, which suits the gaps between the event ranges. Where
// values repeat, row order decides: 3 gives "MENonFatalError" because that row stands before
// MEGenericV1Anchor.
std::string ExactLookupText(std::span<const ValueNameRow> Rows, uint32_t Value)
{
    for(const ValueNameRow& Row : Rows)
        if(Row.Value == Value)
            return Row.Name;
    // Reached for an empty table as well as for a value between two rows.
    return HexText(Value);
}

std::wstring WideFromUtf8(std::string_view Text)
{
    // MultiByteToWideChar rejects a length of zero, so without this early return an empty text
    // would be raised as an error.
    if(Text.empty())
        return {};
    // With no output buffer the call only returns the number of UTF-16 units needed. That differs
    // from the byte count: a two-byte sequence such as U+00E9 needs one unit, a four-byte one
    // needs two. The explicit input length means the text need not be terminated, and no
    // terminator is counted.
    const int Size = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    // Zero is the function's failure result; the text is known not to be empty here, so it cannot
    // mean an empty conversion.
    CHECK_LAST_ERROR(Size > 0);
    std::wstring Result(static_cast<size_t>(Size), L'\0');
    // The second pass must use the same code page, flags and input as the first, or the measured
    // size would not fit. Anything but exactly Size units counts as a failure.
    CHECK_LAST_ERROR(MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size) == Size);
    return Result;
}

// Includes the anchor rows, so a caller that walks the span meets seven values twice.
std::span<const ValueNameRow> MediaEventTypeRows()
{
    return MediaEventTypeTable;
}

std::string MediaEventTypeName(uint32_t Value)
{
    return ExactLookupText(MediaEventTypeTable, Value);
}

// The result has 38 characters: 32 digits, four hyphens and two braces.
std::wstring GuidText(const GUID& Value)
{
    wchar_t Text[64];
    // StringFromGUID2 returns 0 when the buffer is too small. It needs 39 characters with the
    // terminator, so 64 is enough.
    VERIFY_THAT(StringFromGUID2(Value, Text, static_cast<INT>(std::size(Text))));
    return Text;
}
