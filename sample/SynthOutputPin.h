// The synth's output pin: proposes the float type with the input link's
// channel count and hands out the buffers the input pin renders into.
#pragma once

#include "CBaseOutputPin.h"

class SampleSynth;

class SynthOutputPin final : public CBaseOutputPin {
public:
    // Frames of room in each buffer; a longer input sample takes several.
    static constexpr LONG kBufferFrames = 4096;

    SynthOutputPin(SampleSynth* synth, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;

    // Of the link; 0 while unconnected.
    WORD Channels() const noexcept;

private:
    SampleSynth* synth_;  // owns this pin
};
