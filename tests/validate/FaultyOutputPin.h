// The faulty instrument's output pin: the float type with the input link's
// channel count, and the buffers the input pin renders into.
#pragma once

#include "CBaseOutputPin.h"

class FaultySynth;

class FaultyOutputPin final : public CBaseOutputPin {
public:
    static constexpr LONG kBufferFrames = 4096;

    FaultyOutputPin(FaultySynth* synth, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;
    WORD Channels() const noexcept;

private:
    FaultySynth* synth_;  // owns this pin
};
