/*
 * Fills gaps in the platform headers with COM interface layouts, GUID constants and a function
 * pointer type, so that the same sources build against either header set. The interfaces are pure
 * virtual and hold no state; they only describe a binary layout to the compiler. Each one gets its
 * identifier right after its definition, so __uuidof works from there on. The platform includes
 * must stay above the blocks, because the #if tests read macros that those headers define.
 */
#pragma once

// Declarations that the MinGW-w64 headers lack, written from the platform's published interface
// layouts. A build against the full Windows SDK takes the SDK's own declarations instead: each
// block is skipped when the SDK header that declares it has been included.

#include "Common/Compiler.h"

#include <windows.h>
#include <unknwn.h>
#include <objidl.h>
#include <inspectable.h>
#include <hstring.h>
#include <devpropdef.h>
#include <mfobjects.h>
#include <mfidl.h>
#include <mftransform.h>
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

// Identifies a profile by its type GUID together with an index, so several profiles of one type
// can stand side by side. The structure crosses the binary interface by pointer, which fixes its
// field order and size.
typedef struct _SENSORPROFILEID
{
    GUID Type;
    UINT32 Index;
    UINT32 Unused;
} SENSORPROFILEID;
// 16 bytes of GUID and two 4-byte integers make 24. Without the Unused field the size would be 20,
// and code built with the platform's layout would read or write past the end.
static_assert(sizeof(SENSORPROFILEID) == 24);

// Calls go by position in the virtual table, so the declaration order is part of the interface.
// IUnknown takes slots 0 to 2, GetProfileId is slot 3 and AddBlockedControl slot 6. A reordered or
// inserted method would still compile but would call a different function.
struct IMFSensorProfile : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* Id) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 StreamId, LPCWSTR FilterSetString) = 0;
    // The answer is in Supported and the HRESULT only tells whether the question could be
    // answered, so a caller has to look at both. BOOL is four bytes wide here, unlike the one-byte
    // boolean of IApiInformationStatics below.
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32 StreamId, IMFMediaType* MediaType, BOOL* Supported) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR BlockedControl) = 0;
};
// With MinGW-w64 this specializes the uuid templates for the type and for a pointer to it, so
// __uuidof accepts either. It has to come before the first __uuidof of the interface.
DECLARE_INTERFACE_UUID(IMFSensorProfile, "22F765D1-8DAB-4107-846D-56BAF72215E7")

struct IMFSensorProfileCollection : public IUnknown
{
    // The count is the return value itself, not an HRESULT, so it must not go through CHECK_HR.
    // Valid indexes for GetProfile run from 0 to the count less one.
    virtual DWORD STDMETHODCALLTYPE GetProfileCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProfile(DWORD Index, IMFSensorProfile** Profile) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* Profile) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID* ProfileId, IMFSensorProfile** Profile) = 0;
    // Both removals return void, so a caller gets no sign of whether a profile was removed.
    virtual void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD Index) = 0;
    virtual void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID* ProfileId) = 0;
};
DECLARE_INTERFACE_UUID(IMFSensorProfileCollection, "C95EA55B-0187-48BE-9353-8D2507662351")

extern "C" HRESULT WINAPI MFCreateSensorProfile(REFGUID ProfileType, UINT32 ProfileIndex, LPCWSTR Constraints, IMFSensorProfile** Profile);
// extern "C" keeps the exported name undecorated, as the system library has it. The collection
// comes back through the pointer as a reference that the caller owns.
extern "C" HRESULT WINAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** Collection);
#endif

// The sample allocator control of a media source (mfidl.h of newer SDKs).
#if !defined(__IMFSampleAllocatorControl_INTERFACE_DEFINED__)
#define __IMFSampleAllocatorControl_INTERFACE_DEFINED__

// The numbers are written out because the values cross the binary interface through
// GetAllocatorUsage; they must not be renumbered.
typedef enum MFSampleAllocatorUsage
{
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
} MFSampleAllocatorUsage;

struct IMFSampleAllocatorControl : public IUnknown
{
    // The allocator is passed as a plain IUnknown, so the receiver has to query it for the
    // allocator interface it wants to use.
    virtual HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD OutputStreamID, IUnknown* Allocator) = 0;
    // InputStreamID and Usage are both results, although the first reads like an argument;
    // OutputStreamID is the stream being asked about.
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

// Lifetime and access are separate enumerations whose values overlap: 0 is Session in one and
// CurrentUser in the other. The distinct types let the compiler catch swapped arguments in a call
// through MFCreateVirtualCameraFunction.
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

// Handed out by IMFVirtualCamera's CreateSyncEvent and CreateSyncSemaphore, so it is declared
// before that interface.
struct IMFCameraSyncObject : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE WaitOnSignal(DWORD TimeOutInMs) = 0;
    virtual void STDMETHODCALLTYPE Shutdown() = 0;
};
DECLARE_INTERFACE_UUID(IMFCameraSyncObject, "6338B23A-3042-49D2-A3EA-EC0FED815407")

struct IMFVirtualCamera : public IMFAttributes
{
    // The base is IMFAttributes, not IUnknown, so these slots follow all the attribute methods.
    // With another base every call below would land in the wrong slot, while the camera object
    // itself can be used as an attribute store.
    virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR DeviceSourceInfo) = 0;
    // Data is untyped bytes and DataSize counts bytes; Type tells how to read them. For a string
    // the size is therefore twice the number of UTF-16 units.
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* Key, DEVPROPTYPE Type, const BYTE* Data, ULONG DataSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR EntryName, LPCWSTR SubkeyPath, DWORD RegType, const BYTE* Data, ULONG DataSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* Callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** MediaSource) = 0;
    // Two buffers with separate lengths: the payload that goes with the property identifier, and
    // the property's data. DataWritten reports how much of the second was filled.
    virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID PropertySet, ULONG PropertyId, ULONG PropertyFlags, void* PropertyPayload,
                                                         ULONG PropertyPayloadLength, void* Data, ULONG DataLength, ULONG* DataWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID KsEventSet, ULONG KsEventId, ULONG KsEventFlags, HANDLE EventHandle,
                                                      IMFCameraSyncObject** CameraSyncObject) = 0;
    // Differs from CreateSyncEvent by the extra SemaphoreAdjustment, so the two signatures must
    // not be merged or copied over each other.
    virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID KsEventSet, ULONG KsEventId, ULONG KsEventFlags, HANDLE SemaphoreHandle,
                                                          LONG SemaphoreAdjustment, IMFCameraSyncObject** CameraSyncObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
DECLARE_INTERFACE_UUID(IMFVirtualCamera, "1C08A864-EF6C-4C75-AF59-5F2D68DA9563")
#endif

// The second generation of media streams: a stream's own state, set without source events
// (mfidl.h of newer SDKs; MF_STREAM_STATE is in MinGW-w64's mfobjects.h).
#if !defined(__IMFMediaStream2_INTERFACE_DEFINED__)
#define __IMFMediaStream2_INTERFACE_DEFINED__

struct IMFMediaStream2 : public IMFMediaStream
{
    // The two methods follow those of IMFMediaStream, which themselves follow the event
    // generator's. An object that implements this interface can therefore be used wherever the
    // older stream interface is expected.
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* Value) = 0;
};
// The macro defined next exists only when this block supplied the interface, so other code can
// tell this declaration from the SDK's.
DECLARE_INTERFACE_UUID(IMFMediaStream2, "C5BC37D6-75C7-46A1-A132-81B5F723C20F")
#define VELMORA_DECLARES_IMFMEDIASTREAM2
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
    // IInspectable adds three methods to IUnknown's three, so IsTypePresent is slot 6 and
    // IsApiContractPresentByMajorAndMinor slot 15.
    struct IApiInformationStatics : public IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE IsTypePresent(HSTRING TypeName, boolean* Result) = 0;
        virtual HRESULT STDMETHODCALLTYPE IsMethodPresent(HSTRING TypeName, HSTRING MethodName, boolean* Result) = 0;
        // The variants carry distinct names instead of being overloads, because a compiler may
        // group overloaded virtual functions and so change the slot order.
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
// This stands outside the namespace because the macro specializes templates of the global
// namespace.
DECLARE_INTERFACE_UUID(ABI::Windows::Foundation::Metadata::IApiInformationStatics, "997439FE-F681-4A11-B416-C13A47E8BA36")
#endif

// Exported by mfplat but declared by no MinGW header.
#if !defined(_MSC_VER)
extern "C" HRESULT WINAPI MFCreateTrackedSample(IMFTrackedSample** Sample);
#endif

// Service identifiers that the MinGW-w64 headers lack (the SDK's mfidl.h has them).
#if !defined(_MSC_VER)
inline constexpr GUID MF_MEDIASOURCE_SERVICE = GUID_FROM_TEXT("F09992F7-9FBA-4C4A-A37F-8C47B4E1DFE7");
// GUID constants are variables, which #if cannot test for, so these blocks depend on the compiler
// instead of an interface macro. The text is parsed at compile time: here Data1 is 0xB7E2BE11,
// Data2 0x2F96, Data3 0x4640, and Data4 starts with 0xB5, 0x2C, 0x28. A character that is not
// hexadecimal fails the build.
inline constexpr GUID MF_QUALITY_SERVICES = GUID_FROM_TEXT("B7E2BE11-2F96-4640-B52C-282365BDF16C");
inline constexpr GUID MF_WRAPPED_BUFFER_SERVICE = GUID_FROM_TEXT("AB544072-C269-4EBC-A552-1C3B32BED5CA");
inline constexpr GUID MF_WRAPPED_SAMPLE_SERVICE = GUID_FROM_TEXT("31F52BF2-D03E-4048-80D0-9C1046D87C61");
#endif

// Device, stream and camera-profile attribute keys that the MinGW-w64 headers lack (the SDK's
// mfidl.h, mfvirtualcamera.h and ksmedia.h have them).
#if !defined(_MSC_VER)
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = GUID_FROM_TEXT("2939E7B8-A62E-4579-B674-D4073DFABBBA");
// A key says nothing about the type of its value. Setter and getter must agree on it, since Media
// Foundation refuses to read an attribute as another type.
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = GUID_FROM_TEXT("11BD5120-D124-446B-88E6-17060257FFF9");
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = GUID_FROM_TEXT("1CB378E9-B279-41D4-AF97-34A243E68320");
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = GUID_FROM_TEXT("17145FD1-1B2B-423C-8001-2B6833ED3588");
// The value under this key is an object, the IMFSensorProfileCollection declared above, and not a
// number or a string.
inline constexpr GUID MF_DEVICEMFT_SENSORPROFILE_COLLECTION = GUID_FROM_TEXT("36EBDC44-B12C-441B-89F4-08B2F41A9CFC");
inline constexpr GUID MF_VIRTUALCAMERA_CONFIGURATION_APP_PACKAGE_FAMILY_NAME = GUID_FROM_TEXT("658ABE51-8044-462E-97EA-E676FD72055F");
// Profile types rather than attribute keys: such a GUID goes into SENSORPROFILEID::Type or the
// ProfileType of MFCreateSensorProfile.
inline constexpr GUID KSCAMERAPROFILE_Legacy = GUID_FROM_TEXT("B4894D81-62B7-4EEC-8740-80658C4A9D3E");
inline constexpr GUID KSCAMERAPROFILE_HighFrameRate = GUID_FROM_TEXT("566E6113-8C35-48E7-B89F-D23FDC1219DC");
inline constexpr UINT32 MFFrameSourceTypes_Color = 1;
// A media source characteristic that the MinGW-w64 enumeration lacks.
inline constexpr DWORD MFMEDIASOURCE_DOES_NOT_USE_NETWORK = 0x80;
#endif

// The user-mode kernel-streaming control interface: the SDK declares it in ksproxy.h (which
// needs strmif.h first), MinGW-w64 in devicetopology.h. The SDK's camera profile identifiers
// (KSCAMERAPROFILE_Legacy, KSCAMERAPROFILE_HighFrameRate) are in ksmedia.h, after ks.h.
#if defined(_MSC_VER)
#include <strmif.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#else
#include <devicetopology.h>
#endif

// The presentation clock's consumer (mfidl.h of the SDK; MinGW-w64 lacks it).
#if !defined(__IMFClockConsumer_INTERFACE_DEFINED__)
#define __IMFClockConsumer_INTERFACE_DEFINED__
// Lets an object be given a presentation clock from outside; the getter hands back a reference
// that the caller must release.
struct IMFClockConsumer : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* PresentationClock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** PresentationClock) = 0;
};
DECLARE_INTERFACE_UUID(IMFClockConsumer, "6EF2A662-47C0-4666-B13D-CBB717F2FA2C")
#endif
