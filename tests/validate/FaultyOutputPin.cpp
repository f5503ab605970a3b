/*
 * Proposes the output types and sizes the buffers for the synth's output link. The preferred type
 * takes the input pin's channel count and subtype at the moment of the call, so connecting the
 * input first changes what is offered here; with no input link, stereo float comes first.
 */
#include "FaultyOutputPin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>

#include "FaultySynth.h"
#include "SynthMediaType.h"

FaultyOutputPin::FaultyOutputPin(FaultySynth* synth, CCritSec* lock) noexcept
    : CBaseOutputPin(L"FaultyOutputPin", synth, lock, nullptr, L"Out"), synth_(synth)
{
}

HRESULT FaultyOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    return synth_media_type::ChannelsOf(type) != 0 ? S_OK : S_FALSE;
}

WORD FaultyOutputPin::Channels() const noexcept
{
    return IsConnected() ? synth_media_type::ChannelsOf(&CurrentMediaType()) : 0;
}

HRESULT FaultyOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept
{
    if (position < 0) return E_INVALIDARG;
    if (position > 1) return VFW_S_NO_MORE_ITEMS;
    // The input link's layout first, so the output matches what came in.
    const WORD inputChannels = synth_->InputPin().Channels();
    const WORD first = inputChannels != 0 ? inputChannels : 2;
    // Position 1 offers the other of mono and stereo: 3 - 2 = 1, and 3 - 1 = 2.
    const WORD channels = position == 0 ? first : static_cast<WORD>(3 - first);
    const GUID subtype = inputChannels != 0 ? synth_->InputPin().CurrentMediaType().subtype : MEDIASUBTYPE_IEEE_FLOAT;
    return synth_media_type::Fill(type, channels, subtype);
}

HRESULT FaultyOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    if (allocator == nullptr || request == nullptr) return E_POINTER;
    const WORD channels = synth_media_type::ChannelsOf(&CurrentMediaType());
    if (channels == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    // The values passed in are raised where too small, never lowered. In stereo, cbBuffer becomes
    // at least 4096 * 2 = 8192 values, times kBytesPerValue.
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, kBufferFrames * channels * synth_media_type::kBytesPerValue);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than was requested; one buffer that holds a single frame is the
    // least accepted.
    return actual.cBuffers >= 1 && actual.cbBuffer >= channels * synth_media_type::kBytesPerValue ? S_OK : E_FAIL;
}
