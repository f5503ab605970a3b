#include "endpoints/CaptureRenderer.h"

#include <cstring>
#include <new>

#include "CRendererInputPin.h"

CaptureRenderer::CaptureRenderer(IUnknown* outer, HRESULT* result) noexcept
    : CBaseRenderer(GUID_NULL, nullptr, outer, result)
{
}

CaptureRenderer* CaptureRenderer::Create(IUnknown* outer, HRESULT* result) noexcept
{
    // Stands in when the caller passes no result, so the base constructor still gets a place to
    // report.
    HRESULT local = S_OK;
    HRESULT* status = result ? result : &local;
    *status = S_OK;
    auto* renderer = new (std::nothrow) CaptureRenderer(outer, status);
    if (!renderer) *status = E_OUTOFMEMORY;
    return renderer;
}

void CaptureRenderer::SetTarget(float* values, int32_t channels, int32_t frames) noexcept
{
    // Negative counts would multiply into a positive capacity.
    target_ = values;
    channelCount_ = channels < 0 ? 0 : channels;
    frameCount_ = frames < 0 ? 0 : frames;
    writtenCount_ = 0;
}

void CaptureRenderer::ClearTarget() noexcept
{
    target_ = nullptr;
    frameCount_ = 0;
    writtenCount_ = 0;
}

void CaptureRenderer::SetChannelCount(bool stereo) noexcept
{
    channelCount_ = stereo ? 2 : 1;
}

int32_t CaptureRenderer::TakeOverrun(int32_t* bufferBytes) noexcept
{
    LONG buffer = 0;
    CRendererInputPin* pin = InputPin();
    const LONG past = pin != nullptr ? pin->TakeOverrun(&buffer) : 0;
    if (bufferBytes != nullptr) *bufferBytes = buffer;
    return past;
}

HRESULT CaptureRenderer::CheckMediaType(const AM_MEDIA_TYPE* /*type*/) noexcept
{
    return S_OK;
}

HRESULT CaptureRenderer::DoRenderSample(IMediaSample* sample) noexcept
{
    BYTE* data = nullptr;
    // An unusable sample is skipped with success, as is one without a target.
    if (!sample || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const LONG size = sample->GetSize();
    if (size <= 0) return S_OK;
    const LONG length = sample->GetActualDataLength();
    if (length == 0) return S_OK;

    // Whole values only, and never more than the sample's buffer holds,
    // whatever length it claims.
    uint32_t count = static_cast<uint32_t>(length) / 4;
    // A negative length turns huge when unsigned: -4 gives 1073741823 values, which this limit
    // cuts back to the buffer's size.
    const uint32_t fits = static_cast<uint32_t>(size) / 4;
    if (count > fits) count = fits;

    if (!target_) return S_OK;
    // Widened before multiplying, so large counts cannot overflow. With 2 channels, 256 frames and
    // 500 values written, 12 fit; a sample of 20 loses its last 8.
    const int64_t room = static_cast<int64_t>(channelCount_) * frameCount_ - writtenCount_;
    if (room <= 0) return S_OK;
    if (count > room) count = static_cast<uint32_t>(room);

    std::memcpy(target_ + writtenCount_, data, static_cast<size_t>(count) * 4);
    writtenCount_ += static_cast<int32_t>(count);
    return S_OK;
}

HRESULT CaptureRenderer::BreakConnect() noexcept
{
    return S_OK;
}

HRESULT CaptureRenderer::CompleteConnect(IPin* /*peer*/) noexcept
{
    return S_OK;
}
