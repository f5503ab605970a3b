/*
 * Builds the sample path to a connected input pin and sends samples down it. CheckConnect obtains
 * the peer's IMemInputPin, and CompleteConnect uses it to settle an allocator. Active commits that
 * allocator and Inactive decommits it; in between, GetDeliveryBuffer draws samples from it and
 * Deliver hands them to the peer. BreakConnect releases both the allocator and the peer interface.
 */
#include "CBaseOutputPin.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>

CBaseOutputPin::CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                               LPCWSTR pinName) noexcept
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() noexcept
{
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() noexcept
{
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() noexcept
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::CheckConnect(IPin* peer) noexcept
{
    HRESULT hr = CBasePin::CheckConnect(peer);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> held(peer, kAddRef);
    // peerInput_ is filled before the media type is checked. If the connection fails later, the
    // BreakConnect call in CBasePin clears it again.
    hr = held.As(IID_IMemInputPin, peerInput_);
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*peer*/) noexcept
{
    if (!peerInput_) return E_UNEXPECTED;
    return DecideAllocator(peerInput_.Get(), allocator_);
}

HRESULT CBaseOutputPin::BreakConnect() noexcept
{
    // After an attempt that failed early there is no allocator yet, so this must cope with an
    // empty one.
    if (allocator_) {
        allocator_->Decommit();
        allocator_.Reset();
    }
    peerInput_.Reset();
    return S_OK;
}

HRESULT CBaseOutputPin::Active() noexcept
{
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Commit();
}

HRESULT CBaseOutputPin::Inactive() noexcept
{
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->Decommit();
}

// Tries the peer's allocator first and one of our own second. A failure in getting, sizing or
// announcing the first leads to the second, and only the second round's error reaches the caller.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* peer, ComPtr<IMemAllocator>& allocator) noexcept
{
    allocator.Reset();
    ALLOCATOR_PROPERTIES request = {};
    // Requirements are advice: a peer that has none leaves the request empty.
    peer->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0) request.cbAlign = 1;

    HRESULT hr = ReceiveInto(allocator, [&](IMemAllocator** slot) { return peer->GetAllocator(slot); });
    if (SUCCEEDED(hr)) {
        // The same request serves both rounds, so values that DecideBufferSize raises here carry
        // over to the second.
        hr = DecideBufferSize(allocator.Get(), &request);
        if (SUCCEEDED(hr)) {
            hr = peer->NotifyAllocator(allocator.Get(), FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    allocator.Reset();

    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(allocator.Get(), &request);
        if (SUCCEEDED(hr)) {
            hr = peer->NotifyAllocator(allocator.Get(), FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    allocator.Reset();
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(ComPtr<IMemAllocator>& allocator) noexcept
{
    const HRESULT hr = CreateInto(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, allocator);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) noexcept
{
    if (!sample) return E_POINTER;
    *sample = nullptr;
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    // GetBuffer may wait for a free sample unless flags forbid it, and it fails while the
    // allocator is decommitted.
    return allocator_->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) noexcept
{
    if (!peerInput_) return VFW_E_NOT_CONNECTED;
    // The peer's answer is returned unchanged, so S_FALSE during a flush reaches the caller.
    return peerInput_->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() noexcept
{
    if (!connected_) return VFW_E_NOT_CONNECTED;
    // EndOfStream belongs to IPin, so it goes through connected_ and not through peerInput_.
    return connected_->EndOfStream();
}

HRESULT CBaseOutputPin::RequestAtLeast(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, LONG bytes,
                                       ALLOCATOR_PROPERTIES* actual) noexcept
{
    if (allocator == nullptr || request == nullptr || actual == nullptr) return E_POINTER;
    // With bytes at 4096, an empty request becomes one buffer of 4096 bytes aligned to 1, while a
    // request for 4 buffers of 8192 stays as it is. Comparing actual with what was needed is left
    // to the caller.
    request->cBuffers = std::max<LONG>(request->cBuffers, 1);
    request->cbBuffer = std::max(request->cbBuffer, bytes);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    *actual = {};
    return allocator->SetProperties(request, actual);
}
