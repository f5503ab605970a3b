// The scriptable instrument's output pin: proposes and takes the float
// layouts the script allows and delivers the instrument's signal.
#pragma once

#include "CBaseOutputPin.h"

class ScriptableInstrument;

class ScriptOutputPin final : public CBaseOutputPin {
public:
    // What it asks of the allocator downstream.
    static constexpr long kBuffers = 2;
    static constexpr long kBufferBytes = 16384;

    ScriptOutputPin(ScriptableInstrument* owner, CCritSec* lock, HRESULT* result, LPCWSTR name);

    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Disconnect() noexcept override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) noexcept override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) noexcept override;
    // The downstream pin's allocator, or by the script its own; logs
    // "<pin>.Allocator downstream" or "<pin>.Allocator own" for the one taken.
    HRESULT DecideAllocator(IMemInputPin* peer, ComPtr<IMemAllocator>& allocator) noexcept override;

    // Renders frames of the signal into a new sample and delivers it.
    void DeliverFrames(int frames);
    // What the connected input pin answers to ReceiveCanBlock is S_OK.
    bool DownstreamCanBlock();

private:
    ScriptableInstrument* owner_;
};
