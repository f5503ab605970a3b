#include "CRendererInputPin.h"

#include "CBaseRenderer.h"

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, LPCWSTR pinName) noexcept
    : CBaseInputPin(L"Renderer input pin", renderer, renderer->InterfaceLock(), result, pinName), renderer_(renderer)
{
}

HRESULT STDMETHODCALLTYPE CRendererInputPin::Receive(IMediaSample* sample) noexcept
{
    return renderer_->Receive(sample);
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
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return renderer_->SetMediaType(type);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* peer) noexcept
{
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
