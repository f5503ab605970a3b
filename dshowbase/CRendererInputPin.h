// The input pin of a CBaseRenderer, named "In". Connection and every sample
// pass on to the renderer. An upstream pin that asks for an allocator gets
// one of the pin's own, not the standard memory allocator, and every sample
// of it that arrives has its buffer's guard looked at.
#pragma once

#include "CBaseInputPin.h"

class CBaseRenderer;
class CMemAllocator;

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

    // The most bytes a sample of the pin's own allocator that arrived since
    // the last call was written past the end of its buffer, and that
    // buffer's size; 0 and 0 when none was.
    LONG TakeOverrun(LONG* bufferBytes) noexcept;

    // The pin's own checks of a sample, without the renderer's part.
    HRESULT CheckSample(IMediaSample* sample) noexcept { return CBaseInputPin::Receive(sample); }
    HRESULT CheckEndOfStream() noexcept { return CheckStreaming(); }
    HRESULT SetFlushing(bool flushing) noexcept
    {
        return flushing ? CBaseInputPin::BeginFlush() : CBaseInputPin::EndFlush();
    }

private:
    CBaseRenderer* renderer_; // owns this pin
    // The allocator the pin made, typed; alive while ownHeld_ holds it.
    CMemAllocator* own_ = nullptr;
    ComPtr<IMemAllocator> ownHeld_;
    LONG overrun_ = 0;
    LONG overrunBuffer_ = 0;
};
