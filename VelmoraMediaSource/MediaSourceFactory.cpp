#include "MediaSourceFactory.h"

#include "VideoMediaSource/MediaSourceIdentity.h"
#include "VideoMediaSource.h"

#include <mfapi.h>
#include <uuids.h>

namespace
{
    struct ProfileEntry
    {
        const GUID& Type;
        const wchar_t* Filter;
    };

    // The profiles the frame server offers, in this order, each with its filter for stream 0.
    const ProfileEntry Profiles[] {
        { KSCAMERAPROFILE_Legacy, L"((RES==;FRT<=30,1;SUT==))" },
        { KSCAMERAPROFILE_HighFrameRate, L"((RES==;FRT>=60,1;SUT==))" },
    };

    ComPtr<IMFMediaType> CreateDefaultMediaType()
    {
        ComPtr<IMFMediaType> MediaType;
        CHECK_HR(MFCreateMediaType(MediaType.put()));
        CHECK_HR(MediaType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
        CHECK_HR(MediaType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_ARGB32));
        CHECK_HR(MFSetAttributeSize(MediaType.get(), MF_MT_FRAME_SIZE, MediaSourceIdentity::FrameWidth, MediaSourceIdentity::FrameHeight));
        CHECK_HR(MFSetAttributeRatio(MediaType.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1));
        CHECK_HR(MediaType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
        CHECK_HR(MFSetAttributeRatio(MediaType.get(), MF_MT_FRAME_RATE, MediaSourceIdentity::FrameRateNumerator,
                                     MediaSourceIdentity::FrameRateDenominator));
        return MediaType;
    }

    ComPtr<IMFSensorProfileCollection> CreateSensorProfileCollection()
    {
        ComPtr<IMFSensorProfileCollection> Collection;
        CHECK_HR(MFCreateSensorProfileCollection(Collection.put()));
        for(const ProfileEntry& Entry : Profiles)
        {
            ComPtr<IMFSensorProfile> Profile;
            CHECK_HR(MFCreateSensorProfile(Entry.Type, 0, nullptr, Profile.put()));
            CHECK_HR(Profile->AddProfileFilter(0, Entry.Filter));
            CHECK_HR(Collection->AddProfile(Profile.get()));
        }
        return Collection;
    }

    ComPtr<VideoMediaSource> CreateConfiguredSource()
    {
        auto Source = MakeComObject<VideoMediaSource>();
        Source->SetMediaType(CreateDefaultMediaType().get());
        Source->SetLiveTimeOrigin(MFGetSystemTime());
        IMFAttributes* Attributes = Source->AttributeStore();
        CHECK_HR(Attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID));
        CHECK_HR(Attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, L"MyVirtualCamera"));
        CHECK_HR(Attributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, CreateSensorProfileCollection().get()));
        CHECK_HR(Attributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PIN_CATEGORY_CAPTURE));
        CHECK_HR(Attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0));
        CHECK_HR(Attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1));
        CHECK_HR(Attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color));
        CHECK_HR(Attributes->SetString(MF_VIRTUALCAMERA_CONFIGURATION_APP_PACKAGE_FAMILY_NAME, L"MyPackageFamilyName"));
        return Source;
    }
}

HRESULT MediaSourceFactory::CreateInstance(REFIID InterfaceIdentifier, void** Object) noexcept
{
    try
    {
        if(!Object)
            FAIL_HR(E_POINTER);
        *Object = nullptr;
        ComPtr<VideoMediaSource> Source = CreateConfiguredSource();
        CHECK_HR(Source->QueryInterface(InterfaceIdentifier, Object));
        return S_OK;
    }
    COM_CATCH_RETURN()
}
