// Name tables and their fallbacks, from arrays of cases.

#include "Common/Compat.h"
#include "Common/Compiler.h"
#include "Common/Error.h"
#include "Common/InterfaceIdentifiers.h"
#include "HostNameTables.h"
#include "Common/NameTables.h"

#include <mfidl.h>
#include <propsys.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string>

// Checks the lookups that turn event codes, flag sets, variant types and GUIDs into names, and the
// rows behind some of those lookups. Case tests pair an input with its exact text, including
// inputs that no row names, which must come back as hexadecimal or as a braced GUID. Row tests
// walk whole tables for order, size and duplicate keys. The last two tests compare the
// hand-written interface identifiers with two separate lists of expected values, going through
// TableName and FindHandWritten. The tests share only constant data, so they can run in any order,
// and their checks are non-fatal, so one run reports every bad row.
TEST(NameTables, MediaEventTypeName)
{
    struct Case
    {
        uint32_t Value;
        const char* Expected;
    };
    // Anchors share their value with the member before them and are never shown.
    const Case Cases[] = {
        { 0, "MEUnknown" },
        { 3, "MENonFatalError" },
        { 129, "MESessionStreamSinkFormatChanged" },
        { 201, "MESourceStarted" },
        { 213, "MEMediaSample" },
        { 222, "MESequencerSourceTopologyUpdated" },
        { 321, "MEAudioSessionExclusiveModeOverride" },
        { 327, "MECaptureAudioSessionServerShutdown" },
        { 403, "MEPolicySet" },
        { 516, "MEWMDRMRevocationDownloadCompleted" },
        { 900, "MEContentProtectionMetadata" },
        { 504, "0x1F8" },
        { 1000, "0x3E8" },
        { 0xFFFFFFFFu, "0xFFFFFFFF" },
    };
    for(const Case& Item : Cases)
        EXPECT_EQ(MediaEventTypeName(Item.Value), Item.Expected) << Item.Value;
}

TEST(NameTables, MediaEventRowsAscendAndAnchorsFollowTheirMember)
{
    // Lookups scan in row order; an out-of-order row would hide a later member.
    const auto Rows = MediaEventTypeRows();
    // Starts at 1 because each step compares a row with the one before it. A table of no rows or
    // one row passes without a check.
    for(size_t Index = 1; Index < Rows.size(); ++Index)
    {
        // Equal neighbours are allowed here because an anchor repeats the value of its member; the
        // check below decides whether such a pair is legitimate.
        EXPECT_LE(Rows[Index - 1].Value, Rows[Index].Value) << Rows[Index].Name;
        if(Rows[Index - 1].Value == Rows[Index].Value)
        {
            // Only the second row of an equal pair is tested, which fixes the order: the real
            // member first, then the anchor. With the two swapped, a scan in row order would meet
            // the anchor first and return its name.
            EXPECT_NE(std::string(Rows[Index].Name).find("Anchor"), std::string::npos) << Rows[Index].Name;
        }
    }
}

TEST(NameTables, GuidTextIsBracedUpperCase)
{
    // The text is lower case on purpose: the upper-case result then proves that GuidText formats
    // the value itself. The constexpr also requires the text to be parsed at compile time, while
    // the documented values further down are parsed at run time.
    constexpr GUID Source = GUID_FROM_TEXT("6b70dd2d-bd33-417f-91dc-de72e314bb39");
    EXPECT_EQ(GuidText(Source), L"{6B70DD2D-BD33-417F-91DC-DE72E314BB39}");
    // Zero fields must keep their full width of 8, 4, 4, 4 and 12 digits, so leading zeros may not
    // be dropped.
    EXPECT_EQ(GuidText(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
}

TEST(NameTables, ValueLookupsOfTheHostProgram)
{
    struct Case
    {
        // A plain function pointer lets one array drive several lookups, so a function added here
        // must have exactly this signature.
        std::string (*Lookup)(uint32_t);
        uint32_t Value;
        const char* Expected;
    };
    // Known bits are named from the lowest up and what is left over follows as one hexadecimal
    // number. For example, 6 is 2 + 4: 2 gives the software flag and the unnamed 4 gives "0x4".
    // Zero has a name of its own, and a value without any known bit, such as 0x80000000, is
    // hexadecimal alone. Control events are single values instead of bit sets, so 3 gives "0x3"
    // and not the names of 1 and 2.
    const Case Cases[] = {
        { AdapterFlagsText, 0, "DXGI_ADAPTER_FLAG_NONE" },
        { AdapterFlagsText, 2, "DXGI_ADAPTER_FLAG_SOFTWARE" },
        { AdapterFlagsText, 3, "DXGI_ADAPTER_FLAG_REMOTE | DXGI_ADAPTER_FLAG_SOFTWARE" },
        { AdapterFlagsText, 6, "DXGI_ADAPTER_FLAG_SOFTWARE | 0x4" },
        { AdapterFlagsText, 0x80000000u, "0x80000000" },
        { AdapterFlags3Text, 0, "DXGI_ADAPTER_FLAG3_NONE" },
        { AdapterFlags3Text, 0x41, "DXGI_ADAPTER_FLAG3_REMOTE | 0x40" },
        { AdapterFlags3Text, 0x3F, "DXGI_ADAPTER_FLAG3_REMOTE | DXGI_ADAPTER_FLAG3_SOFTWARE | DXGI_ADAPTER_FLAG3_ACG_COMPATIBLE | "
                                   "DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES | DXGI_ADAPTER_FLAG3_SUPPORT_NON_MONITORED_FENCES | "
                                   "DXGI_ADAPTER_FLAG3_KEYED_MUTEX_CONFORMANCE" },
        { ConsoleControlEventName, 0, "CTRL_C_EVENT" },
        { ConsoleControlEventName, 2, "CTRL_CLOSE_EVENT" },
        { ConsoleControlEventName, 3, "0x3" },
        { ConsoleControlEventName, 6, "CTRL_SHUTDOWN_EVENT" },
    };
    // The failure message adds only the number; the expected text beside it tells which lookup was
    // called.
    for(const Case& Item : Cases)
        EXPECT_EQ(Item.Lookup(Item.Value), Item.Expected) << Item.Value;
}

// Traces how a type splits into modifiers and base. 0x5011 is 0x1000 + 0x4000 + 0x0011, giving
// vector, by-reference and VT_UI1. 0x2000 leaves base 0, which is still written out as VT_EMPTY.
// 0xFFFF loses 0x7000 to the three modifiers and leaves 0x8FFF, which has no name and is printed
// as a number.
TEST(NameTables, VarTypeName)
{
    struct Case
    {
        // VARTYPE is 16 bits wide, so 0xFFFF in the cases below is the largest possible input.
        VARTYPE Value;
        const char* Expected;
    };
    // The modifiers 0x7000 come first; 0x8000 stays with the base and shows it in hexadecimal.
    const Case Cases[] = {
        { 0x0000, "VT_EMPTY" },
        { 0x0048, "VT_CLSID" },
        { 0x0049, "VT_VERSIONED_STREAM" },
        { 0x0020, "0x20" },
        { 0x1011, "VT_VECTOR | VT_UI1" },
        { 0x5011, "VT_VECTOR | VT_BYREF | VT_UI1" },
        { 0x2000, "VT_ARRAY | VT_EMPTY" },
        { 0x8003, "0x8003" },
        { 0x9003, "VT_VECTOR | 0x8003" },
        { 0xFFFF, "VT_VECTOR | VT_ARRAY | VT_BYREF | 0x8FFF" },
    };
    for(const Case& Item : Cases)
        EXPECT_EQ(VarTypeName(Item.Value), Item.Expected) << Item.Value;
}

TEST(NameTables, GuidLookupsFallBackToBracedText)
{
    // Must stay absent from the tables it is looked up in. Its fields hold different digits, so
    // bytes swapped within a field while formatting would change the text.
    constexpr GUID Unknown = GUID_FROM_TEXT("01234567-89AB-CDEF-0123-456789ABCDEF");
    struct Case
    {
        std::wstring (*Lookup)(const GUID&);
        GUID Value;
        const wchar_t* Expected;
    };
    // The same identifier can be known to one lookup and unknown to another: IPropertyStore has a
    // name among the service interfaces, but InterfaceName must answer with its braced text.
    // TableName below depends on exactly this fallback.
    const Case Cases[] = {
        { ServiceName, GUID_FROM_TEXT("F09992F7-9FBA-4C4A-A37F-8C47B4E1DFE7"), L"MF_MEDIASOURCE_SERVICE" },
        { ServiceName, GUID_FROM_TEXT("866FA297-B802-4BF8-9DC9-5E3B6A9F53C9"), L"MF_RATE_CONTROL_SERVICE" },
        { ServiceName, GUID_FROM_TEXT("3CB1F275-0505-4C5D-AE71-0A556344EFA1"), L"MFNETSOURCE_STATISTICS_SERVICE" },
        { ServiceName, Unknown, L"{01234567-89AB-CDEF-0123-456789ABCDEF}" },
        { ServiceInterfaceName, GUID_FROM_TEXT("EC15E2E9-E36B-4F7C-8758-77D452EF4CE7"), L"IMFQualityAdvise" },
        { ServiceInterfaceName, GUID_FROM_TEXT("886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99"), L"IPropertyStore" },
        { ServiceInterfaceName, GUID_FROM_TEXT("86CBC910-E533-4751-8E3B-F19B5B806A03"), L"IMFVideoSampleAllocator" },
        // A service name is not an interface name: the tables are separate.
        { ServiceInterfaceName, GUID_FROM_TEXT("F09992F7-9FBA-4C4A-A37F-8C47B4E1DFE7"), L"{F09992F7-9FBA-4C4A-A37F-8C47B4E1DFE7}" },
        { InterfaceName, __uuidof(IPropertyStore), L"{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}" },
        { InterfaceName, __uuidof(IMFMediaSource), L"IMFMediaSource" },
        { InterfaceName, __uuidof(IUnknown), L"{00000000-0000-0000-C000-000000000046}" },
        // Near-identical identifiers, each to its own name.
        { InterfaceName, GUID_FROM_TEXT("0E1D6009-C9F3-442D-8C51-A42D2D49452F"), L"IMFMediaSourceTopologyProvider" },
        { InterfaceName, GUID_FROM_TEXT("0E1D600A-C9F3-442D-8C51-A42D2D49452F"), L"IMFMediaSourcePresentationProvider" },
        { InterfaceName, GUID_FROM_TEXT("5B87EF6A-7ED8-434F-BA0E-184FAC1628D1"), L"IMFNetCredential" },
        { InterfaceName, GUID_FROM_TEXT("5B87EF6B-7ED8-434F-BA0E-184FAC1628D1"), L"IMFNetCredentialManager" },
        { InterfaceName, GUID_FROM_TEXT("5B87EF6C-7ED8-434F-BA0E-184FAC1628D1"), L"IMFNetCredentialCache" },
        { InterfaceName, GUID_FROM_TEXT("E9CD0383-A268-4BB4-82DE-658D53574D41"), L"IMFNetProxyLocator" },
        { InterfaceName, GUID_FROM_TEXT("E9CD0384-A268-4BB4-82DE-658D53574D41"), L"IMFNetProxyLocatorFactory" },
        { InterfaceName, GUID_FROM_TEXT("D19F8E94-B126-4446-890C-5DCB7AD71453"), L"IMFOutputTrustAuthority" },
        { InterfaceName, GUID_FROM_TEXT("D19F8E95-B126-4446-890C-5DCB7AD71453"), L"IMFTrustedOutput" },
        { InterfaceName, GUID_FROM_TEXT("D19F8E98-B126-4446-890C-5DCB7AD71453"), L"IMFInputTrustAuthority" },
        { InterfaceName, GUID_FROM_TEXT("994E23AD-1CC2-493C-B9FA-46F1CB040FA4"), L"IMFRemoteProxy" },
        { InterfaceName, GUID_FROM_TEXT("994E23AF-1CC2-493C-B9FA-46F1CB040FA4"), L"IMFPMPServer" },
        { InterfaceName, GUID_FROM_TEXT("2424B3F2-EB23-40F1-91AA-74BDDEEA0883"), L"IMFVideoProcessorControl3" },
        { InterfaceName, GUID_FROM_TEXT("22F765D1-8DAB-4107-846D-56BAF72215E7"), L"IMFSensorProfile" },
        { InterfaceName, GUID_FROM_TEXT("D818FBD8-FC46-42F2-87AC-1EA2D1F9BF32"), L"IMFDeviceTransform" },
    };
    // The expected name serves as the message because a GUID is hard to recognise in a failure
    // report.
    for(const Case& Item : Cases)
        EXPECT_EQ(Item.Lookup(Item.Value), Item.Expected) << Item.Expected;
}

TEST(NameTables, EveryGuidRowIsFoundByItsOwnKey)
{
    struct Table
    {
        const char* Name;
        // A span only views the rows, so the storage behind it must outlive the loop that reads
        // them.
        std::span<const GuidNameRow> Rows;
        std::wstring (*Lookup)(const GUID&);
        // The expected number of rows, kept by hand: adding or removing a table row means changing
        // it here as well.
        size_t Count;
    };
    const Table Tables[] = {
        { "services", ServiceRows(), ServiceName, 7 },
        { "service interfaces", ServiceInterfaceRows(), ServiceInterfaceName, 8 },
        { "interfaces", InterfaceRows(), InterfaceName, 153 },
    };
    for(const Table& Item : Tables)
    {
        // Catches a row that was lost or added by accident, which the checks below cannot see
        // because they only visit rows that are present.
        EXPECT_EQ(Item.Rows.size(), Item.Count) << Item.Name;
        for(size_t Index = 0; Index < Item.Rows.size(); ++Index)
        {
            const GuidNameRow& Row = Item.Rows[Index];
            // A row with the null key would give a name to GUID_NULL, which stands for no
            // identifier.
            EXPECT_FALSE(IsEqualGUID(Row.Key, GUID_NULL)) << Row.Name;
            // A key held twice would give the second name the first one's text.
            EXPECT_EQ(Item.Lookup(Row.Key), WideFromUtf8(Row.Name)) << Item.Name << ", row " << Index;
            // Compares each pair of rows once, by looking only at earlier rows. It also catches
            // two rows with the same key and the same name, which the lookup check above would
            // accept, and it names both rows involved.
            for(size_t Other = 0; Other < Index; ++Other)
                EXPECT_FALSE(IsEqualGUID(Item.Rows[Other].Key, Row.Key)) << Row.Name << " shares its key with " << Item.Rows[Other].Name;
        }
    }
}

namespace
{
    // Every interface identifier written by hand for the platform headers that lack it.
    struct HandWrittenIdentifier
    {
        const char* Name;
        GUID Value;
    };
    // The included text must expand to initialiser rows in the order name, value. At least one row
    // is needed, since an array whose size is deduced cannot be empty.
    const HandWrittenIdentifier HandWritten[] = {
#include "HandWrittenInterfaceIdentifiers.inc"
    };

    // Each declaration of one of them in the Wine development headers, where it was found and the
    // value it declares (the last row only ends the list).
    struct DeclaredIdentifier
    {
        const char* Name;
        const char* Where;
        // Kept beside the declared value so that the two can be compared without a search by name.
        GUID HandWritten;
        GUID Declared;
    };
    // The closing row also keeps the array valid when the include supplies nothing. The null name
    // is then in the first row, which the test below takes as its sign to skip.
    const DeclaredIdentifier Declared[] = {
#include "PlatformInterfaceIdentifiers.inc"
        { nullptr, nullptr, {}, {} },
    };

    // The platform's documented identifiers of the interfaces the Wine headers do not declare (or
    // only name), typed here as the platform documents them; never taken from the hand-written
    // header, so that a wrong digit there shows as a difference.
    struct DocumentedIdentifier
    {
        const char* Name;
        const char* Documented;
    };
    // Each name here must also exist in HandWritten, or the last test fails. Letter case in the
    // identifiers does not matter, because values are parsed before they are compared.
    const DocumentedIdentifier Documented[] = {
        // Media sources, streams and their services.
        { "IMFDXGIDeviceManagerSource", "20bc074b-7a8d-4609-8c3b-64a0a3b5d7ce" },
        { "IMFMediaSourcePresentationProvider", "0e1d600a-c9f3-442d-8c51-a42d2d49452f" },
        { "IMFTimecodeTranslate", "ab9d8661-f7e8-4ef4-9861-89f334f94e74" },
        { "IMFMediaSource2", "fbb03414-d13b-4786-8319-5ac51fc0a136" },
        { "IMFMediaStream2", "c5bc37d6-75c7-46a1-a132-81b5f723c20f" },
        { "IMFMediaStreamSourceSampleRequest", "380b9af9-a85b-4e78-a2af-ea5ce645c6b4" },
        { "IMFCapturePhotoConfirmation", "19f68549-ca8a-4706-a4ef-481dbc95e12c" },
        { "IMFSAMIStyle", "a7e025dd-5303-4a62-89d6-e747e1efac73" },
        { "IMFTranscodeProfile", "4adfdba3-7ab0-4953-a62b-461e7ff3da1e" },
        { "IMFTranscodeSinkInfoProvider", "8cffcd2e-5a03-4a3a-aff7-edcd107c620e" },
        { "IMFFieldOfUseMFTUnlock", "508e71d3-ec66-4fc3-8775-b4b9ed6ba847" },
        { "IMFByteStreamCacheControl2", "71ce469c-f34b-49ea-a56b-2d2a10e51149" },
        { "IMFObjectReferenceStream", "09ef5be3-c8a7-469e-8b70-73bf25bb193f" },
        // Network sources.
        { "IMFNetCredential", "5b87ef6a-7ed8-434f-ba0e-184fac1628d1" },
        { "IMFNetCredentialManager", "5b87ef6b-7ed8-434f-ba0e-184fac1628d1" },
        { "IMFNetCredentialCache", "5b87ef6c-7ed8-434f-ba0e-184fac1628d1" },
        { "IMFSSLCertificateManager", "61f7d887-1230-4a8b-aeba-8ad434d1a64d" },
        { "IMFNetResourceFilter", "091878a3-bf11-4a5c-bc9f-33995b06ef2d" },
        { "IMFSourceOpenMonitor", "059054b3-027c-494c-a27d-9113291cf87f" },
        { "IMFNetProxyLocator", "e9cd0383-a268-4bb4-82de-658d53574d41" },
        { "IMFNetProxyLocatorFactory", "e9cd0384-a268-4bb4-82de-658d53574d41" },
        { "IMFSaveJob", "e9931663-80bf-4c6e-98af-5dcf58747d1f" },
        { "IMFNetSchemeHandlerConfig", "7be19e73-c9bf-468a-ac5a-a5e8653bec87" },
        { "IMFNetCrossOriginSupport", "bc2b7d44-a72d-49d5-8376-1480dee58b22" },
        { "IMFHttpDownloadRequest", "f779fddf-26e7-4270-8a8b-b983d1859de0" },
        { "IMFHttpDownloadSession", "71fa9a2c-53ce-4662-a132-1a7e8cbf62db" },
        { "IMFHttpDownloadSessionProvider", "1b4cf4b9-3a16-4115-839d-03cc5c99df01" },
        // Content protection and the protected media path.
        { "IMFContentProtectionManager", "acf92459-6a61-42bd-b57c-b43e51203cb0" },
        { "IMFContentEnabler", "d3c4ef59-49ce-4381-9071-d5bcd044c770" },
        { "IMFTrustedInput", "542612c4-a1b8-4632-b521-de11ea64a0b0" },
        { "IMFInputTrustAuthority", "d19f8e98-b126-4446-890c-5dcb7ad71453" },
        { "IMFTrustedOutput", "d19f8e95-b126-4446-890c-5dcb7ad71453" },
        { "IMFOutputTrustAuthority", "d19f8e94-b126-4446-890c-5dcb7ad71453" },
        { "IMFOutputPolicy", "7f00f10a-daed-41af-ab26-5fdfa4dfba3c" },
        { "IMFOutputSchema", "7be0fc5b-abd9-44fb-a5c8-f50136e71599" },
        { "IMFSecureChannel", "d0ae555d-3b12-4d97-b060-0990bc5aeb67" },
        { "IMFSampleProtection", "8e36395f-c7b9-43c4-a54d-512b4af63c95" },
        { "IMFRemoteProxy", "994e23ad-1cc2-493c-b9fa-46f1cb040fa4" },
        { "IMFPMPHost", "f70ca1a9-fdc7-4782-b994-adffb1c98606" },
        { "IMFPMPClient", "6c4e655d-ead8-4421-b6b9-54dcdbbdf820" },
        { "IMFPMPServer", "994e23af-1cc2-493c-b9fa-46f1cb040fa4" },
        { "IMFPMPHostApp", "84d2054a-3aa1-4728-a3b0-440a418cf49c" },
        { "IMFPMPClientApp", "c004f646-be2c-48f3-93a2-a0983eba1108" },
        { "IMFRemoteDesktopPlugin", "1cde6309-cae0-4940-907e-c1ec9c3d1d4a" },
        { "IMFProtectedEnvironmentAccess", "ef5dc845-f0d9-4ec9-b00c-cb5183d38434" },
        { "IMFSignedLibrary", "4a724bca-ff6a-4c07-8e0d-7a358421cf06" },
        { "IMFSystemId", "fff4af3a-1fc1-4ef9-a29b-d26c49e2f31a" },
        { "IMFContentProtectionDevice", "e6257174-a060-4c9a-a088-3b1b471cad28" },
        { "IMFContentDecryptorContext", "7ec4b1bd-43fb-4763-85d2-64fcb5c5f4cb" },
        // Sensor groups, sensor activity and device transforms.
        { "IMFSensorDevice", "fb9f48f2-2a18-4e28-9730-786f30f04dc4" },
        { "IMFSensorGroup", "4110243a-9757-461f-89f1-f22345bcab4e" },
        { "IMFSensorStream", "e9a42171-c56e-498a-8b39-eda5a070b7fc" },
        { "IMFSensorTransformFactory", "eed9c2ee-66b4-4f18-a697-ac7d3960215c" },
        { "IMFSensorProcessActivity", "39dc7f4a-b141-4719-813c-a7f46162a2b8" },
        { "IMFSensorActivityReport", "3e8c4be1-a8c2-4528-90de-2851bde5fead" },
        { "IMFSensorActivitiesReport", "683f7a5e-4a19-43cd-b1a9-dbf4ab3f7777" },
        { "IMFSensorActivitiesReportCallback", "de5072ee-dbe3-46dc-8a87-b6f631194751" },
        { "IMFSensorActivityMonitor", "d0cef145-b3f4-4340-a2e5-7a5080ca05cb" },
        { "IMFDeviceTransform", "d818fbd8-fc46-42f2-87ac-1ea2d1f9bf32" },
        { "IMFDeviceTransformCallback", "6d5cb646-29ec-41fb-8179-8c4c6d750811" },
    };

    // Widens one char at a time, which is right only for ASCII, as interface names are. Text must
    // not be null, because strlen reads it.
    std::wstring Wide(const char* Text) { return std::wstring(Text, Text + strlen(Text)); }

    // The name a table gives Value; the service interfaces have a table of their own.
    std::wstring TableName(const GUID& Value)
    {
        std::wstring Known = InterfaceName(Value);
        // An opening brace marks the fallback text, since an interface name cannot begin with one.
        // For IPropertyStore the first lookup gives "{886D8EEB-...}" and the second gives the
        // name. If both lookups miss, the braced text is returned and fails the caller's
        // comparison with a name.
        if(Known.starts_with(L'{'))
            Known = ServiceInterfaceName(Value);
        return Known;
    }

    // Finds the first row with exactly this name, case included. The result points into the
    // constant array, so it stays valid for the whole run and must not be freed; callers have to
    // handle null for an unknown name.
    const HandWrittenIdentifier* FindHandWritten(const char* Name)
    {
        for(const HandWrittenIdentifier& Item : HandWritten)
            if(strcmp(Item.Name, Name) == 0)
                return &Item;
        return nullptr;
    }
}

// Each interface identifier written by hand, against every declaration of the same name in the
// Wine development headers (an outside source); a name table knows it by the declared value; and
// each hand-written identifier has an outside source, there or in the documented list below.
TEST(NameTables, HandWrittenInterfaceIdentifiersMatchTheWineHeaders)
{
    // A null name in the first row means that there are no declarations to compare. Skipping
    // leaves the whole test, so the search for an outside source further down does not run either.
    if(!Declared[0].Name)
        GTEST_SKIP() << "no Wine development headers at configure time to compare with";
    for(const DeclaredIdentifier& Item : Declared)
    {
        // Stopping here matters: the closing row has a null name, which Wide would pass to strlen.
        if(!Item.Name)
            break;
        // Compares the formatted text instead of the raw structures, so a failure shows two
        // readable identifiers and the differing digit stands out.
        EXPECT_EQ(GuidText(Item.HandWritten), GuidText(Item.Declared)) << Item.Name << " (" << Item.Where << ")";
        // Looks up by the declared value, not the hand-written one, so the name table is held to
        // the outside source too. A name declared in several headers is checked once per
        // declaration.
        EXPECT_EQ(TableName(Item.Declared), Wide(Item.Name)) << Item.Where;
    }
    // Goes the opposite way from the loop above: it starts from the hand-written rows, so an
    // identifier that no outside list mentions cannot pass unnoticed.
    for(const HandWrittenIdentifier& Item : HandWritten)
    {
        bool Source = std::any_of(std::begin(Documented), std::end(Documented), [&](const DocumentedIdentifier& Row) { return strcmp(Row.Name, Item.Name) == 0; });
        // Visits the closing row as well, so the null test must come before strcmp. Once a source
        // is found, the short circuit skips the remaining comparisons.
        for(const DeclaredIdentifier& Row : Declared)
            Source = Source || (Row.Name && strcmp(Row.Name, Item.Name) == 0);
        EXPECT_TRUE(Source) << Item.Name << " is neither declared by the Wine headers nor in the documented list";
    }
}

// The hand-written identifiers the Wine headers do not declare, against the documented values;
// a name table knows each by that value.
TEST(NameTables, HandWrittenInterfaceIdentifiersMatchTheDocumentedValues)
{
    for(const DocumentedIdentifier& Item : Documented)
    {
        const HandWrittenIdentifier* Own = FindHandWritten(Item.Name);
        if(!Own)
        {
            // Records the failure without ending the test, so the remaining rows are still
            // checked. The continue that follows is required because Own is dereferenced below.
            ADD_FAILURE() << Item.Name << " is documented here but not written by hand";
            continue;
        }
        // Parsed at run time from the table's text, so the value compared does not come from the
        // hand-written row.
        const GUID Value = GUID_FROM_TEXT(Item.Documented);
        EXPECT_EQ(GuidText(Own->Value), GuidText(Value)) << Item.Name;
        // Uses the documented value for the lookup, so an error in the table's key shows even if
        // the hand-written row is right. The interface may be in either table that TableName
        // searches.
        EXPECT_EQ(TableName(Value), Wide(Item.Name));
    }
}
