/*
 * Logs the calls made on an instrument's input pin, then answers them from the base class or as
 * the script says. Receive is the data path: it may raise a scripted fault, has the base class
 * check the sample, tells the owner, and renders through the delivering output pin before it
 * returns.
 */
#include "ScriptInputPin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <string>

#include "CAutoLock.h"

#include "FloatAudioType.h"
#include "ScriptOutputPin.h"
#include "ScriptableInstrument.h"

ScriptInputPin::ScriptInputPin(ScriptableInstrument* owner, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(L"script input", owner, lock, result, L"In"), owner_(owner)
{
}

HRESULT STDMETHODCALLTYPE ScriptInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    // Hides the interface from a query only; the pin still implements it.
    if (!owner_->Script().inputHasMemInputPin && IsEqualIID(iid, IID_IMemInputPin)) {
        if (out != nullptr) *out = nullptr;
        return E_NOINTERFACE;
    }
    return CBaseInputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE ScriptInputPin::QueryDirection(PIN_DIRECTION* direction) noexcept
{
    owner_->Log("In.QueryDirection");
    return CBaseInputPin::QueryDirection(direction);
}

HRESULT STDMETHODCALLTYPE ScriptInputPin::QueryAccept(const AM_MEDIA_TYPE* type) noexcept
{
    // Logs the channel count, or -1 for a null type.
    owner_->Log("In.QueryAccept " + std::to_string(type ? FloatAudioType::ChannelsOf(*type) : -1));
    return CBaseInputPin::QueryAccept(type);
}

HRESULT STDMETHODCALLTYPE ScriptInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept
{
    owner_->Log("In.ReceiveConnection " + std::to_string(type ? FloatAudioType::ChannelsOf(*type) : -1));
    return CBaseInputPin::ReceiveConnection(connector, type);
}

HRESULT STDMETHODCALLTYPE ScriptInputPin::Disconnect() noexcept
{
    owner_->Log("In.Disconnect");
    // Only a failure code refuses, and then the base class is not called, so the link stays.
    const HRESULT refusal = owner_->Script().inputDisconnectAnswer;
    return FAILED(refusal) ? refusal : CBaseInputPin::Disconnect();
}

HRESULT ScriptInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    const InstrumentScript& s = owner_->Script();
    const bool stereo = s.inputStereo && FloatAudioType::Matches(type, 2);
    // Refusal is S_FALSE, a success code, so callers must compare with S_OK.
    return stereo || (s.inputMono && FloatAudioType::Matches(type, 1)) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE ScriptInputPin::Receive(IMediaSample* sample) noexcept
{
    const LeavesX87Stack leaves{owner_->Script(), FaultSite::kReceive};
    owner_->Script().FaultAt(FaultSite::kReceive);
    if (owner_->Script().faultIn == FaultSite::kHoldingLock) {
        // The filter lock is taken just for this fault, so that it strikes while the lock is held.
        CAutoLock held(owner_->FilterLock());
        owner_->Script().FaultAt(FaultSite::kHoldingLock);
    }
    const HRESULT checked = CBaseInputPin::Receive(sample);
    // Logged before the result is looked at, so refused samples appear too. S_FALSE also stops
    // here, not just failures.
    owner_->Log("In.Receive " + std::to_string(sample ? sample->GetActualDataLength() : -1));
    if (checked != S_OK) {
        return checked;
    }
    owner_->OnReceive(sample);
    const int linked = FloatAudioType::ChannelsOf(CurrentMediaType());
    const int channels = linked > 0 ? linked : 2;
    // Four bytes per float and channel: 4096 bytes are 512 stereo or 1024 mono frames. Two
    // channels are assumed when the link type gives no count.
    const int frames = sample->GetActualDataLength() / (4 * channels);
    ScriptOutputPin* out = owner_->DeliveringPin();
    if (owner_->Script().renderInReceive && out != nullptr && out->IsConnected()) {
        // Only "queued" is logged; nothing is delivered for this sample, and the caller still gets
        // S_OK.
        if (owner_->Script().queueWhenDownstreamBlocks && out->DownstreamCanBlock()) {
            owner_->Log("queued");
            return S_OK;
        }
        out->DeliverFrames(frames);
    }
    return S_OK;
}
