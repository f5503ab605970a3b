// The output pin the benchmark links to an instrument's input pin. It only
// makes the link; samples are handed to the instrument's IMemInputPin directly.
#pragma once

#include "CBaseOutputPin.h"

class PushSourcePin final : public CBaseOutputPin {
public:
    PushSourcePin(CBaseFilter* filter, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;
};
