/*
 * Acts as the upstream end of a connection that a test drives by hand. While the pins connect, it
 * accepts whatever media type is proposed and settles the buffers with the allocator. After that,
 * Push delivers one block of zeroed audio per call, sized by the connected format.
 */
#include "TestSourcePin.h"

#include <windows.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>

#include "ComPtr.h"

TestSourcePin::TestSourcePin(CBaseFilter* filter, CCritSec* lock) noexcept
    : CBaseOutputPin(L"TestSourcePin", filter, lock, nullptr, L"Out")
{
}

HRESULT TestSourcePin::CheckMediaType(const AM_MEDIA_TYPE*) noexcept { return S_OK; }

HRESULT TestSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max(request->cbBuffer, kBufferBytes);
    ALLOCATOR_PROPERTIES actual = {};
    return allocator->SetProperties(request, &actual);
}

HRESULT TestSourcePin::Push(LONG frames) noexcept
{
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(CurrentMediaType().pbFormat);
    if (format == nullptr) return E_UNEXPECTED;
    IMediaSample* raw = nullptr;
    const HRESULT hr = GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // GetDeliveryBuffer hands over a reference; adopting it releases the sample on each return
    // below.
    ComPtr<IMediaSample> sample(raw, kAdoptRef);
    // 256 frames of stereo 32-bit float, 8 bytes each, make 2048 bytes.
    const LONG bytes = frames * format->nBlockAlign;
    BYTE* data = nullptr;
    if (bytes > sample->GetSize() || FAILED(sample->GetPointer(&data))) return E_UNEXPECTED;
    std::memset(data, 0, static_cast<size_t>(bytes));
    sample->SetActualDataLength(bytes);
    return Deliver(sample.Get());
}
