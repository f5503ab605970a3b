/*
 * Collects rendered floats in a growing vector or, once a target is set, copies them into the
 * caller's buffer without allocating. Both ways count samples and note whether they came on the
 * creating thread. The data is read as floats without checking the format, as any media type is
 * accepted.
 */
#include "SinkRenderer.h"

#include <windows.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "CRendererInputPin.h"

SinkRenderer::SinkRenderer(HRESULT* result) noexcept
    : CBaseRenderer(GUID_NULL, L"SinkRenderer", nullptr, result), creatorThread_(GetCurrentThreadId())
{
}

ComPtr<IBaseFilter> SinkRenderer::Create(SinkRenderer** self) noexcept
{
    HRESULT ignored = S_OK;
    *self = new (std::nothrow) SinkRenderer(&ignored);
    // A failed allocation leaves self null, and the cast keeps it null, so the result is empty.
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(*self), kAddRef);
}

HRESULT SinkRenderer::CheckMediaType(const AM_MEDIA_TYPE*) noexcept { return S_OK; }

WORD SinkRenderer::Channels()
{
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(InputPin()->CurrentMediaType().pbFormat);
    // Zero when the connection's type has no format block.
    return format != nullptr ? format->nChannels : 0;
}

HRESULT SinkRenderer::DoRenderSample(IMediaSample* sample) noexcept
{
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return E_FAIL;
    const auto* first = reinterpret_cast<const float*>(data);
    const LONG count = sample->GetActualDataLength() / static_cast<LONG>(sizeof(float));
    if (target_ == nullptr) {
        // A negative count is treated as zero, so the end never lies before the start.
        values.insert(values.end(), first, first + std::max<LONG>(count, 0));
    } else {
        // With a capacity of 1000 and 900 written, a sample of 200 floats is cut to 100. Once the
        // target is full nothing more is copied, but samples are still counted.
        const LONG room = std::min(count, capacity_ - written_);
        if (room > 0) std::memcpy(target_ + written_, first, sizeof(float) * static_cast<size_t>(room));
        written_ += std::max<LONG>(room, 0);
    }
    ++samples;
    if (GetCurrentThreadId() != creatorThread_) ++foreignThreadSamples;
    return S_OK;
}
