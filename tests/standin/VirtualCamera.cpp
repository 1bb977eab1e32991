// The virtual camera, playing the platform's camera frame server.

#include "Compat.h"

// Interim until the camera object exists.
extern "C" HRESULT WINAPI MFCreateVirtualCamera(MFVirtualCameraType, MFVirtualCameraLifetime, MFVirtualCameraAccess, LPCWSTR, LPCWSTR,
                                                const GUID*, ULONG, IMFVirtualCamera** VirtualCamera)
{
    if(VirtualCamera)
        *VirtualCamera = nullptr;
    return E_NOTIMPL;
}
