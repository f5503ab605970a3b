// The null instrument's output pin: connects like an instrument's, delivers nothing.
#pragma once

#include "CBaseOutputPin.h"

class NullOutputPin final : public CBaseOutputPin {
public:
    NullOutputPin(CBaseFilter* filter, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;
};
