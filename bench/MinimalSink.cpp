/*
 * Copies the floats of incoming samples one after another into the buffer set by SetTarget, which
 * also rewinds the write position. Any media type is accepted, and samples with nowhere to go are
 * dropped with S_OK.
 */
#include "MinimalSink.h"

#include <algorithm>
#include <cstring>
#include <new>

MinimalSink* MinimalSink::Create() noexcept
{
    HRESULT hr = S_OK;
    return new (std::nothrow) MinimalSink(&hr);
}

MinimalSink::MinimalSink(HRESULT* result) noexcept : CBaseRenderer(GUID_NULL, L"MinimalSink", nullptr, result) {}

HRESULT MinimalSink::CheckMediaType(const AM_MEDIA_TYPE*) noexcept { return S_OK; }

HRESULT MinimalSink::DoRenderSample(IMediaSample* sample) noexcept
{
    BYTE* data = nullptr;
    if (target_ == nullptr || FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    // Room left bounds the copy: with capacity 1000 and 900 written, a 256-float sample gives 100
    // and the rest is dropped.
    const LONG values = std::min<LONG>(sample->GetActualDataLength() / static_cast<LONG>(sizeof(float)),
                                       capacity_ - written_);
    if (values <= 0) return S_OK;
    std::memcpy(target_ + written_, data, sizeof(float) * static_cast<size_t>(values));
    written_ += values;
    return S_OK;
}
