/*
 * Writes four fixed attributes in turn to the store the caller passes in; a failed write throws
 * and leaves the earlier ones in place.
 */
#include "VideoMediaSource/DeviceStreamAttributes.h"

#include "Common/Compat.h"
#include "Common/Error.h"

#include <uuids.h>

void SetDeviceStreamAttributes(IMFAttributes* Attributes)
{
    CHECK_HR(Attributes->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PIN_CATEGORY_CAPTURE));
    CHECK_HR(Attributes->SetUINT32(MF_DEVICESTREAM_STREAM_ID, 0));
    CHECK_HR(Attributes->SetUINT32(MF_DEVICESTREAM_FRAMESERVER_SHARED, 1));
    CHECK_HR(Attributes->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, MFFrameSourceTypes_Color));
}
