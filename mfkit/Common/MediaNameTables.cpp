/*
 * Turns platform GUIDs into their source names for three separate vocabularies: services, service
 * interfaces and interfaces in general. Each of three fixed tables pairs a key with a narrow name
 * spelled by the row macros, and each name function hands its own table to GuidLookupText, which
 * compares keys in row order and widens the name it hits. A key without a row comes back as braced
 * GUID text, so an unknown identifier can still be read in a trace. The arrays have internal
 * linkage, so other code reaches them through the row accessors, which view the same storage.
 */
#include "Common/NameTables.h"

#include "Common/Compat.h"
#include "Common/InterfaceIdentifiers.h"

#include <evr.h>
#include <mfidl.h>
#include <mfobjects.h>
#include <mftransform.h>
#include <objidl.h>
#include <ocidl.h>
#include <propsys.h>

#include <iterator>

// Rows keyed by the identifier that the platform headers give to the name: __uuidof where the
// headers declare the interface, the IID_ constant of InterfaceIdentifiers.h where they do not.
#define UUID_ROW(Name) { __uuidof(Name), #Name }
// The prefix is pasted onto the key only: IID_ROW(IMFSeekInfo) gives { IID_IMFSeekInfo,
// "IMFSeekInfo" }, so both row macros for interfaces produce text without IID_.
#define IID_ROW(Name) { IID_##Name, #Name }
// For names that are GUID constants themselves. The # operator takes the argument as it is
// spelled, so key and text come from one token and cannot drift apart.
#define GUID_ROW(Name) { Name, #Name }

namespace
{
    // Row order has no effect on the result while the keys are distinct. With a repeated key the
    // later row would never be shown.
    const GuidNameRow ServiceTable[] = {
        GUID_ROW(MF_METADATA_PROVIDER_SERVICE),
        GUID_ROW(MF_MEDIASOURCE_SERVICE),
        GUID_ROW(MF_QUALITY_SERVICES),
        GUID_ROW(MF_RATE_CONTROL_SERVICE),
        GUID_ROW(MF_WRAPPED_BUFFER_SERVICE),
        GUID_ROW(MF_WRAPPED_SAMPLE_SERVICE),
        GUID_ROW(MFNETSOURCE_STATISTICS_SERVICE),
    };
    // Pins the row count at compile time: adding or dropping a row fails the build until the
    // number is changed with it. It does not notice a replaced or repeated row.
    static_assert(std::size(ServiceTable) == 7);

    // Searched independently of InterfaceTable, although seven of these eight interfaces have a
    // row there too. An interface that both lookups should name needs a row in each table.
    const GuidNameRow ServiceInterfaceTable[] = {
        UUID_ROW(IMFMetadataProvider),
        UUID_ROW(IMFMediaSource),
        IID_ROW(IMFQualityAdvise),
        UUID_ROW(IMFRateControl),
        UUID_ROW(IMFRateSupport),
        UUID_ROW(IMFByteStream),
        UUID_ROW(IPropertyStore),
        UUID_ROW(IMFVideoSampleAllocator),
    };
    static_assert(std::size(ServiceInterfaceTable) == 8);

    // IPropertyStore is deliberately absent: it is named by the service interface table only.
    const GuidNameRow InterfaceTable[] = {
        UUID_ROW(IPersist),
        UUID_ROW(IPersistStorage),
        UUID_ROW(IPersistPropertyBag),
        UUID_ROW(IMFMediaSession),
        UUID_ROW(IMFSourceResolver),
        UUID_ROW(IMFMediaSource),
        UUID_ROW(IMFMediaSourceEx),
        UUID_ROW(IMFClockConsumer),
        UUID_ROW(IMFMediaStream),
        UUID_ROW(IMFMediaSink),
        UUID_ROW(IMFStreamSink),
        UUID_ROW(IMFVideoSampleAllocator),
        UUID_ROW(IMFVideoSampleAllocatorNotify),
        UUID_ROW(IMFVideoSampleAllocatorNotifyEx),
        UUID_ROW(IMFVideoSampleAllocatorCallback),
        UUID_ROW(IMFVideoSampleAllocatorEx),
        IID_ROW(IMFDXGIDeviceManagerSource),
        UUID_ROW(IMFVideoProcessorControl),
        UUID_ROW(IMFVideoProcessorControl2),
        UUID_ROW(IMFVideoProcessorControl3),
        UUID_ROW(IMFTopology),
        UUID_ROW(IMFTopologyNode),
        UUID_ROW(IMFGetService),
        UUID_ROW(IMFClock),
        UUID_ROW(IMFPresentationClock),
        UUID_ROW(IMFPresentationTimeSource),
        UUID_ROW(IMFClockStateSink),
        UUID_ROW(IMFPresentationDescriptor),
        UUID_ROW(IMFStreamDescriptor),
        UUID_ROW(IMFMediaTypeHandler),
        UUID_ROW(IMFTimer),
        UUID_ROW(IMFShutdown),
        UUID_ROW(IMFTopoLoader),
        IID_ROW(IMFContentProtectionManager),
        IID_ROW(IMFContentEnabler),
        UUID_ROW(IMFMetadata),
        UUID_ROW(IMFMetadataProvider),
        UUID_ROW(IMFRateSupport),
        UUID_ROW(IMFRateControl),
        IID_ROW(IMFTimecodeTranslate),
        IID_ROW(IMFSeekInfo),
        UUID_ROW(IMFSimpleAudioVolume),
        UUID_ROW(IMFAudioStreamVolume),
        IID_ROW(IMFAudioPolicy),
        UUID_ROW(IMFSampleGrabberSinkCallback),
        IID_ROW(IMFSampleGrabberSinkCallback2),
        IID_ROW(IMFWorkQueueServices),
        IID_ROW(IMFWorkQueueServicesEx),
        IID_ROW(IMFQualityManager),
        IID_ROW(IMFQualityAdvise),
        IID_ROW(IMFQualityAdvise2),
        IID_ROW(IMFQualityAdviseLimits),
        IID_ROW(IMFRealTimeClient),
        IID_ROW(IMFRealTimeClientEx),
        IID_ROW(IMFSequencerSource),
        IID_ROW(IMFMediaSourceTopologyProvider),
        IID_ROW(IMFMediaSourcePresentationProvider),
        IID_ROW(IMFTopologyNodeAttributeEditor),
        UUID_ROW(IMFByteStreamBuffering),
        IID_ROW(IMFByteStreamCacheControl),
        IID_ROW(IMFByteStreamTimeSeek),
        IID_ROW(IMFByteStreamCacheControl2),
        IID_ROW(IMFNetCredential),
        IID_ROW(IMFNetCredentialManager),
        IID_ROW(IMFNetCredentialCache),
        IID_ROW(IMFSSLCertificateManager),
        IID_ROW(IMFNetResourceFilter),
        IID_ROW(IMFSourceOpenMonitor),
        IID_ROW(IMFNetProxyLocator),
        IID_ROW(IMFNetProxyLocatorFactory),
        IID_ROW(IMFSaveJob),
        IID_ROW(IMFNetSchemeHandlerConfig),
        IID_ROW(IMFSchemeHandler),
        IID_ROW(IMFByteStreamHandler),
        IID_ROW(IMFTrustedInput),
        IID_ROW(IMFInputTrustAuthority),
        IID_ROW(IMFTrustedOutput),
        IID_ROW(IMFOutputTrustAuthority),
        IID_ROW(IMFOutputPolicy),
        IID_ROW(IMFOutputSchema),
        IID_ROW(IMFSecureChannel),
        IID_ROW(IMFSampleProtection),
        UUID_ROW(IMFMediaSinkPreroll),
        UUID_ROW(IMFFinalizableMediaSink),
        IID_ROW(IMFStreamingSinkConfig),
        IID_ROW(IMFRemoteProxy),
        IID_ROW(IMFObjectReferenceStream),
        IID_ROW(IMFPMPHost),
        IID_ROW(IMFPMPClient),
        IID_ROW(IMFPMPServer),
        IID_ROW(IMFRemoteDesktopPlugin),
        IID_ROW(IMFSAMIStyle),
        IID_ROW(IMFTranscodeProfile),
        IID_ROW(IMFTranscodeSinkInfoProvider),
        IID_ROW(IMFFieldOfUseMFTUnlock),
        IID_ROW(IMFLocalMFTRegistration),
        IID_ROW(IMFCapturePhotoConfirmation),
        IID_ROW(IMFPMPHostApp),
        IID_ROW(IMFPMPClientApp),
        IID_ROW(IMFMediaStreamSourceSampleRequest),
        UUID_ROW(IMFTrackedSample),
        IID_ROW(IMFProtectedEnvironmentAccess),
        IID_ROW(IMFSignedLibrary),
        IID_ROW(IMFSystemId),
        IID_ROW(IMFContentProtectionDevice),
        IID_ROW(IMFContentDecryptorContext),
        IID_ROW(IMFNetCrossOriginSupport),
        IID_ROW(IMFHttpDownloadRequest),
        IID_ROW(IMFHttpDownloadSession),
        IID_ROW(IMFHttpDownloadSessionProvider),
        IID_ROW(IMFMediaSource2),
        IID_ROW(IMFMediaStream2),
        IID_ROW(IMFSensorDevice),
        IID_ROW(IMFSensorGroup),
        IID_ROW(IMFSensorStream),
        IID_ROW(IMFSensorTransformFactory),
        UUID_ROW(IMFSensorProfile),
        UUID_ROW(IMFSensorProfileCollection),
        IID_ROW(IMFSensorProcessActivity),
        IID_ROW(IMFSensorActivityReport),
        IID_ROW(IMFSensorActivitiesReport),
        IID_ROW(IMFSensorActivitiesReportCallback),
        IID_ROW(IMFSensorActivityMonitor),
        UUID_ROW(IMFAttributes),
        UUID_ROW(IMFMediaBuffer),
        UUID_ROW(IMFSample),
        UUID_ROW(IMF2DBuffer),
        UUID_ROW(IMF2DBuffer2),
        UUID_ROW(IMFDXGIBuffer),
        UUID_ROW(IMFMediaType),
        UUID_ROW(IMFAudioMediaType),
        UUID_ROW(IMFVideoMediaType),
        UUID_ROW(IMFAsyncResult),
        UUID_ROW(IMFAsyncCallback),
        UUID_ROW(IMFAsyncCallbackLogging),
        UUID_ROW(IMFMediaEvent),
        UUID_ROW(IMFMediaEventGenerator),
        UUID_ROW(IMFRemoteAsyncCallback),
        UUID_ROW(IMFByteStream),
        UUID_ROW(IMFByteStreamProxyClassFactory),
        UUID_ROW(IMFSampleOutputStream),
        UUID_ROW(IMFCollection),
        UUID_ROW(IMFMediaEventQueue),
        UUID_ROW(IMFActivate),
        UUID_ROW(IMFPluginControl),
        UUID_ROW(IMFPluginControl2),
        UUID_ROW(IMFDXGIDeviceManager),
        UUID_ROW(IMFMuxStreamAttributesManager),
        UUID_ROW(IMFMuxStreamMediaTypeManager),
        UUID_ROW(IMFMuxStreamSampleManager),
        UUID_ROW(IMFTransform),
        IID_ROW(IMFDeviceTransform),
        IID_ROW(IMFDeviceTransformCallback),
    };
    // The count is the only check on this long list, so a row lost in a merge stops the build
    // instead of turning a name into a bare GUID at run time.
    static_assert(std::size(InterfaceTable) == 153);
}

// Linear search, at most one comparison per row: 153 for an interface that is not listed. The
// caller chooses the table, so the same GUID can have a name in one lookup and none in another.
std::wstring GuidLookupText(std::span<const GuidNameRow> Rows, const GUID& Value)
{
    // The name is converted to UTF-16 only for the matching row, so rows passed over cost one GUID
    // comparison and no allocation.
    for(const GuidNameRow& Row : Rows)
        if(IsEqualGUID(Row.Key, Value))
            return WideFromUtf8(Row.Name);
    // Also the result for an empty span, where the loop body never runs.
    return GuidText(Value);
}

// An interface identifier passed here gets the braced text even if InterfaceTable lists it,
// because only the seven service rows are searched.
std::wstring ServiceName(const GUID& Value)
{
    return GuidLookupText(ServiceTable, Value);
}

// Names IPropertyStore, which InterfaceName shows as a braced GUID. The other seven interfaces
// listed for it read the same from both functions.
std::wstring ServiceInterfaceName(const GUID& Value)
{
    return GuidLookupText(ServiceInterfaceTable, Value);
}

// Does not fall back to the service interface table: a key missing from InterfaceTable goes
// straight to GuidText.
std::wstring InterfaceName(const GUID& Value)
{
    return GuidLookupText(InterfaceTable, Value);
}

// The span points at the table itself, which has static storage duration, so callers may keep it
// without copying the rows.
std::span<const GuidNameRow> ServiceRows()
{
    return ServiceTable;
}

// Gives the rows in declaration order, the order in which ServiceInterfaceName searches them.
std::span<const GuidNameRow> ServiceInterfaceRows()
{
    return ServiceInterfaceTable;
}

// The array's length travels in the span, so a caller that walks the rows needs no count of its
// own and follows the table when it grows.
std::span<const GuidNameRow> InterfaceRows()
{
    return InterfaceTable;
}
