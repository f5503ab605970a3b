/*
 * Copies audio from the input pin to the output pin, optionally changing each float on the way.
 * Both pins reach each other and the settings through the filter that owns them, so a test can set
 * bufferBytes and transform on it and read the delivery count and last result back. The output
 * offers a type only after the input is connected, so the input side is linked first when the
 * output's own type is wanted.
 */
#include "PassThroughFilter.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>

#include "MediaType.h"

PassThroughInputPin::PassThroughInputPin(PassThroughFilter* filter, CCritSec* lock) noexcept
    : CBaseInputPin(L"PassThroughInputPin", filter, lock, nullptr, L"In"), owner_(filter)
{
}

HRESULT PassThroughInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PassThroughInputPin::Receive(IMediaSample* sample) noexcept
{
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Compared with S_OK because the base class may answer S_FALSE, which FAILED would let through
    // as if the sample had been accepted.
    if (hr != S_OK) return hr;
    PassThroughOutputPin* out = owner_->Output();
    if (!out->IsConnected()) return S_OK;

    IMediaSample* raw = nullptr;
    hr = out->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Takes over the reference GetDeliveryBuffer gave, so the buffer goes back to its allocator on
    // leaving.
    ComPtr<IMediaSample> outSample(raw, kAdoptRef);
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    sample->GetPointer(&source);
    outSample->GetPointer(&target);
    LONG bytes = sample->GetActualDataLength();
    // Input longer than the output buffer is cut: 10000 bytes into a buffer of 8192 copies 8192.
    if (bytes > outSample->GetSize()) bytes = outSample->GetSize();
    if (bytes < 0 || !source) bytes = 0;
    std::memcpy(target, source, static_cast<size_t>(bytes));
    if (owner_->transform) {
        auto* values = reinterpret_cast<float*>(target);
        // Whole floats only: of 10 bytes, two values are transformed and the last 2 bytes stay as
        // copied.
        for (LONG i = 0; i < bytes / 4; ++i)
            values[i] = owner_->transform(values[i]);
    }
    outSample->SetActualDataLength(bytes);
    // The downstream answer is kept here for the test and not returned, so upstream sees S_OK even
    // after a failed delivery, and delivered counts that attempt too.
    owner_->lastDeliverResult = out->Deliver(outSample.Get());
    ++owner_->delivered;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PassThroughInputPin::EndOfStream() noexcept
{
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return owner_->Output()->DeliverEndOfStream();
}

PassThroughOutputPin::PassThroughOutputPin(PassThroughFilter* filter, CCritSec* lock) noexcept
    : CBaseOutputPin(L"PassThroughOutputPin", filter, lock, nullptr, L"Out"), owner_(filter)
{
}

HRESULT PassThroughOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    return IsEqualGUID(type->majortype, MEDIATYPE_Audio) ? S_OK : S_FALSE;
}

HRESULT PassThroughOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept
{
    if (position < 0) return E_INVALIDARG;
    PassThroughInputPin* in = owner_->Input();
    if (position > 0 || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &in->CurrentMediaType());
}

HRESULT PassThroughOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    request->cBuffers = 1;
    request->cbBuffer = owner_->bufferBytes;
    ALLOCATOR_PROPERTIES granted = {};
    const HRESULT hr = allocator->SetProperties(request, &granted);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed while granting less than was asked, so the size is checked again.
    return granted.cbBuffer < owner_->bufferBytes ? E_FAIL : S_OK;
}

PassThroughFilter::PassThroughFilter() noexcept
    : CBaseFilter(L"PassThroughFilter", nullptr, &lock_, GUID_NULL), input_(this, &lock_), output_(this, &lock_)
{
}

PassThroughFilter::~PassThroughFilter() = default;

CBasePin* PassThroughFilter::GetPin(int index) noexcept
{
    if (index == 0) return &input_;
    if (index == 1) return &output_;
    return nullptr;
}
