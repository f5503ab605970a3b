// The faulty instrument's input pin: renders inside Receive, or crashes or
// hangs there when that is the instrument's fault.
#pragma once

#include "CBaseInputPin.h"

class FaultySynth;

class FaultyInputPin final : public CBaseInputPin {
public:
    FaultyInputPin(FaultySynth* synth, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
    WORD Channels() const noexcept;

private:
    FaultySynth* synth_;  // owns this pin
};
