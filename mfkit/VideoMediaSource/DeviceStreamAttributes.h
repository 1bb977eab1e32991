#pragma once

// The attributes that mark the media source's one stream as the camera's shared colour capture
// stream 0. The frame server reads them from the source's attribute store and from the stream
// descriptor, so both are written from here.

#include <mfobjects.h>

// Sets the stream category (capture), the stream identifier 0, frame-server sharing and the
// colour frame-source type on Attributes; a failure is thrown.
void SetDeviceStreamAttributes(IMFAttributes* Attributes);
