/*
 * Turns the byte length of each arriving sample into a frame count, by the channel count of the
 * sample's own type or else of the link, and has the synth render and deliver that many frames.
 */
#include "SynthInputPin.h"

#include <vfwmsgs.h>

#include "SampleSynth.h"
#include "SynthMediaType.h"

SynthInputPin::SynthInputPin(SampleSynth* synth, CCritSec* lock) noexcept
    : CBaseInputPin(L"SynthInputPin", synth, lock, nullptr, L"In"), synth_(synth)
{
}

HRESULT SynthInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    return synth_media_type::ChannelsOf(type) != 0 ? S_OK : S_FALSE;
}

WORD SynthInputPin::Channels() const noexcept
{
    return IsConnected() ? synth_media_type::ChannelsOf(&CurrentMediaType()) : 0;
}

HRESULT STDMETHODCALLTYPE SynthInputPin::Receive(IMediaSample* sample) noexcept
{
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE is a success code, so the test is against S_OK: any other answer ends the call here
    // and goes back to the caller unchanged.
    if (hr != S_OK) return hr;
    const AM_SAMPLE2_PROPERTIES& properties = SampleProps();
    // A sample that carries a type speaks for itself; the base pin has checked it.
    const WORD channels = (properties.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0
                              ? synth_media_type::ChannelsOf(properties.pMediaType)
                              : Channels();
    if (channels == 0 || properties.lActual < 0) return VFW_E_INVALIDMEDIATYPE;
    // A stereo frame is 2 × 4 = 8 bytes, so 4096 bytes ask for 512 frames; the division drops a
    // partial frame at the end.
    const LONG frames = properties.lActual / static_cast<LONG>(channels * synth_media_type::kBytesPerValue);
    synth_->Received(sample);
    return synth_->RenderAndDeliver(frames);
}
