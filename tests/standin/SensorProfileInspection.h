#pragma once

// What the stand-in's sensor profiles answer beyond the platform's interface, so that tests can
// read back the filters a profile was given.

#include "Common/Compat.h"

struct ISensorProfileInspection : public IUnknown
{
    // The filter string stored for StreamId, allocated with CoTaskMemAlloc; MF_E_NOT_FOUND when
    // the stream has none.
    virtual HRESULT STDMETHODCALLTYPE GetProfileFilter(UINT32 StreamId, LPWSTR* FilterSetString) = 0;
};
DECLARE_INTERFACE_UUID(ISensorProfileInspection, "8E0D3A61-5F0B-4B8E-9C1D-2A6F4E7B9C30")
