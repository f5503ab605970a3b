/*
 * Feeds the synth by size alone: Receive takes the sample's byte count, converts it to frames with
 * the connected type's channel count, and has the synth render and deliver that many before it
 * returns. The incoming audio itself is not read here.
 */
#include "FaultyInputPin.h"

#include <vfwmsgs.h>

#include "FaultySynth.h"
#include "SynthMediaType.h"

FaultyInputPin::FaultyInputPin(FaultySynth* synth, CCritSec* lock) noexcept
    : CBaseInputPin(L"FaultyInputPin", synth, lock, nullptr, L"In"), synth_(synth)
{
}

HRESULT FaultyInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    return synth_media_type::ChannelsOf(type) != 0 ? S_OK : S_FALSE;
}

WORD FaultyInputPin::Channels() const noexcept
{
    return IsConnected() ? synth_media_type::ChannelsOf(&CurrentMediaType()) : 0;
}

HRESULT STDMETHODCALLTYPE FaultyInputPin::Receive(IMediaSample* sample) noexcept
{
    if (synth_->Kind() == Fault::kCrashInReceive) {
        // Through a volatile pointer, so the compiler keeps the store as written.
        int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (synth_->Kind() == Fault::kHangInReceive) Sleep(INFINITE);
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE is a success code but ends here too; only S_OK from the base class leads to
    // rendering.
    if (hr != S_OK) return hr;
    const WORD channels = Channels();
    // An unconnected pin counts 0 channels, which would divide by zero below.
    if (channels == 0 || SampleProps().lActual < 0) return VFW_E_INVALIDMEDIATYPE;
    return synth_->RenderAndDeliver(SampleProps().lActual / static_cast<LONG>(channels * synth_media_type::kBytesPerValue));
}
