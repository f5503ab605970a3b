// The null instrument's input pin: takes any audio sample and renders
// nothing, so a block through it costs only the path that delivers it.
#pragma once

#include "CBaseInputPin.h"

class NullInputPin final : public CBaseInputPin {
public:
    NullInputPin(CBaseFilter* filter, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
};
