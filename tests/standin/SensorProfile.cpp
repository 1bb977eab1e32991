// Sensor profiles and their collection, as the platform's sensor-group library offers them.

#include "Compat.h"

// Interim until the profile objects exist.
extern "C" HRESULT WINAPI MFCreateSensorProfile(REFGUID, UINT32, LPCWSTR, IMFSensorProfile** Profile)
{
    if(Profile)
        *Profile = nullptr;
    return E_NOTIMPL;
}

extern "C" HRESULT WINAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** Collection)
{
    if(Collection)
        *Collection = nullptr;
    return E_NOTIMPL;
}
