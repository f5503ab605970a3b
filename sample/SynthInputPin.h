// The synth's input pin. Its samples only set the pace: each Receive renders
// as many frames as the sample holds and delivers them downstream before it returns.
#pragma once

#include "CBaseInputPin.h"

class SampleSynth;

class SynthInputPin final : public CBaseInputPin {
public:
    SynthInputPin(SampleSynth* synth, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;

    // Of the link; 0 while unconnected.
    WORD Channels() const noexcept;

private:
    SampleSynth* synth_;  // owns this pin
};
