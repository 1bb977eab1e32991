#pragma once

// Private attribute keys of the media source.

#include "Compiler.h"

// UINT32 source attribute: how many frame resource sets the stream builds when it is prepared;
// the stream's sample allocator holds twice as many samples.
inline constexpr GUID ResourceSetCount = GUID_FROM_TEXT("03C40F88-001D-4FC8-86EC-3EC6AD64E329");
