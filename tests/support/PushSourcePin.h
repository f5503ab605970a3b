// The output pin of PushSource: takes any type it is told to connect with and
// pushes silent samples of a given length, as the adapter's source does.
#pragma once

#include "CBaseOutputPin.h"

class PushSourcePin final : public CBaseOutputPin {
public:
    static constexpr LONG kBufferBytes = 1 << 17;

    PushSourcePin(CBaseFilter* filter, CCritSec* lock) noexcept;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;

    // Delivers one silent sample of that many frames; the result of Receive.
    HRESULT Push(LONG frames) noexcept;
};
