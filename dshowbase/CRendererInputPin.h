// The input pin of a CBaseRenderer, named "In". Connection and every sample
// pass on to the renderer. An upstream pin that asks for an allocator gets
// one of the pin's own, not the standard memory allocator.
#pragma once

#include "CBaseInputPin.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, LPCWSTR pinName) noexcept;

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
    HRESULT STDMETHODCALLTYPE EndOfStream() noexcept override;
    HRESULT STDMETHODCALLTYPE BeginFlush() noexcept override;
    HRESULT STDMETHODCALLTYPE EndFlush() noexcept override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() noexcept override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT CompleteConnect(IPin* peer) noexcept override;
    HRESULT BreakConnect() noexcept override;
    // The renderer's own CMemAllocator: a buffer from it costs no kernel call,
    // which matters on a thread that renders as it delivers.
    HRESULT MakeAllocator(ComPtr<IMemAllocator>& allocator) noexcept override;

    // The pin's own checks of a sample, without the renderer's part.
    HRESULT CheckSample(IMediaSample* sample) noexcept { return CBaseInputPin::Receive(sample); }
    HRESULT CheckEndOfStream() noexcept { return CheckStreaming(); }
    HRESULT SetFlushing(bool flushing) noexcept
    {
        return flushing ? CBaseInputPin::BeginFlush() : CBaseInputPin::EndFlush();
    }

private:
    CBaseRenderer* renderer_; // owns this pin
};
