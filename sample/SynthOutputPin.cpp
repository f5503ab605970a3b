/*
 * Negotiates the synth's output link. GetMediaType offers types led by what the input link
 * carries, CheckMediaType admits or refuses a type, and DecideBufferSize sizes the buffers from
 * the agreed one. They lean on synth_media_type for the format rules, and the input pin is reached
 * through the synth.
 */
#include "SynthOutputPin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include "SampleSynth.h"
#include "SynthMediaType.h"

SynthOutputPin::SynthOutputPin(SampleSynth* synth, CCritSec* lock) noexcept
    : CBaseOutputPin(L"SynthOutputPin", synth, lock, nullptr, L"Out"), synth_(synth)
{
}

HRESULT SynthOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    // S_FALSE is a success code, so a caller must compare with S_OK rather than use SUCCEEDED.
    return synth_media_type::ChannelsOf(type) != 0 ? S_OK : S_FALSE;
}

WORD SynthOutputPin::Channels() const noexcept
{
    return IsConnected() ? synth_media_type::ChannelsOf(&CurrentMediaType()) : 0;
}

HRESULT SynthOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept
{
    if (position < 0) return E_INVALIDARG;
    if (position > 1) return VFW_S_NO_MORE_ITEMS;
    // First the input link's layout and subtype, so the output matches what came in.
    const SynthInputPin& input = synth_->InputPin();
    const WORD inputChannels = input.Channels();
    const WORD first = inputChannels != 0 ? inputChannels : 2;
    // A mono input offers 1, then 3 - 1 = 2 channels; with no input link the order is 2, then 1.
    const WORD channels = position == 0 ? first : static_cast<WORD>(3 - first);
    const GUID subtype = inputChannels != 0 ? input.CurrentMediaType().subtype : MEDIASUBTYPE_IEEE_FLOAT;
    return synth_media_type::Fill(type, channels, subtype);
}

HRESULT SynthOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    if (allocator == nullptr || request == nullptr) return E_POINTER;
    const WORD channels = synth_media_type::ChannelsOf(&CurrentMediaType());
    if (channels == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    // Stereo asks for 4096 * 2 * 4 = 32768 bytes, mono for 16384.
    const LONG needed = kBufferFrames * channels * synth_media_type::kBytesPerValue;
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = RequestAtLeast(allocator, request, needed, &actual);
    if (FAILED(hr)) return hr;
    // Any whole frame of room will do: Receive fills as many buffers as it needs.
    return actual.cBuffers >= 1 && actual.cbBuffer >= channels * synth_media_type::kBytesPerValue ? S_OK : E_FAIL;
}
