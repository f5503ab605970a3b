#include "NullInputPin.h"

#include <uuids.h>

NullInputPin::NullInputPin(CBaseFilter* filter, CCritSec* lock) noexcept
    : CBaseInputPin(L"NullInputPin", filter, lock, nullptr, L"In")
{
}

HRESULT NullInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    return type != nullptr && IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE NullInputPin::Receive(IMediaSample* sample) noexcept
{
    // The base pin's checks are what any instrument pays; nothing is delivered.
    return CBaseInputPin::Receive(sample);
}
