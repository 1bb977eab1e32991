#pragma once

// Declarations that the MinGW-w64 headers lack, written from the platform's published interface
// layouts. A build against the full Windows SDK takes the SDK's own declarations instead: each
// block is skipped when the SDK header that declares it has been included.

#include "Compiler.h"

#include <windows.h>
#include <unknwn.h>
#include <objidl.h>
#include <inspectable.h>
#include <hstring.h>
#include <devpropdef.h>
#include <mfobjects.h>
#include <mfidl.h>
#if !defined(_MSC_VER)
#include <evr.h>
#endif

#if defined(_MSC_VER)
#include <mfvirtualcamera.h>
#include <windows.foundation.metadata.h>
#endif

// Sensor profiles (mfidl.h of newer SDKs).
#if !defined(__IMFSensorProfile_INTERFACE_DEFINED__)
#define __IMFSensorProfile_INTERFACE_DEFINED__

typedef struct _SENSORPROFILEID
{
    GUID Type;
    UINT32 Index;
    UINT32 Unused;
} SENSORPROFILEID;
static_assert(sizeof(SENSORPROFILEID) == 24);

struct IMFSensorProfile : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* Id) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 StreamId, LPCWSTR FilterSetString) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 StreamId, IMFMediaType* MediaType, BOOL* Supported) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR BlockedControl) = 0;
};
DECLARE_INTERFACE_UUID(IMFSensorProfile, "22F765D1-8DAB-4107-846D-56BAF72215E7")

struct IMFSensorProfileCollection : public IUnknown
{
    virtual DWORD STDMETHODCALLTYPE GetProfileCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProfile(DWORD Index, IMFSensorProfile** Profile) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* Profile) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* ProfileId, IMFSensorProfile** Profile) = 0;
    virtual void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD Index) = 0;
    virtual void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* ProfileId) = 0;
};
DECLARE_INTERFACE_UUID(IMFSensorProfileCollection, "C95EA55B-0187-48BE-9353-8D2507662351")

extern "C" HRESULT WINAPI MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints, IMFSensorProfile** Profile);
extern "C" HRESULT WINAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** Collection);
#endif

// The sample allocator control of a media source (mfidl.h of newer SDKs).
#if !defined(__IMFSampleAllocatorControl_INTERFACE_DEFINED__)
#define __IMFSampleAllocatorControl_INTERFACE_DEFINED__

typedef enum MFSampleAllocatorUsage
{
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
} MFSampleAllocatorUsage;

struct IMFSampleAllocatorControl : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD OutputStreamID, IUnknown* Allocator) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD OutputStreamID, DWORD* InputStreamID, MFSampleAllocatorUsage* Usage) = 0;
};
DECLARE_INTERFACE_UUID(IMFSampleAllocatorControl, "DA62B958-3A38-4A97-BD27-149C640C0771")
#endif

// The virtual camera (mfvirtualcamera.h).
#if !defined(__IMFVirtualCamera_INTERFACE_DEFINED__)
#define __IMFVirtualCamera_INTERFACE_DEFINED__

typedef enum __MFVirtualCameraType
{
    MFVirtualCameraType_SoftwareCameraSource = 0,
} MFVirtualCameraType;

typedef enum __MFVirtualCameraLifetime
{
    MFVirtualCameraLifetime_Session = 0,
    MFVirtualCameraLifetime_System = 1,
} MFVirtualCameraLifetime;

typedef enum __MFVirtualCameraAccess
{
    MFVirtualCameraAccess_CurrentUser = 0,
    MFVirtualCameraAccess_AllUsers = 1,
} MFVirtualCameraAccess;

struct IMFCameraSyncObject : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE WaitOnSignal(DWORD TimeOutInMs) = 0;
    virtual void STDMETHODCALLTYPE Shutdown() = 0;
};
DECLARE_INTERFACE_UUID(IMFCameraSyncObject, "6338B23A-3042-49D2-A3EA-EC0FED815407")

struct IMFVirtualCamera : public IMFAttributes
{
    virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR DeviceSourceInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* Key, DEVPROPTYPE Type, const BYTE* Data, ULONG DataSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR EntryName, LPCWSTR SubkeyPath, DWORD RegType, const BYTE* Data, ULONG DataSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* Callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** MediaSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID PropertySet, ULONG PropertyId, ULONG PropertyFlags, void* PropertyPayload,
                                                         ULONG PropertyPayloadLength, void* Data, ULONG DataLength, ULONG* DataWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID KsEventSet, ULONG KsEventId, ULONG KsEventFlags, HANDLE EventHandle,
                                                      IMFCameraSyncObject** CameraSyncObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID KsEventSet, ULONG KsEventId, ULONG KsEventFlags, HANDLE SemaphoreHandle,
                                                          LONG SemaphoreAdjustment, IMFCameraSyncObject** CameraSyncObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
DECLARE_INTERFACE_UUID(IMFVirtualCamera, "1C08A864-EF6C-4C75-AF59-5F2D68DA9563")
#endif

// MFCreateVirtualCamera is resolved at run time (the import libraries lack it).
using MFCreateVirtualCameraFunction = HRESULT(WINAPI*)(MFVirtualCameraType Type, MFVirtualCameraLifetime Lifetime, MFVirtualCameraAccess Access,
                                                       LPCWSTR FriendlyName, LPCWSTR SourceId, const GUID* Categories, ULONG CategoryCount,
                                                       IMFVirtualCamera** VirtualCamera);

// Windows.Foundation.Metadata.ApiInformation statics (windows.foundation.metadata.h).
#if !defined(____x_ABI_CWindows_CFoundation_CMetadata_CIApiInformationStatics_INTERFACE_DEFINED__)
#define ____x_ABI_CWindows_CFoundation_CMetadata_CIApiInformationStatics_INTERFACE_DEFINED__
namespace ABI::Windows::Foundation::Metadata
{
    struct IApiInformationStatics : public IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING TypeName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING TypeName, HSTRING MethodName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsMethodPresentWithArity(HSTRING TypeName, HSTRING MethodName, UINT32 InputParameterCount, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsEventPresent(HSTRING TypeName, HSTRING EventName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsPropertyPresent(HSTRING TypeName, HSTRING PropertyName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsReadOnlyPropertyPresent(HSTRING TypeName, HSTRING PropertyName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsWriteablePropertyPresent(HSTRING TypeName, HSTRING PropertyName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsEnumNamedValuePresent(HSTRING EnumTypeName, HSTRING ValueName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajor(HSTRING ContractName, UINT16 MajorVersion, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsApiContractPresentByMajorAndMinor(HSTRING ContractName, UINT16 MajorVersion, UINT16 MinorVersion, boolean* Result) = 0;
    };
}
DECLARE_INTERFACE_UUID(ABI::Windows::Foundation::Metadata::IApiInformationStatics, "997439FE-F681-4A11-B416-C13A47E8BA36")
#endif

// Exported by mfplat but declared by no MinGW header.
#if !defined(_MSC_VER)
extern "C" HRESULT WINAPI MFCreateTrackedSample(IMFTrackedSample** Sample);
#endif
