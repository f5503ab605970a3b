/*
 * Feeds MIDI messages into one synth engine and takes its sound out by two routes: filter buffers
 * delivered downstream, and a direct call that fills the caller's memory. Messages go from
 * TakeEvents through PlayMessage, sound comes from RenderAndDeliver or Render through
 * RenderFrames, and the property page and stream calls read and set the engine's parameters. Both
 * routes advance the same engine, so frames pulled by one are not repeated by the other.
 * engineLock_ covers each short use of the engine or dirty flag and is let go before a queue,
 * stream or pin is called.
 */
#include "SampleSynth.h"

#include <vfwmsgs.h>

#include <algorithm>
#include <new>

#include "CAutoLock.h"
#include "SampleClsids.h"
#include "SampleModule.h"
#include "SynthMediaType.h"
#include "SynthStateFormat.h"
#include "MfxContract.h"

namespace {

// A queue reporting more is broken; this bounds the work one call can cause.
constexpr LONG kMaxEventsPerCall = 4096;

const HRESULT kStateNotUnderstood = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

}  // namespace

HRESULT SampleSynth::Create(IUnknown* outer, bool direct, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // A failed allocation passes null on, and Expose turns it into E_OUTOFMEMORY.
    return Expose(new (std::nothrow) SampleSynth(L"Quillmere Sample Synth",
                                                 direct ? CLSID_SampleSynthDirect : CLSID_SampleSynth, direct),
                  iid, out);
}

HRESULT SampleSynth::Expose(SampleSynth* made, REFIID iid, void** out) noexcept
{
    if (made == nullptr) return E_OUTOFMEMORY;
    // The temporary reference keeps the object alive through the query. Once it is dropped, the
    // caller's reference remains if the query succeeded; if it failed, nothing holds the object
    // and it goes.
    made->NonDelegatingAddRef();
    const HRESULT result = made->NonDelegatingQueryInterface(iid, out);
    made->NonDelegatingRelease();
    return result;
}

// Bases are constructed before members, so CBaseFilter gets the address of a filterLock_ not yet
// constructed and may only store it. The pins are declared after the lock, so they are built after
// it and destroyed before it.
SampleSynth::SampleSynth(LPCWSTR name, REFCLSID clsid, bool direct) noexcept
    : CBaseFilter(name, nullptr, &filterLock_, clsid),
      direct_(direct),
      input_(this, &filterLock_),
      output_(this, &filterLock_)
{
    SampleModule::ObjectCreated();
}

SampleSynth::~SampleSynth() { SampleModule::ObjectDestroyed(); }

HRESULT STDMETHODCALLTYPE SampleSynth::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IDxiEventSink)) return GetInterface(static_cast<IDxiEventSink*>(this), out);
    // The class implements this interface for both kinds, but an instance that is not direct falls
    // through to the base's answer.
    if (direct_ && IsEqualIID(iid, IID_IDxiDirectRender)) return GetInterface(static_cast<IDxiDirectRender*>(this), out);
    if (IsEqualIID(iid, IID_ISpecifyPropertyPages)) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), out);
    if (IsEqualIID(iid, IID_IPersistStream)) return GetInterface(static_cast<IPersistStream*>(this), out);
    if (IsEqualIID(iid, IID_ISynthControl)) return GetInterface(static_cast<ISynthControl*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

CBasePin* SampleSynth::GetPin(int index) noexcept
{
    // The indexes must stay in step with GetPinCount, which answers 2.
    if (index == 0) return &input_;
    if (index == 1) return &output_;
    return nullptr;
}

// Splits the request over as many buffers as it needs: with 8-byte frames and 4096-byte buffers,
// 1000 frames leave as 512 and then 488. A failure midway leaves the earlier buffers delivered and
// the engine advanced past them.
HRESULT SampleSynth::RenderAndDeliver(LONG frames) noexcept
{
    const WORD channels = output_.Channels();
    if (channels == 0) return VFW_E_NOT_CONNECTED;
    const LONG frameBytes = channels * synth_media_type::kBytesPerValue;
    while (frames > 0) {
        IMediaSample* raw = nullptr;
        HRESULT hr = output_.GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
        if (FAILED(hr) || raw == nullptr) return FAILED(hr) ? hr : E_UNEXPECTED;
        // Takes over the reference GetDeliveryBuffer gave, so each way out of the loop body
        // releases the sample.
        ComPtr<IMediaSample> sample(raw, kAdoptRef);
        BYTE* data = nullptr;
        const LONG count = std::min(frames, sample->GetSize() / frameBytes);
        // A buffer smaller than one frame gives a count of 0, which would otherwise keep the loop
        // going without progress.
        if (count <= 0 || FAILED(sample->GetPointer(&data)) || data == nullptr) return E_UNEXPECTED;
        RenderFrames(reinterpret_cast<float*>(data), channels, count);
        sample->SetActualDataLength(ClaimedLength(count * frameBytes, channels));
        Filled(data, sample->GetSize());
        sample->SetTime(nullptr, nullptr);
        sample->SetSyncPoint(TRUE);
        hr = output_.Deliver(sample.Get());
        // S_FALSE stops the loop too: a downstream pin uses it to decline further samples without
        // an error.
        if (hr != S_OK) return hr;
        frames -= count;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::GetClassID(CLSID* clsid) noexcept { return CBaseFilter::GetClassID(clsid); }

HRESULT STDMETHODCALLTYPE SampleSynth::SetHostSite(IUnknown* site) noexcept
{
    if (site == nullptr) return E_POINTER;
    // The fixed tempo map has nothing this synth needs, so it is let go at once;
    // asking still proves the site answers. The site itself is never counted.
    ComPtr<IUnknown> tempoMap;
    // The result is not looked at, so a site without a tempo map is accepted too.
    site->QueryInterface(IID_IMfxTempoMap, tempoMap.PutVoid());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::Halt() noexcept
{
    CAutoLock guard(&engineLock_);
    engine_.AllNotesOff();
    return S_OK;
}

// These overload the direct-render slots of the same names; the parameter lists tell which
// interface a body serves.
HRESULT STDMETHODCALLTYPE SampleSynth::Method6(DWORD, DWORD) noexcept { return S_OK; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method7(DWORD) noexcept { return S_OK; }

// Plays the queued messages at once in index order. PlayMessage takes the lock for each message,
// so a render on another thread can fall between two of them.
HRESULT STDMETHODCALLTYPE SampleSynth::TakeEvents(DWORD /*zero*/, IMfxDataQueue* queue) noexcept
{
    if (queue == nullptr) return E_POINTER;
    LONG count = 0;
    const HRESULT hr = queue->GetCount(&count);
    if (FAILED(hr)) return hr;
    // A count of -5 becomes 0 and 5000 becomes 4096; entries past the bound are not read in this
    // call.
    count = std::clamp<LONG>(count, 0, kMaxEventsPerCall);
    for (LONG i = 0; i < count; ++i) {
        QueuedEvent event = {};
        // An unreadable entry is skipped so that later ones, perhaps a note-off, still play.
        if (FAILED(queue->GetAt(i, &event))) continue;
        PlayMessage(event.message);
    }
    return S_OK;
}

void SampleSynth::RenderFrames(float* out, WORD channels, LONG frames) noexcept
{
    CAutoLock guard(&engineLock_);
    engine_.Render(out, channels, frames);
}

void SampleSynth::PlayMessage(uint32_t message) noexcept
{
    CAutoLock guard(&engineLock_);
    engine_.HandleMidi(message);
}

HRESULT STDMETHODCALLTYPE SampleSynth::Method5() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method8() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method3() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method4() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method6() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method7() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method9() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method10() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method11() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method12() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method13() noexcept { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE SampleSynth::Method14() noexcept { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE SampleSynth::Render(DWORD, DWORD, float* out, LONG frameCount) noexcept
{
    if (frameCount < 0) return E_INVALIDARG;
    // Tested before the pointer, so a null buffer is accepted when no frames are wanted.
    if (frameCount == 0) return S_OK;
    if (out == nullptr) return E_POINTER;
    RenderFrames(out, 2, frameCount);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::GetPages(CAUUID* pages) noexcept
{
    if (pages == nullptr) return E_POINTER;
    // Set first so a failed allocation leaves an empty list. On success the caller owns the array
    // and frees it with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_SampleSynthPage;
    pages->cElems = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::IsDirty() noexcept
{
    CAutoLock guard(&engineLock_);
    // S_FALSE is a success code as well, so callers must compare with S_OK instead of using
    // SUCCEEDED.
    return dirty_ ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE SampleSynth::Load(IStream* stream) noexcept
{
    if (stream == nullptr) return E_POINTER;
    uint8_t bytes[synth_state::kSize] = {};
    ULONG total = 0;
    // A stream may hand out fewer bytes per call than asked for.
    while (total < sizeof bytes) {
        ULONG read = 0;
        const HRESULT hr = stream->Read(bytes + total, static_cast<ULONG>(sizeof bytes - total), &read);
        if (FAILED(hr)) return hr;
        // Zero bytes means the stream has ended. A count above the room left would carry total
        // past the array, so the loop stops and Decode judges what was counted before.
        if (read == 0 || read > sizeof bytes - total) break;
        total += read;
    }
    SynthParameters parameters;
    // Decoding into a local first means refused bytes leave the engine and the dirty flag as they
    // were.
    if (!synth_state::Decode(bytes, total, &parameters)) return kStateNotUnderstood;
    CAutoLock guard(&engineLock_);
    engine_.SetParameters(parameters);
    dirty_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::Save(IStream* stream, BOOL clearDirty) noexcept
{
    if (stream == nullptr) return E_POINTER;
    uint8_t bytes[synth_state::kSize];
    {
        // Copied under the lock and written after it, so a slow stream cannot hold up rendering.
        CAutoLock guard(&engineLock_);
        synth_state::Encode(engine_.Parameters(), bytes);
    }
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, sizeof bytes, &written);
    if (FAILED(hr)) return hr;
    // A short write can come with a success code; the dirty flag stays set here.
    if (written != sizeof bytes) return STG_E_MEDIUMFULL;
    if (clearDirty) {
        CAutoLock guard(&engineLock_);
        dirty_ = false;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::GetSizeMax(ULARGE_INTEGER* size) noexcept
{
    if (size == nullptr) return E_POINTER;
    size->QuadPart = synth_state::kSize;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::GetParameters(SynthParameters* parameters) noexcept
{
    if (parameters == nullptr) return E_POINTER;
    CAutoLock guard(&engineLock_);
    *parameters = engine_.Parameters();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SampleSynth::SetParameters(const SynthParameters* parameters) noexcept
{
    if (parameters == nullptr) return E_POINTER;
    CAutoLock guard(&engineLock_);
    // Setting the same values again does not mark the state dirty.
    if (*parameters == engine_.Parameters()) return S_OK;
    if (!engine_.SetParameters(*parameters)) return E_INVALIDARG;
    dirty_ = true;
    return S_OK;
}
