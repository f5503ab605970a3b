// The scriptable instrument's input pin: takes the float layouts the script
// allows, records the adapter's calls, and renders inside Receive.
#pragma once

#include "CBaseInputPin.h"

class ScriptableInstrument;

class ScriptInputPin final : public CBaseInputPin {
public:
    ScriptInputPin(ScriptableInstrument* owner, CCritSec* lock, HRESULT* result);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) noexcept override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) noexcept override;
    HRESULT STDMETHODCALLTYPE Disconnect() noexcept override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) noexcept override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) noexcept override;

private:
    ScriptableInstrument* owner_;
};
