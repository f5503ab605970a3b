/*
 * Stands at the downstream end of a link and writes what its pin sees into the filter's public
 * vectors. The pin logs a call before the base class handles it, so refused calls show up too.
 * Tests steer it through the filter's settings: which types it accepts or proposes, which
 * allocator it offers, and a callback run inside Receive.
 */
#include "RecordingSinkFilter.h"

#include <vfwmsgs.h>

#include <cstring>

#include "MediaType.h"

RecordingInputPin::RecordingInputPin(RecordingSinkFilter* filter, CCritSec* lock, HRESULT* result) noexcept
    : CBaseInputPin(L"RecordingInputPin", filter, lock, result, L"In"), sink_(filter)
{
}

HRESULT STDMETHODCALLTYPE RecordingInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept
{
    sink_->calls.push_back("ReceiveConnection");
    if (type) {
        AM_MEDIA_TYPE seen = *type;
        // The format block belongs to the caller and may be gone when the test looks, so the copy
        // must not point to it. cbFormat keeps the length.
        seen.pbFormat = nullptr;
        sink_->connectionTypes.push_back(seen);
    }
    return CBaseInputPin::ReceiveConnection(connector, type);
}

HRESULT STDMETHODCALLTYPE RecordingInputPin::Disconnect() noexcept
{
    sink_->calls.push_back("Disconnect");
    return CBaseInputPin::Disconnect();
}

HRESULT STDMETHODCALLTYPE RecordingInputPin::GetAllocator(IMemAllocator** allocator) noexcept
{
    sink_->calls.push_back("GetAllocator");
    // A failure code wins over an offered allocator, and that wins over the base class's own.
    if (FAILED(sink_->allocatorFailure)) {
        if (allocator) *allocator = nullptr;
        return sink_->allocatorFailure;
    }
    if (sink_->offeredAllocator) return sink_->offeredAllocator.CopyTo(allocator);
    return CBaseInputPin::GetAllocator(allocator);
}

HRESULT STDMETHODCALLTYPE RecordingInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) noexcept
{
    sink_->calls.push_back("NotifyAllocator");
    return CBaseInputPin::NotifyAllocator(allocator, readOnly);
}

HRESULT STDMETHODCALLTYPE RecordingInputPin::Receive(IMediaSample* sample) noexcept
{
    sink_->calls.push_back("Receive");
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Refused samples leave a result but no entry in received, so the two vectors can differ in
    // length.
    sink_->receiveResults.push_back(hr);
    if (hr != S_OK) return hr;

    ReceivedSample seen;
    seen.sample = sample;
    seen.size = sample->GetSize();
    seen.actualLength = sample->GetActualDataLength();
    sample->GetPointer(&seen.pointer);
    AM_MEDIA_TYPE* type = nullptr;
    // S_FALSE with a null type is the usual answer when the sample carries no type change.
    seen.typeResult = sample->GetMediaType(&type);
    if (type) {
        seen.type = *type;
        // The bytes are copied before DeleteMediaType frees the block; the two pointers cleared
        // next would otherwise dangle.
        if (type->pbFormat) seen.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
        seen.type.pbFormat = nullptr;
        seen.type.pUnk = nullptr;
        DeleteMediaType(type);
    }
    REFERENCE_TIME start = 0, stop = 0;
    seen.timeResult = sample->GetTime(&start, &stop);
    // Values stay empty without a pointer or when the length is not within the buffer. A length of
    // 10 gives two floats.
    if (seen.pointer && seen.actualLength > 0 && seen.actualLength <= seen.size) {
        const float* values = reinterpret_cast<const float*>(seen.pointer);
        seen.values.assign(values, values + seen.actualLength / 4);
    }
    sink_->received.push_back(std::move(seen));
    // A kept sample does not return to its allocator, so holding many can leave upstream waiting
    // for a free buffer.
    if (sink_->keepSamples) sink_->keptSamples.emplace_back(sample, kAddRef);
    // Runs last, so the callback already finds this sample in received.
    if (sink_->onReceive) sink_->onReceive(sample);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingInputPin::EndOfStream() noexcept
{
    sink_->calls.push_back("EndOfStream");
    // Answers as the streaming state demands; the call is logged even when it is refused.
    return CheckStreaming();
}

HRESULT RecordingInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    if (!sink_->accepts) return S_OK;
    return sink_->accepts(*type) ? S_OK : S_FALSE;
}

HRESULT RecordingInputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept
{
    if (position < 0) return E_INVALIDARG;
    // The end of the list is a success code, unlike a negative position. With two proposals,
    // position 2 ends it; with none, position 0 does.
    if (static_cast<size_t>(position) >= sink_->proposals.size()) return VFW_S_NO_MORE_ITEMS;
    return CopyMediaType(type, &sink_->proposals[static_cast<size_t>(position)]);
}

RecordingSinkFilter::RecordingSinkFilter() noexcept
    : CBaseFilter(L"RecordingSinkFilter", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, nullptr)
{
}

RecordingSinkFilter::~RecordingSinkFilter() = default;
