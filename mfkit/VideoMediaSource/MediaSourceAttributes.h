#pragma once

// Private attribute keys of the media source.

#include "Common/Compiler.h"

// UINT32 source attribute: how many frame resource sets the stream builds when it is prepared;
// the stream's sample allocator holds twice as many samples.
inline constexpr GUID ResourceSetCount = GUID_FROM_TEXT("03C40F88-001D-4FC8-86EC-3EC6AD64E329");

// UINT64 source attribute, for fault-injection tests: the request of frame index (high 32 bits)
// fails to draw with the HRESULT in the low 32 bits, as a lost device would fail it. Read when
// the stream is prepared; absent in normal use.
inline constexpr GUID ComposeFaultAttribute = GUID_FROM_TEXT("09816912-CF2A-499B-880F-59AE8A06397D");

// UINT64 source attribute, set by the source for clients that measure its pacing: its live time
// origin (a system time in 100-ns units, MFGetSystemTime's clock), frame N being due at the
// origin plus N frame durations. Reporting only: the source never reads it back.
inline constexpr GUID LiveTimeOriginAttribute = GUID_FROM_TEXT("B3A7E5C2-5D61-4F0B-9C2E-7A4D18F6E093");

// IUnknown source attribute (an IMFMediaType), for tests and the benchmark: one more type that
// the stream serves beside its list (not listed by the descriptor), such as small frames falling
// due at a high rate. Read when the stream is prepared; absent in normal use.
inline constexpr GUID AdditionalMediaTypeAttribute = GUID_FROM_TEXT("5E0C1F9A-7B52-4C1D-9A38-2F6D4B8E1C07");

// UINT64 source attributes, set by the source for clients that measure its feed: the reads of
// the camera's feed that its reader refused since the feed opened, torn (the slot's sequence odd
// or changed across the copy: a producer wrote it meanwhile) and invalid (a field refused).
// Published when the stream takes the feed up and whenever a count changes; absent without a
// feed. Reporting only: the source never reads them back.
inline constexpr GUID FeedTornReadsAttribute = GUID_FROM_TEXT("2A9D7C41-6B3E-4F58-8E12-C5D04B7A9F36");
inline constexpr GUID FeedInvalidReadsAttribute = GUID_FROM_TEXT("7F15E2B8-93C4-4D0A-B6E7-1A8C3D5F2E94");
