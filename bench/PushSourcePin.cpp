/*
 * Accepts every media type and settles the buffers for the link, leaving the rest of the
 * connection to CBaseOutputPin.
 */
#include "PushSourcePin.h"

#include <algorithm>

PushSourcePin::PushSourcePin(CBaseFilter* filter, CCritSec* lock) noexcept
    : CBaseOutputPin(L"PushSourcePin", filter, lock, nullptr, L"Out")
{
}

HRESULT PushSourcePin::CheckMediaType(const AM_MEDIA_TYPE*) noexcept { return S_OK; }

HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    if (allocator == nullptr || request == nullptr) return E_POINTER;
    // Raises small or zero fields and keeps larger ones: a request of zeros becomes one buffer of
    // 8192 bytes, aligned to 1.
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, 8192);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    return allocator->SetProperties(request, &actual);
}
