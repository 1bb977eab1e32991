// Name tables and their fallbacks, from arrays of cases.

#include "Compiler.h"
#include "Error.h"
#include "NameTables.h"

#include <gtest/gtest.h>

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
