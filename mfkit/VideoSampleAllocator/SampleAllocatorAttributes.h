#pragma once

// Private attribute keys of the sample allocator.

#include "Common/Compiler.h"

// UINT32 on every pooled sample: the slot the sample was last handed out from.
inline constexpr GUID SampleIndexAttribute = GUID_FROM_TEXT("040B1884-CE9C-4005-9B29-96F32F67A501");

// UINT32 initialisation attribute: non-zero asks for textures shared through an NT handle.
inline constexpr GUID SharedNtHandleAttribute = GUID_FROM_TEXT("3DB9AF74-3E9C-45A7-8144-BFA5157C228B");
