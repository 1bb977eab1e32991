/*
 * Builds a media source and hands it out as the interface asked for. CreateInstance calls
 * CreateConfiguredSource, which sets the media types, the time origin and the attributes, among
 * them the profile collection, before any caller can see the object. Failures inside the helpers
 * travel as exceptions and become an HRESULT in CreateInstance.
 */
#include "MediaSourceFactory.h"

#include "VideoMediaSource/DeviceStreamAttributes.h"
#include "VideoMediaSource/MediaTypeList.h"
#include "VideoMediaSource/MediaSourceIdentity.h"
#include "VideoMediaSource/VideoMediaSource.h"

#include <mfapi.h>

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

    // Stream 0 is the only one given filters. The rate decides the profile: 25 fps meets FRT<=30,1
    // and so fits the first entry, 60 fps fits the second, and 45 fps would fit neither.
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
        // The offered types, the default (1280x720 ARGB32 at 25 fps) first and current.
        Source->SetMediaTypes(MediaTypeList::CreateAll());
        Source->SetLiveTimeOrigin(MFGetSystemTime());
        IMFAttributes* Attributes = Source->AttributeStore();
        CHECK_HR(Attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID));
        CHECK_HR(Attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, L"MyVirtualCamera"));
        // The store takes its own reference, so the temporary owner may go at the end of this
        // statement.
        CHECK_HR(Attributes->SetUnknown(MF_DEVICEMFT_SENSORPROFILE_COLLECTION, CreateSensorProfileCollection().get()));
        SetDeviceStreamAttributes(Attributes);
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
        // A success adds the caller's reference before Source drops its own; if the interface is
        // not supported, Source holds the last reference and the new object goes with it.
        CHECK_HR(Source->QueryInterface(InterfaceIdentifier, Object));
        return S_OK;
    }
    COM_CATCH_RETURN()
}
