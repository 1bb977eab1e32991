// Name tables and their fallbacks, from arrays of cases.

#include "Compat.h"
#include "Compiler.h"
#include "Error.h"
#include "InterfaceIdentifiers.h"
#include "HostNameTables.h"
#include "NameTables.h"

#include <mfidl.h>
#include <propsys.h>

#include <gtest/gtest.h>

#include <span>
#include <string>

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
    for(size_t Index = 1; Index < Rows.size(); ++Index)
    {
        EXPECT_LE(Rows[Index - 1].Value, Rows[Index].Value) << Rows[Index].Name;
        if(Rows[Index - 1].Value == Rows[Index].Value)
        {
            EXPECT_NE(std::string(Rows[Index].Name).find("Anchor"), std::string::npos) << Rows[Index].Name;
        }
    }
}

TEST(NameTables, GuidTextIsBracedUpperCase)
{
    constexpr GUID Source = GUID_FROM_TEXT("6b70dd2d-bd33-417f-91dc-de72e314bb39");
    EXPECT_EQ(GuidText(Source), L"{6B70DD2D-BD33-417F-91DC-DE72E314BB39}");
    EXPECT_EQ(GuidText(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
}

TEST(NameTables, ValueLookupsOfTheHostProgram)
{
    struct Case
    {
        std::string (*Lookup)(uint32_t);
        uint32_t Value;
        const char* Expected;
    };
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
    for(const Case& Item : Cases)
        EXPECT_EQ(Item.Lookup(Item.Value), Item.Expected) << Item.Value;
}

TEST(NameTables, VarTypeName)
{
    struct Case
    {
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
    constexpr GUID Unknown = GUID_FROM_TEXT("01234567-89AB-CDEF-0123-456789ABCDEF");
    struct Case
    {
        std::wstring (*Lookup)(const GUID&);
        GUID Value;
        const wchar_t* Expected;
    };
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
    for(const Case& Item : Cases)
        EXPECT_EQ(Item.Lookup(Item.Value), Item.Expected) << Item.Expected;
}

TEST(NameTables, EveryGuidRowIsFoundByItsOwnKey)
{
    struct Table
    {
        const char* Name;
        std::span<const GuidNameRow> Rows;
        std::wstring (*Lookup)(const GUID&);
        size_t Count;
    };
    const Table Tables[] = {
        { "services", ServiceRows(), ServiceName, 7 },
        { "service interfaces", ServiceInterfaceRows(), ServiceInterfaceName, 8 },
        { "interfaces", InterfaceRows(), InterfaceName, 153 },
    };
    for(const Table& Item : Tables)
    {
        EXPECT_EQ(Item.Rows.size(), Item.Count) << Item.Name;
        for(size_t Index = 0; Index < Item.Rows.size(); ++Index)
        {
            const GuidNameRow& Row = Item.Rows[Index];
            EXPECT_FALSE(IsEqualGUID(Row.Key, GUID_NULL)) << Row.Name;
            // A key held twice would give the second name the first one's text.
            EXPECT_EQ(Item.Lookup(Row.Key), WideFromUtf8(Row.Name)) << Item.Name << ", row " << Index;
            for(size_t Other = 0; Other < Index; ++Other)
                EXPECT_FALSE(IsEqualGUID(Item.Rows[Other].Key, Row.Key)) << Row.Name << " shares its key with " << Item.Rows[Other].Name;
        }
    }
}

// Each interface identifier written by hand for the platform headers that lack it, against the
// value that an outside source, the Wine development headers, declares for the same name; and
// a name table knows it by that value.
TEST(NameTables, HandWrittenInterfaceIdentifiersMatchTheWineHeaders)
{
    struct Row
    {
        const char* Name;
        GUID HandWritten;
        GUID Declared;
    };
    const Row Rows[] = {
#include "PlatformInterfaceIdentifiers.inc"
        { nullptr, {}, {} },
    };
    if(!Rows[0].Name)
        GTEST_SKIP() << "no Wine development headers at configure time to compare with";
    for(const Row& Item : Rows)
    {
        if(!Item.Name)
            break;
        EXPECT_EQ(GuidText(Item.HandWritten), GuidText(Item.Declared)) << Item.Name;
        const std::wstring Name(Item.Name, Item.Name + strlen(Item.Name));
        // The service interfaces have a table of their own.
        std::wstring Known = InterfaceName(Item.Declared);
        if(Known.starts_with(L'{'))
            Known = ServiceInterfaceName(Item.Declared);
        EXPECT_EQ(Known, Name);
    }
}
