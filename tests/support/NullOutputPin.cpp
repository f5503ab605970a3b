/*
 * Connects for any type whose major type is audio and refuses others, null included, with S_FALSE.
 * It asks through RequestAtLeast for 8192 bytes, 1024 frames times 2 channels times 4 bytes.
 */
#include "NullOutputPin.h"

#include <uuids.h>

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
    ALLOCATOR_PROPERTIES actual;
    return RequestAtLeast(allocator, request, kBufferBytes, &actual);
}
