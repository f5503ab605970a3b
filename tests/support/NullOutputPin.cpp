#include "NullOutputPin.h"

#include <uuids.h>

#include <algorithm>

namespace {
// 1024 two-channel float frames: the largest block the benchmark uses.
constexpr LONG kBufferBytes = 1024 * 2 * 4;
}

NullOutputPin::NullOutputPin(CBaseFilter* filter, CCritSec* lock) noexcept
    : CBaseOutputPin(L"NullOutputPin", filter, lock, nullptr, L"Out")
{
}

HRESULT NullOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    return type != nullptr && IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

HRESULT NullOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    if (allocator == nullptr || request == nullptr) return E_POINTER;
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max(request->cbBuffer, kBufferBytes);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    return allocator->SetProperties(request, &actual);
}
