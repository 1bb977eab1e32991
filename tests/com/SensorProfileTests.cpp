// The stand-in's sensor profiles: what is added is kept and handed back.

#include "Common/Compat.h"
#include "Common/ComPtr.h"
#include "SensorProfileInspection.h"

#include <gtest/gtest.h>

#include "MediaSourceClient.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <string>

namespace
{
    const GUID LegacyType = GUID_FROM_TEXT("B4894D81-62B7-4EEC-8740-80658C4A9D3E");
    const GUID HighFrameRateType = GUID_FROM_TEXT("566E6113-8C35-48E7-B89F-D23FDC1219DC");

    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value; after a failed creation the caller gets the pointer as it stands.
    ComPtr<IMFSensorProfile> CreateProfile(const GUID& Type, UINT32 Index)
    {
        ComPtr<IMFSensorProfile> Profile;
        EXPECT_EQ(MFCreateSensorProfile(Type, Index, nullptr, Profile.put()), S_OK);
        return Profile;
    }

    TEST(SensorProfile, KeepsItsIdentifierAndOneFilterPerStream)
    {
        auto Profile = CreateProfile(HighFrameRateType, 3);
        ASSERT_TRUE(Profile);
        SENSORPROFILEID Id {};
        ASSERT_EQ(Profile->GetProfileId(&Id), S_OK);
        EXPECT_EQ(Id.Type, HighFrameRateType);
        EXPECT_EQ(Id.Index, 3u);
        auto Inspection = Profile.as<ISensorProfileInspection>();
        LPWSTR Filter = nullptr;
        // No filter has been added yet, so the lookup has to fail rather than return an empty
        // string.
        EXPECT_EQ(Inspection->GetProfileFilter(0, &Filter), MF_E_NOT_FOUND);
        ASSERT_EQ(Profile->AddProfileFilter(0, L"((RES==;FRT>=60,1;SUT==))"), S_OK);
        ASSERT_EQ(Profile->AddProfileFilter(1, L"((RES==;))"), S_OK);
        // A second filter for stream 0 replaces the first instead of joining it, and stream 1's
        // filter stays untouched; the two reads below check both.
        ASSERT_EQ(Profile->AddProfileFilter(0, L"((FRT>=90,1))"), S_OK);
        ASSERT_EQ(Inspection->GetProfileFilter(0, &Filter), S_OK);
        EXPECT_STREQ(Filter, L"((FRT>=90,1))");
        // The inspection hands out a string the caller frees, so each successful read is paired
        // with a free before Filter is reused.
        CoTaskMemFree(Filter);
        ASSERT_EQ(Inspection->GetProfileFilter(1, &Filter), S_OK);
        EXPECT_STREQ(Filter, L"((RES==;))");
        CoTaskMemFree(Filter);
        EXPECT_EQ(Profile->AddProfileFilter(0, nullptr), E_INVALIDARG);
        EXPECT_EQ(MFCreateSensorProfile(LegacyType, 0, nullptr, nullptr), E_POINTER);
    }

    TEST(SensorProfileCollection, AddsFindsAndRemovesByIdentifierAndIndex)
    {
        ComPtr<IMFSensorProfileCollection> Collection;
        ASSERT_EQ(MFCreateSensorProfileCollection(Collection.put()), S_OK);
        ASSERT_EQ(Collection->AddProfile(CreateProfile(LegacyType, 0).get()), S_OK);
        ASSERT_EQ(Collection->AddProfile(CreateProfile(HighFrameRateType, 0).get()), S_OK);
        ASSERT_EQ(Collection->AddProfile(CreateProfile(HighFrameRateType, 1).get()), S_OK);
        // Type and index together make the identity. The two high-frame-rate profiles share a
        // type, and two profiles share index 0, yet all three were accepted; the exact pair of
        // legacy type and 0 is refused.
        EXPECT_EQ(Collection->AddProfile(CreateProfile(LegacyType, 0).get()), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(Collection->AddProfile(nullptr), E_INVALIDARG);
        ASSERT_EQ(Collection->GetProfileCount(), 3u);

        ComPtr<IMFSensorProfile> Profile;
        // With three profiles the valid indexes are 0 to 2, so 3 is the first one out of range.
        EXPECT_EQ(Collection->GetProfile(3, Profile.put()), E_INVALIDARG);
        EXPECT_FALSE(Profile);
        SENSORPROFILEID Wanted { HighFrameRateType, 1, 0 };
        ASSERT_EQ(Collection->FindProfile(&Wanted, Profile.put()), S_OK);
        SENSORPROFILEID Id {};
        ASSERT_EQ(Profile->GetProfileId(&Id), S_OK);
        EXPECT_EQ(Id.Type, HighFrameRateType);
        EXPECT_EQ(Id.Index, 1u);

        // Removal returns nothing, so the count is the evidence: index 0 takes out the legacy
        // profile, while 7 is out of range and changes nothing, leaving 3 - 1 = 2. The rest move
        // down, so position 0 then holds the high-frame-rate profile with index 0.
        Collection->RemoveProfileByIndex(0);
        Collection->RemoveProfileByIndex(7);
        ASSERT_EQ(Collection->GetProfileCount(), 2u);
        ASSERT_EQ(Collection->GetProfile(0, Profile.put()), S_OK);
        ASSERT_EQ(Profile->GetProfileId(&Id), S_OK);
        EXPECT_EQ(Id.Type, HighFrameRateType);
        EXPECT_EQ(Id.Index, 0u);

        // Wanted still names the high-frame-rate profile with index 1; the one with index 0 is
        // what the count of 1 leaves.
        Collection->RemoveProfile(&Wanted);
        ASSERT_EQ(Collection->GetProfileCount(), 1u);
        EXPECT_EQ(Collection->FindProfile(&Wanted, Profile.put()), MF_E_NOT_FOUND);
        SENSORPROFILEID Legacy { LegacyType, 0, 0 };
        EXPECT_EQ(Collection->FindProfile(&Legacy, Profile.put()), MF_E_NOT_FOUND);
    }

    // The source's two profiles against its fifteen types: the legacy profile takes every type
    // up to 30 fps, the high-frame-rate profile exactly the three 60 fps types.
    TEST(SensorProfile, HighFrameRateProfileSelectsTheSixtyFpsTypes)
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        {
            // The inner scope releases the interface pointers before MFShutdown and CoUninitialize
            // run, as no COM object may outlive them.
            ComPtr<IMFMediaSourceEx> Source;
            ASSERT_EQ(CoCreateInstance(MediaSourceClient::MediaSourceClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMFMediaSourceEx), Source.put_void()), S_OK);
            ComPtr<IMFSensorProfileCollection> Profiles;
            ASSERT_EQ(Source.as<IMFAttributes>()->GetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, __uuidof(IMFSensorProfileCollection), Profiles.put_void()), S_OK);
            ComPtr<IMFSensorProfile> Legacy, HighFrameRate;
            // The source's order matters here: position 0 is taken as the legacy profile and
            // position 1 as the high-frame-rate one.
            ASSERT_EQ(Profiles->GetProfile(0, Legacy.put()), S_OK);
            ASSERT_EQ(Profiles->GetProfile(1, HighFrameRate.put()), S_OK);
            ComPtr<IMFPresentationDescriptor> Presentation;
            ASSERT_EQ(Source->CreatePresentationDescriptor(Presentation.put()), S_OK);
            ComPtr<IMFMediaTypeHandler> Handler;
            ASSERT_NO_FATAL_FAILURE(MediaSourceClient::FirstStreamHandler(Presentation.get(), Handler));
            DWORD Count = 0;
            ASSERT_EQ(Handler->GetMediaTypeCount(&Count), S_OK);
            ASSERT_EQ(Count, 15u);
            unsigned Fast = 0;
            for(DWORD Index = 0; Index < Count; ++Index)
            {
                ComPtr<IMFMediaType> Type;
                ASSERT_EQ(Handler->GetMediaTypeByIndex(Index, Type.put()), S_OK);
                UINT32 Numerator = 0, Denominator = 0;
                ASSERT_EQ(MFGetAttributeRatio(Type.get(), MF_MT_FRAME_RATE, &Numerator, &Denominator), S_OK);
                BOOL InLegacy = FALSE, InHighFrameRate = FALSE;
                ASSERT_EQ(Legacy->IsMediaTypeSupported(0, Type.get(), &InLegacy), S_OK);
                ASSERT_EQ(HighFrameRate->IsMediaTypeSupported(0, Type.get(), &InHighFrameRate), S_OK);
                // Multiplying avoids a division that would round: 60/1 gives 60 == 60, while
                // 60000/1001 gives 60000 against 60060 and does not count as sixty.
                const bool Sixty = Numerator == 60 * Denominator;
                // The two checks together put each type in exactly one profile, none in both and
                // none in neither.
                EXPECT_EQ(InLegacy != FALSE, !Sixty) << "type " << Index;
                EXPECT_EQ(InHighFrameRate != FALSE, Sixty) << "type " << Index;
                Fast += Sixty;
            }
            EXPECT_EQ(Fast, 3u);
            Source->Shutdown();
        }
        MFShutdown();
        CoUninitialize();
    }
}
