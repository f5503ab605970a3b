/*
 * The output side of the scripted instrument: it logs connection calls under the pin's name,
 * settles type and allocator as the script says, and delivers rendered audio. DecideAllocator runs
 * while connecting and provides the buffers DeliverFrames later draws on, called from the input
 * pin's Receive.
 */
#include "ScriptOutputPin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <string>

#include "FloatAudioType.h"
#include "ScriptableInstrument.h"

namespace {
// Keeps the low byte of each character, enough for ASCII pin names; null gives an empty string.
std::string Narrow(LPCWSTR text)
{
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}
}  // namespace

ScriptOutputPin::ScriptOutputPin(ScriptableInstrument* owner, CCritSec* lock, HRESULT* result, LPCWSTR name)
    : CBaseOutputPin(L"script output", owner, lock, result, name), owner_(owner)
{
}

HRESULT STDMETHODCALLTYPE ScriptOutputPin::QueryDirection(PIN_DIRECTION* direction) noexcept
{
    owner_->Log(Narrow(Name()) + ".QueryDirection");
    return CBaseOutputPin::QueryDirection(direction);
}

HRESULT STDMETHODCALLTYPE ScriptOutputPin::QueryAccept(const AM_MEDIA_TYPE* type) noexcept
{
    owner_->Log(Narrow(Name()) + ".QueryAccept " + std::to_string(type ? FloatAudioType::ChannelsOf(*type) : -1));
    return CBaseOutputPin::QueryAccept(type);
}

HRESULT STDMETHODCALLTYPE ScriptOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) noexcept
{
    owner_->Log(Narrow(Name()) + ".Connect " + std::to_string(type ? FloatAudioType::ChannelsOf(*type) : -1));
    return CBaseOutputPin::Connect(receivePin, type);
}

HRESULT STDMETHODCALLTYPE ScriptOutputPin::Disconnect() noexcept
{
    owner_->Log(Narrow(Name()) + ".Disconnect");
    return CBaseOutputPin::Disconnect();
}

HRESULT ScriptOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    const InstrumentScript& s = owner_->Script();
    const bool stereo = s.outputStereo && FloatAudioType::Matches(type, 2);
    return stereo || (s.outputMono && FloatAudioType::Matches(type, 1)) ? S_OK : S_FALSE;
}

HRESULT ScriptOutputPin::GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept
{
    if (position < 0) return E_INVALIDARG;
    // Proposes a single type, stereo when the script allows it and mono otherwise. Running out is
    // a success code, so it has to be told apart from S_OK.
    if (position > 0 || type == nullptr) return VFW_S_NO_MORE_ITEMS;
    return FloatAudioType(owner_->Script().outputStereo ? 2 : 1).CopyTo(type);
}

HRESULT ScriptOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept
{
    request->cBuffers = kBuffers;
    request->cbBuffer = kBufferBytes;
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = allocator->SetProperties(request, &actual);
    // The allocator may settle on other values than asked for: larger buffers are fine, smaller
    // ones fail the connection.
    return FAILED(hr) ? hr : (actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK);
}

HRESULT ScriptOutputPin::DecideAllocator(IMemInputPin* peer, ComPtr<IMemAllocator>& allocator) noexcept
{
    if (!owner_->Script().ownAllocator) {
        ComPtr<IMemAllocator> offered;
        // Asked for only to compare with the base class's choice below, which shows whose
        // allocator won. After a failure, Detach drops whatever pointer was left without releasing
        // it.
        if (FAILED(peer->GetAllocator(offered.Put()))) offered.Detach();
        const HRESULT hr = CBaseOutputPin::DecideAllocator(peer, allocator);
        if (SUCCEEDED(hr)) {
            owner_->Log(Narrow(Name()) + (allocator == offered ? ".Allocator downstream" : ".Allocator own"));
        }
        return hr;
    }
    ALLOCATOR_PROPERTIES request = {};
    // The result is ignored, as the zeroed request serves when the peer has no wishes.
    // DecideBufferSize then overwrites count and size, so just the peer's alignment and prefix
    // carry over. An alignment of 0 is not valid, hence 1.
    peer->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0) request.cbAlign = 1;
    HRESULT hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) hr = DecideBufferSize(allocator.Get(), &request);
    if (SUCCEEDED(hr)) hr = peer->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr)) {
        // A failed attempt must not leave the caller an allocator the peer did not accept.
        allocator.Reset();
        return hr;
    }
    owner_->Log(Narrow(Name()) + ".Allocator own");
    return S_OK;
}

void ScriptOutputPin::DeliverFrames(int frames)
{
    IMediaSample* raw = nullptr;
    if (FAILED(GetDeliveryBuffer(&raw, nullptr, nullptr, 0)) || raw == nullptr) {
        owner_->Log(Narrow(Name()) + ".NoBuffer");
        return;
    }
    // Adopts the reference GetDeliveryBuffer gave, so the buffer returns to its allocator when
    // this scope ends.
    ComPtr<IMediaSample> sample(raw, kAdoptRef);
    owner_->Script().FaultAt(FaultSite::kHoldingBuffer);
    const int linked = FloatAudioType::ChannelsOf(CurrentMediaType());
    const int channels = linked > 0 ? linked : 2;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const int capacity = sample->GetSize() / (4 * channels);
    // Frames beyond the buffer are dropped: 4096 bytes hold 512 stereo frames, so a request for
    // 600 delivers 512.
    const int n = frames < capacity ? frames : capacity;
    owner_->FillSignal(reinterpret_cast<float*>(data), n, channels);
    // Halved in frames before turning into bytes, so no frame is split: 5 stereo frames become 2,
    // 16 bytes.
    sample->SetActualDataLength((owner_->Script().deliverHalf ? n / 2 : n) * channels * 4);
    Deliver(sample.Get());
}

bool ScriptOutputPin::DownstreamCanBlock()
{
    // Without a peer, or when the peer answers with an error, this counts as not blocking.
    return PeerInput() != nullptr && PeerInput()->ReceiveCanBlock() == S_OK;
}
