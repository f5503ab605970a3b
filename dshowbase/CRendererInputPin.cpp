/*
 * Joins a renderer to its upstream pin: stream calls, type checks and connection steps are passed
 * to the renderer, with the base pin's own part added where it has one. The pin also offers its
 * own allocator, and Receive uses that allocator's guard bytes to note how far a writer ran past a
 * buffer, until TakeOverrun collects the figure.
 */
#include "CRendererInputPin.h"

#include <new>
#include <utility>

#include "CBaseRenderer.h"
#include "CMemAllocator.h"

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, LPCWSTR pinName) noexcept
    : CBaseInputPin(L"Renderer input pin", renderer, renderer->InterfaceLock(), result, pinName), renderer_(renderer)
{
}

HRESULT STDMETHODCALLTYPE CRendererInputPin::Receive(IMediaSample* sample) noexcept
{
    // own_ is null until MakeAllocator succeeds. A sample from another allocator measures 0, so it
    // leaves the record alone.
    if (own_ != nullptr && sample != nullptr) {
        const LONG past = own_->BytesPastEnd(sample);
        // Only the worst overrun is kept, with its buffer's size: 8 bytes and then 3 leaves 8. The
        // sample is delivered either way.
        if (past > overrun_) {
            overrun_ = past;
            overrunBuffer_ = sample->GetSize();
        }
    }
    return renderer_->Receive(sample);
}

LONG CRendererInputPin::TakeOverrun(LONG* bufferBytes) noexcept
{
    const LONG past = overrun_;
    if (bufferBytes != nullptr) *bufferBytes = overrunBuffer_;
    // Clearing both starts a new measurement, so a second call straight after reports 0.
    overrun_ = 0;
    overrunBuffer_ = 0;
    return past;
}

HRESULT STDMETHODCALLTYPE CRendererInputPin::EndOfStream() noexcept
{
    return renderer_->EndOfStream();
}

HRESULT STDMETHODCALLTYPE CRendererInputPin::ReceiveCanBlock() noexcept
{
    return renderer_->ReceiveCanBlock();
}

HRESULT STDMETHODCALLTYPE CRendererInputPin::BeginFlush() noexcept
{
    return renderer_->BeginFlush();
}

HRESULT STDMETHODCALLTYPE CRendererInputPin::EndFlush() noexcept
{
    return renderer_->EndFlush();
}

HRESULT CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    if (!type) return E_POINTER;
    return renderer_->CheckMediaType(type);
}

HRESULT CRendererInputPin::SetMediaType(const AM_MEDIA_TYPE* type) noexcept
{
    // The renderer is told only of a type the base pin has accepted.
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return renderer_->SetMediaType(type);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* peer) noexcept
{
    // The renderer can refuse first, and then the base pin's step does not run.
    const HRESULT hr = renderer_->CompleteConnect(peer);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(peer);
}

HRESULT CRendererInputPin::BreakConnect() noexcept
{
    const HRESULT hr = renderer_->BreakConnect();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::MakeAllocator(ComPtr<IMemAllocator>& allocator) noexcept
{
    HRESULT hr = S_OK;
    auto* made = new (std::nothrow) CMemAllocator(L"Renderer input allocator", nullptr, &hr);
    if (!made) return E_OUTOFMEMORY;
    // Counted from here on, so a failed one ends with this reference.
    ComPtr<IMemAllocator> held(made, kAddRef);
    if (FAILED(hr)) return hr;
    // Receive needs the concrete class for BytesPastEnd, so the plain pointer is kept beside
    // ownHeld_, whose reference keeps it valid.
    own_ = made;
    ownHeld_ = held;
    allocator = std::move(held);
    return S_OK;
}
