/*
 * Pushes silence: takes a buffer from the link's allocator, zeroes the bytes the frames need and
 * delivers it. The pin must be connected first with a type that has a format block, since the
 * frame size comes from there.
 */
#include "PushSourcePin.h"

#include <windows.h>
#include <mmreg.h>

#include <cstring>

#include "ComPtr.h"

PushSourcePin::PushSourcePin(CBaseFilter* filter, CCritSec* lock) noexcept
    : CBaseOutputPin(L"PushSourcePin", filter, lock, nullptr, L"Out")
{
}

HRESULT PushSourcePin::CheckMediaType(const AM_MEDIA_TYPE*) noexcept { return S_OK; }

HRESULT PushSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    ALLOCATOR_PROPERTIES actual;
    return RequestAtLeast(allocator, request, kBufferBytes, &actual);
}

HRESULT PushSourcePin::Push(LONG frames) noexcept
{
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(CurrentMediaType().pbFormat);
    if (format == nullptr) return E_UNEXPECTED;
    IMediaSample* raw = nullptr;
    const HRESULT hr = GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    ComPtr<IMediaSample> sample(raw, kAdoptRef);
    const LONG bytes = frames * format->nBlockAlign;
    BYTE* data = nullptr;
    // Too long a request is refused, not cut: with nBlockAlign 8, 16384 frames just fill a buffer
    // of 131072 bytes.
    if (bytes > sample->GetSize() || FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    std::memset(data, 0, static_cast<size_t>(bytes));
    sample->SetActualDataLength(bytes);
    return Deliver(sample.Get());
}
