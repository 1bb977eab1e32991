/*
 * Defines compile-time GUID constants under the IID_ names that a platform header would use, so
 * code can refer to these interfaces whichever headers the build finds. The platform headers are
 * included before the first condition because the conditions test macros those headers define;
 * tested earlier, each interface would look absent and a constant could clash with a later
 * declaration. Nearly every entry is a closed pair of one condition and one constant, with no
 * dependence on its neighbours. The entry for IMFMediaStream2 differs: it is switched on by a
 * macro of the project.
 */
#pragma once

// Identifiers of the interfaces the interface name table names but the MinGW-w64 headers lack
// (their interfaces are absent or only forward-declared there), written from the platform's
// documented values. Each is skipped when the SDK header declares the interface. Only the table
// (MediaNameTables.cpp) needs them.

#include "Common/Compat.h"

#include <evr.h>
#include <mfidl.h>
#include <mftransform.h>

#if !defined(__IMFDXGIDeviceManagerSource_INTERFACE_DEFINED__)
// A header that only forward-declares the interface sets a different macro, ending in
// _FWD_DEFINED__, so the constant is still compiled in that case. As an inline variable it may be
// included by several translation units and remains one object. Being constexpr, it has its value
// before any dynamic initialisation runs, so a static table can read it at start-up.
inline constexpr GUID IID_IMFDXGIDeviceManagerSource = GUID_FROM_TEXT("20BC074B-7A8D-4609-8C3B-64A0A3B5D7CE");
#endif
#if !defined(__IMFContentProtectionManager_INTERFACE_DEFINED__)
// The text is the usual 8-4-4-4-12 form without braces. Here ACF92459 is Data1, 6A61 is Data2,
// 42BD is Data3, and B57C followed by B43E51203CB0 gives the eight bytes of Data4.
inline constexpr GUID IID_IMFContentProtectionManager = GUID_FROM_TEXT("ACF92459-6A61-42BD-B57C-B43E51203CB0");
#endif
#if !defined(__IMFContentEnabler_INTERFACE_DEFINED__)
// The interface name stands in both the condition and the constant, and the two must agree. A
// misspelt macro in the condition is simply undefined, so the entry would be compiled even where
// the header declares the interface.
inline constexpr GUID IID_IMFContentEnabler = GUID_FROM_TEXT("D3C4EF59-49CE-4381-9071-D5BCD044C770");
#endif
#if !defined(__IMFTimecodeTranslate_INTERFACE_DEFINED__)
// A mistyped digit still makes a well-formed GUID, so the compiler cannot tell that it belongs to
// no interface or to another one.
inline constexpr GUID IID_IMFTimecodeTranslate = GUID_FROM_TEXT("AB9D8661-F7E8-4EF4-9861-89F334F94E74");
#endif
#if !defined(__IMFSeekInfo_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSeekInfo = GUID_FROM_TEXT("26AFEA53-D9ED-42B5-AB80-E64F9EE34779");
#endif
#if !defined(__IMFAudioPolicy_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFAudioPolicy = GUID_FROM_TEXT("A0638C2B-6465-4395-9AE7-A321A9FD2856");
#endif
#if !defined(__IMFSampleGrabberSinkCallback2_INTERFACE_DEFINED__)
// A later version of an interface has an identifier of its own, so this value does not match a
// query for IMFSampleGrabberSinkCallback.
inline constexpr GUID IID_IMFSampleGrabberSinkCallback2 = GUID_FROM_TEXT("CA86AA50-C46E-429E-AB27-16D6AC6844CB");
#endif
#if !defined(__IMFWorkQueueServices_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFWorkQueueServices = GUID_FROM_TEXT("35FE1BB8-A3A9-40FE-BBEC-EB569C9CCCA3");
#endif
#if !defined(__IMFWorkQueueServicesEx_INTERFACE_DEFINED__)
// Tested apart from IMFWorkQueueServices, because a header may declare the older interface and
// lack the extended one; a shared condition would then define one constant twice or leave the
// other out.
inline constexpr GUID IID_IMFWorkQueueServicesEx = GUID_FROM_TEXT("96BF961B-40FE-42F1-BA9D-320238B49700");
#endif
#if !defined(__IMFQualityManager_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFQualityManager = GUID_FROM_TEXT("8D009D86-5B9F-4115-B1FC-9F80D52AB8AB");
#endif
#if !defined(__IMFQualityAdvise_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFQualityAdvise = GUID_FROM_TEXT("EC15E2E9-E36B-4F7C-8758-77D452EF4CE7");
#endif
#if !defined(__IMFQualityAdvise2_INTERFACE_DEFINED__)
// The second version cannot be derived from the first: EC15E2E9 and F3706F0D share no pattern, so
// each value has to be written out.
inline constexpr GUID IID_IMFQualityAdvise2 = GUID_FROM_TEXT("F3706F0D-8EA2-4886-8000-7155E9EC2EAE");
#endif
#if !defined(__IMFQualityAdviseLimits_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFQualityAdviseLimits = GUID_FROM_TEXT("DFCD8E4D-30B5-4567-ACAA-8EB5B7853DC9");
#endif
#if !defined(__IMFRealTimeClient_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFRealTimeClient = GUID_FROM_TEXT("2347D60B-3FB5-480C-8803-8DF3ADCD3EF0");
#endif
#if !defined(__IMFRealTimeClientEx_INTERFACE_DEFINED__)
// This is a separate interface and not a superset of IMFRealTimeClient, so an object may answer
// for either one without the other.
inline constexpr GUID IID_IMFRealTimeClientEx = GUID_FROM_TEXT("03910848-AB16-4611-B100-17B88AE2F248");
#endif
#if !defined(__IMFSequencerSource_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSequencerSource = GUID_FROM_TEXT("197CD219-19CB-4DE1-A64C-ACF2EDCBE59E");
#endif
#if !defined(__IMFMediaSourceTopologyProvider_INTERFACE_DEFINED__)
// Differs from the next entry in a single digit, 0E1D6009 against 0E1D600A. Take care not to swap
// the two when editing.
inline constexpr GUID IID_IMFMediaSourceTopologyProvider = GUID_FROM_TEXT("0E1D6009-C9F3-442D-8C51-A42D2D49452F");
#endif
#if !defined(__IMFMediaSourcePresentationProvider_INTERFACE_DEFINED__)
// The last twelve bytes equal those of IMFMediaSourceTopologyProvider, so only a comparison that
// includes Data1 tells the two apart.
inline constexpr GUID IID_IMFMediaSourcePresentationProvider = GUID_FROM_TEXT("0E1D600A-C9F3-442D-8C51-A42D2D49452F");
#endif
#if !defined(__IMFTopologyNodeAttributeEditor_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFTopologyNodeAttributeEditor = GUID_FROM_TEXT("676AA6DD-238A-410D-BB99-65668D01605A");
#endif
#if !defined(__IMFByteStreamCacheControl_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFByteStreamCacheControl = GUID_FROM_TEXT("F5042EA4-7A96-4A75-AA7B-2BE1EF7F88D5");
#endif
#if !defined(__IMFByteStreamTimeSeek_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFByteStreamTimeSeek = GUID_FROM_TEXT("64976BFA-FB61-4041-9069-8C9A5F659BEB");
#endif
#if !defined(__IMFByteStreamCacheControl2_INTERFACE_DEFINED__)
// The number is part of the interface name, not of the macro pattern: the condition for the first
// version is a different macro, and either constant can be present alone.
inline constexpr GUID IID_IMFByteStreamCacheControl2 = GUID_FROM_TEXT("71CE469C-F34B-49EA-A56B-2D2A10E51149");
#endif
#if !defined(__IMFNetCredential_INTERFACE_DEFINED__)
// First of three consecutive identifiers, 5B87EF6A, 5B87EF6B and 5B87EF6C, for the credential, its
// manager and its cache. The rest of the value is the same in all three.
inline constexpr GUID IID_IMFNetCredential = GUID_FROM_TEXT("5B87EF6A-7ED8-434F-BA0E-184FAC1628D1");
#endif
#if !defined(__IMFNetCredentialManager_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFNetCredentialManager = GUID_FROM_TEXT("5B87EF6B-7ED8-434F-BA0E-184FAC1628D1");
#endif
#if !defined(__IMFNetCredentialCache_INTERFACE_DEFINED__)
// Last of the run of three; a copy of the entry above with only the names changed would give two
// interfaces the same identifier.
inline constexpr GUID IID_IMFNetCredentialCache = GUID_FROM_TEXT("5B87EF6C-7ED8-434F-BA0E-184FAC1628D1");
#endif
#if !defined(__IMFSSLCertificateManager_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSSLCertificateManager = GUID_FROM_TEXT("61F7D887-1230-4A8B-AEBA-8AD434D1A64D");
#endif
#if !defined(__IMFNetResourceFilter_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFNetResourceFilter = GUID_FROM_TEXT("091878A3-BF11-4A5C-BC9F-33995B06EF2D");
#endif
#if !defined(__IMFSourceOpenMonitor_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSourceOpenMonitor = GUID_FROM_TEXT("059054B3-027C-494C-A27D-9113291CF87F");
#endif
#if !defined(__IMFNetProxyLocator_INTERFACE_DEFINED__)
// Paired with the factory below: E9CD0383 here, E9CD0384 there, with equal remaining fields.
inline constexpr GUID IID_IMFNetProxyLocator = GUID_FROM_TEXT("E9CD0383-A268-4BB4-82DE-658D53574D41");
#endif
#if !defined(__IMFNetProxyLocatorFactory_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFNetProxyLocatorFactory = GUID_FROM_TEXT("E9CD0384-A268-4BB4-82DE-658D53574D41");
#endif
#if !defined(__IMFSaveJob_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSaveJob = GUID_FROM_TEXT("E9931663-80BF-4C6E-98AF-5DCF58747D1F");
#endif
#if !defined(__IMFNetSchemeHandlerConfig_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFNetSchemeHandlerConfig = GUID_FROM_TEXT("7BE19E73-C9BF-468A-AC5A-A5E8653BEC87");
#endif
#if !defined(__IMFSchemeHandler_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSchemeHandler = GUID_FROM_TEXT("6D4C7B74-52A0-4BB7-B0DB-55F29F47A668");
#endif
#if !defined(__IMFByteStreamHandler_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFByteStreamHandler = GUID_FROM_TEXT("BB420AA4-765B-4A1F-91FE-D6A8A143924C");
#endif
#if !defined(__IMFTrustedInput_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFTrustedInput = GUID_FROM_TEXT("542612C4-A1B8-4632-B521-DE11EA64A0B0");
#endif
#if !defined(__IMFInputTrustAuthority_INTERFACE_DEFINED__)
// This entry and the next two share everything after Data1: D19F8E98 here, then D19F8E95 and
// D19F8E94. The values run downwards and skip two numbers, so they cannot be filled in by
// counting.
inline constexpr GUID IID_IMFInputTrustAuthority = GUID_FROM_TEXT("D19F8E98-B126-4446-890C-5DCB7AD71453");
#endif
#if !defined(__IMFTrustedOutput_INTERFACE_DEFINED__)
// The output side is close to the input authority above in value, but IMFTrustedInput is not part
// of the run: its identifier starts with 542612C4.
inline constexpr GUID IID_IMFTrustedOutput = GUID_FROM_TEXT("D19F8E95-B126-4446-890C-5DCB7AD71453");
#endif
#if !defined(__IMFOutputTrustAuthority_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFOutputTrustAuthority = GUID_FROM_TEXT("D19F8E94-B126-4446-890C-5DCB7AD71453");
#endif
#if !defined(__IMFOutputPolicy_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFOutputPolicy = GUID_FROM_TEXT("7F00F10A-DAED-41AF-AB26-5FDFA4DFBA3C");
#endif
#if !defined(__IMFOutputSchema_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFOutputSchema = GUID_FROM_TEXT("7BE0FC5B-ABD9-44FB-A5C8-F50136E71599");
#endif
#if !defined(__IMFSecureChannel_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSecureChannel = GUID_FROM_TEXT("D0AE555D-3B12-4D97-B060-0990BC5AEB67");
#endif
#if !defined(__IMFSampleProtection_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSampleProtection = GUID_FROM_TEXT("8E36395F-C7B9-43C4-A54D-512B4AF63C95");
#endif
#if !defined(__IMFStreamingSinkConfig_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFStreamingSinkConfig = GUID_FROM_TEXT("9DB7AA41-3CC5-40D4-8509-555804AD34CC");
#endif
#if !defined(__IMFRemoteProxy_INTERFACE_DEFINED__)
// Nearly the same as IMFPMPServer further down: 994E23AD here, 994E23AF there. The two entries are
// not adjacent, so the likeness is easy to overlook.
inline constexpr GUID IID_IMFRemoteProxy = GUID_FROM_TEXT("994E23AD-1CC2-493C-B9FA-46F1CB040FA4");
#endif
#if !defined(__IMFObjectReferenceStream_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFObjectReferenceStream = GUID_FROM_TEXT("09EF5BE3-C8A7-469E-8B70-73BF25BB193F");
#endif
#if !defined(__IMFPMPHost_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFPMPHost = GUID_FROM_TEXT("F70CA1A9-FDC7-4782-B994-ADFFB1C98606");
#endif
#if !defined(__IMFPMPClient_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFPMPClient = GUID_FROM_TEXT("6C4E655D-EAD8-4421-B6B9-54DCDBBDF820");
#endif
#if !defined(__IMFPMPServer_INTERFACE_DEFINED__)
// Only the last digit of Data1 separates this from IMFRemoteProxy; a duplicate would make a lookup
// by identifier return whichever entry it meets first.
inline constexpr GUID IID_IMFPMPServer = GUID_FROM_TEXT("994E23AF-1CC2-493C-B9FA-46F1CB040FA4");
#endif
#if !defined(__IMFRemoteDesktopPlugin_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFRemoteDesktopPlugin = GUID_FROM_TEXT("1CDE6309-CAE0-4940-907E-C1EC9C3D1D4A");
#endif
#if !defined(__IMFSAMIStyle_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSAMIStyle = GUID_FROM_TEXT("A7E025DD-5303-4A62-89D6-E747E1EFAC73");
#endif
#if !defined(__IMFTranscodeProfile_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFTranscodeProfile = GUID_FROM_TEXT("4ADFDBA3-7AB0-4953-A62B-461E7FF3DA1E");
#endif
#if !defined(__IMFTranscodeSinkInfoProvider_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFTranscodeSinkInfoProvider = GUID_FROM_TEXT("8CFFCD2E-5A03-4A3A-AFF7-EDCD107C620E");
#endif
#if !defined(__IMFFieldOfUseMFTUnlock_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFFieldOfUseMFTUnlock = GUID_FROM_TEXT("508E71D3-EC66-4FC3-8775-B4B9ED6BA847");
#endif
#if !defined(__IMFLocalMFTRegistration_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFLocalMFTRegistration = GUID_FROM_TEXT("149C4D73-B4BE-4F8D-8B87-079E926B6ADD");
#endif
#if !defined(__IMFCapturePhotoConfirmation_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFCapturePhotoConfirmation = GUID_FROM_TEXT("19F68549-CA8A-4706-A4EF-481DBC95E12C");
#endif
#if !defined(__IMFPMPHostApp_INTERFACE_DEFINED__)
// Unrelated in value to IMFPMPHost above, despite the name, and guarded by its own macro, since a
// header may have the older interface only.
inline constexpr GUID IID_IMFPMPHostApp = GUID_FROM_TEXT("84D2054A-3AA1-4728-A3B0-440A418CF49C");
#endif
#if !defined(__IMFPMPClientApp_INTERFACE_DEFINED__)
// The same holds for this one and IMFPMPClient: two names, two identifiers, two conditions.
inline constexpr GUID IID_IMFPMPClientApp = GUID_FROM_TEXT("C004F646-BE2C-48F3-93A2-A0983EBA1108");
#endif
#if !defined(__IMFMediaStreamSourceSampleRequest_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFMediaStreamSourceSampleRequest = GUID_FROM_TEXT("380B9AF9-A85B-4E78-A2AF-EA5CE645C6B4");
#endif
#if !defined(__IMFProtectedEnvironmentAccess_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFProtectedEnvironmentAccess = GUID_FROM_TEXT("EF5DC845-F0D9-4EC9-B00C-CB5183D38434");
#endif
#if !defined(__IMFSignedLibrary_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSignedLibrary = GUID_FROM_TEXT("4A724BCA-FF6A-4C07-8E0D-7A358421CF06");
#endif
#if !defined(__IMFSystemId_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSystemId = GUID_FROM_TEXT("FFF4AF3A-1FC1-4EF9-A29B-D26C49E2F31A");
#endif
#if !defined(__IMFContentProtectionDevice_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFContentProtectionDevice = GUID_FROM_TEXT("E6257174-A060-4C9A-A088-3B1B471CAD28");
#endif
#if !defined(__IMFContentDecryptorContext_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFContentDecryptorContext = GUID_FROM_TEXT("7EC4B1BD-43FB-4763-85D2-64FCB5C5F4CB");
#endif
#if !defined(__IMFNetCrossOriginSupport_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFNetCrossOriginSupport = GUID_FROM_TEXT("BC2B7D44-A72D-49D5-8376-1480DEE58B22");
#endif
#if !defined(__IMFHttpDownloadRequest_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFHttpDownloadRequest = GUID_FROM_TEXT("F779FDDF-26E7-4270-8A8B-B983D1859DE0");
#endif
#if !defined(__IMFHttpDownloadSession_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFHttpDownloadSession = GUID_FROM_TEXT("71FA9A2C-53CE-4662-A132-1A7E8CBF62DB");
#endif
#if !defined(__IMFHttpDownloadSessionProvider_INTERFACE_DEFINED__)
// The request, session and provider entries have unrelated values and independent conditions, so a
// header that declares one of them removes just that constant.
inline constexpr GUID IID_IMFHttpDownloadSessionProvider = GUID_FROM_TEXT("1B4CF4B9-3A16-4115-839D-03CC5C99DF01");
#endif
#if !defined(__IMFMediaSource2_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFMediaSource2 = GUID_FROM_TEXT("FBB03414-D13B-4786-8319-5AC51FC0A136");
#endif
#if defined(VELMORA_DECLARES_IMFMEDIASTREAM2)
// The test is the reverse of the others: the constant exists when the macro is defined, and the
// header's own macro is not consulted. VELMORA_DECLARES_IMFMEDIASTREAM2 must therefore be defined
// before this point, and only in builds where no platform header declares the same identifier, or
// the two declarations clash.
inline constexpr GUID IID_IMFMediaStream2 = GUID_FROM_TEXT("C5BC37D6-75C7-46A1-A132-81B5F723C20F");
#endif
#if !defined(__IMFSensorDevice_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSensorDevice = GUID_FROM_TEXT("FB9F48F2-2A18-4E28-9730-786F30F04DC4");
#endif
#if !defined(__IMFSensorGroup_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSensorGroup = GUID_FROM_TEXT("4110243A-9757-461F-89F1-F22345BCAB4E");
#endif
#if !defined(__IMFSensorStream_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSensorStream = GUID_FROM_TEXT("E9A42171-C56E-498A-8B39-EDA5A070B7FC");
#endif
#if !defined(__IMFSensorTransformFactory_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSensorTransformFactory = GUID_FROM_TEXT("EED9C2EE-66B4-4F18-A697-AC7D3960215C");
#endif
#if !defined(__IMFSensorProcessActivity_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSensorProcessActivity = GUID_FROM_TEXT("39DC7F4A-B141-4719-813C-A7F46162A2B8");
#endif
#if !defined(__IMFSensorActivityReport_INTERFACE_DEFINED__)
// The singular name; the next entry is the plural, IMFSensorActivitiesReport. The names differ by
// a few letters but the values differ throughout, so check the value when changing either.
inline constexpr GUID IID_IMFSensorActivityReport = GUID_FROM_TEXT("3E8C4BE1-A8C2-4528-90DE-2851BDE5FEAD");
#endif
#if !defined(__IMFSensorActivitiesReport_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSensorActivitiesReport = GUID_FROM_TEXT("683F7A5E-4A19-43CD-B1A9-DBF4AB3F7777");
#endif
#if !defined(__IMFSensorActivitiesReportCallback_INTERFACE_DEFINED__)
// The callback has its own identifier beside the report it goes with; neither can stand in for the
// other in a query.
inline constexpr GUID IID_IMFSensorActivitiesReportCallback = GUID_FROM_TEXT("DE5072EE-DBE3-46DC-8A87-B6F631194751");
#endif
#if !defined(__IMFSensorActivityMonitor_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFSensorActivityMonitor = GUID_FROM_TEXT("D0CEF145-B3F4-4340-A2E5-7A5080CA05CB");
#endif
#if !defined(__IMFDeviceTransform_INTERFACE_DEFINED__)
inline constexpr GUID IID_IMFDeviceTransform = GUID_FROM_TEXT("D818FBD8-FC46-42F2-87AC-1EA2D1F9BF32");
#endif
#if !defined(__IMFDeviceTransformCallback_INTERFACE_DEFINED__)
// A new entry follows the same pattern and may go anywhere below the includes, because no entry
// reads another.
inline constexpr GUID IID_IMFDeviceTransformCallback = GUID_FROM_TEXT("6D5CB646-29EC-41FB-8179-8C4C6D750811");
#endif
