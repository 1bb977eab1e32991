#include "MediaSourceFactory.h"

// Interim until the media source exists.
HRESULT MediaSourceFactory::CreateInstance(REFIID, void** Object) noexcept
{
    if(Object)
        *Object = nullptr;
    return E_NOTIMPL;
}
