/*
 * Guards the entry of samples into a filter and keeps the allocator agreed for the connection.
 * Receive first asks CheckStreaming, then gathers the sample's properties into sampleProps_, where
 * a derived pin reads them after a result of S_OK. BeginFlush makes Receive turn samples away
 * until EndFlush or Inactive clears the flag. The allocator comes from NotifyAllocator or is made
 * on request by GetAllocator, and BreakConnect gives it up.
 */
#include "CBaseInputPin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <utility>

#include "CAutoLock.h"
#include "CBaseOutputPin.h"
#include "MediaType.h"
#include "QueryTable.h"

CBaseInputPin::CBaseInputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                             LPCWSTR pinName) noexcept
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    DropSampleType();
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IMemInputPin, static_cast<IMemInputPin*>(this)}};
    return AnswerQuery(faces, iid, out, [&] { return CBasePin::NonDelegatingQueryInterface(iid, out); });
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::BeginFlush() noexcept
{
    CAutoLock guard(lock_);
    flushing_ = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::EndFlush() noexcept
{
    CAutoLock guard(lock_);
    flushing_ = false;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocator(IMemAllocator** allocator) noexcept
{
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    CAutoLock guard(lock_);
    if (!allocator_) {
        ComPtr<IMemAllocator> made;
        const HRESULT hr = MakeAllocator(made);
        // A success code without an allocator is turned into E_FAIL, so the pin never stores an
        // empty result as if it had been made.
        if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_FAIL;
        allocator_ = std::move(made);
    }
    return allocator_.CopyTo(allocator);
}

HRESULT CBaseInputPin::MakeAllocator(ComPtr<IMemAllocator>& allocator) noexcept
{
    const HRESULT hr = CreateInto(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, allocator);
    // Other success codes are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) noexcept
{
    if (!allocator) return E_POINTER;
    CAutoLock guard(lock_);
    // This replaces an allocator GetAllocator may have made earlier, since the output pin is free
    // to choose its own.
    allocator_ = ComPtr<IMemAllocator>(allocator, kAddRef);
    readOnly_ = readOnly != FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*properties*/) noexcept
{
    // CBaseOutputPin::DecideAllocator ignores this result and goes on with its zeroed request,
    // raising only the alignment to 1.
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming() noexcept
{
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (IsFilterStopped()) return VFW_E_WRONG_STATE;
    // S_FALSE passes a SUCCEEDED test, so callers must compare with S_OK or they would take
    // samples in the middle of a flush.
    if (flushing_) return S_FALSE;
    return S_OK;
}

void CBaseInputPin::DropSampleType() noexcept
{
    // Only the copy made through the older interface is owned here. A type pointer obtained by
    // GetProperties is merely cleared, not freed.
    if (ownedSampleType_) DeleteMediaType(ownedSampleType_);
    ownedSampleType_ = nullptr;
    sampleProps_.pMediaType = nullptr;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::Receive(IMediaSample* sample) noexcept
{
    if (!sample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;

    // The previous sample's type copy has to go before GetMediaType below can overwrite the only
    // pointer to it.
    DropSampleType();
    // The fallback path adds flags with OR and leaves some fields untouched, so values from the
    // last sample must not remain.
    std::memset(&sampleProps_, 0, sizeof sampleProps_);
    ComPtr<IMediaSample> held(sample, kAddRef);
    ComPtr<IMediaSample2> sample2;
    if (SUCCEEDED(held.As(IID_IMediaSample2, sample2))) {
        hr = sample2->GetProperties(sizeof sampleProps_, reinterpret_cast<BYTE*>(&sampleProps_));
        if (FAILED(hr)) return hr;
    } else {
        // The same record, read through the older interface.
        sampleProps_.cbData = sizeof sampleProps_;
        if (SUCCEEDED(sample->GetTime(&sampleProps_.tStart, &sampleProps_.tStop))) {
            sampleProps_.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        }
        // These questions answer no with S_FALSE, which SUCCEEDED would read as yes; hence the
        // comparisons with S_OK.
        if (sample->IsSyncPoint() == S_OK) sampleProps_.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (sample->IsPreroll() == S_OK) sampleProps_.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsDiscontinuity() == S_OK) sampleProps_.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        // S_FALSE here means that the type has not changed, and no copy is then handed over.
        if (sample->GetMediaType(&ownedSampleType_) == S_OK && ownedSampleType_) {
            sampleProps_.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            sampleProps_.pMediaType = ownedSampleType_;
        }
        sample->GetPointer(&sampleProps_.pbBuffer);
        sampleProps_.lActual = sample->GetActualDataLength();
        sampleProps_.cbBuffer = sample->GetSize();
    }

    // A type carried in the sample must be one this pin would connect with.
    if (sampleProps_.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
        // CheckMediaType may refuse with a success code such as S_FALSE, so anything but S_OK
        // rejects the sample.
        if (!sampleProps_.pMediaType || CheckMediaType(sampleProps_.pMediaType) != S_OK) {
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) noexcept
{
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    // The count covers accepted samples only. If the third of five gets S_FALSE, processed is 2
    // and S_FALSE is returned; a count of zero gives S_OK.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

// A pin with no connected output pin after it is an end point and may block;
// otherwise it blocks when a downstream pin does.
HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveCanBlock() noexcept
{
    const int count = filter_->GetPinCount();
    int outputs = 0;
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = filter_->GetPin(i);
        PIN_DIRECTION direction;
        if (!pin || FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        IPin* peer = pin->GetConnected();
        if (!peer) continue;
        ++outputs;
        ComPtr<IPin> heldPeer(peer, kAddRef);
        ComPtr<IMemInputPin> peerInput;
        // A failed answer counts as blocking too, the cautious reading. A connected peer without
        // IMemInputPin adds to outputs but cannot make the answer S_OK by itself.
        if (SUCCEEDED(heldPeer.As(IID_IMemInputPin, peerInput)) && peerInput->ReceiveCanBlock() != S_FALSE) {
            return S_OK;
        }
    }
    // Two connected outputs whose peers both answer S_FALSE give S_FALSE; with no connected output
    // the count is 0 and the answer is S_OK.
    return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BreakConnect() noexcept
{
    if (allocator_) {
        // Decommit comes before the reference is dropped because the other pin may still hold the
        // same allocator.
        allocator_->Decommit();
        allocator_.Reset();
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() noexcept
{
    // Without this, a pin stopped during a flush would refuse samples after the next start until
    // an EndFlush arrived.
    flushing_ = false;
    return S_OK;
}
