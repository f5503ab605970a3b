// A faulty test instrument: a filter with one float input and one float
// output pin that renders the sample's engine inside Receive, takes notes
// through the event sink and keeps its state behind IPersistStream, with
// the one fault its class names.
#pragma once

#include <ocidl.h>

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "FaultyClasses.h"
#include "FaultyInputPin.h"
#include "FaultyOutputPin.h"
#include "SynthEngine.h"
#include "DxiContract.h"

class FaultySynth final : public CBaseFilter, public IDxiEventSink, public IPersistStream {
public:
    static HRESULT Create(const FaultyClass& kind, REFIID iid, void** out) noexcept;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    int GetPinCount() noexcept override { return 2; }
    CBasePin* GetPin(int index) noexcept override;
    const FaultyInputPin& InputPin() const noexcept { return input_; }
    Fault Kind() const noexcept { return fault_; }

    HRESULT RenderAndDeliver(LONG frames) noexcept;

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) noexcept override;

    // IDxiEventSink
    HRESULT STDMETHODCALLTYPE SetHostSite(IUnknown* site) noexcept override;
    HRESULT STDMETHODCALLTYPE Halt() noexcept override;
    HRESULT STDMETHODCALLTYPE Method5() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method6(DWORD, DWORD) noexcept override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Method7(DWORD) noexcept override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Method8() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TakeEvents(DWORD zero, IMfxDataQueue* queue) noexcept override;

    // IPersistStream
    HRESULT STDMETHODCALLTYPE IsDirty() noexcept override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) noexcept override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    explicit FaultySynth(const FaultyClass& kind) noexcept;
    ~FaultySynth() override = default;

    const Fault fault_;
    const uint32_t serial_;
    CCritSec filterLock_;
    CCritSec engineLock_;  // guards the engine; never held while calling out
    SynthEngine engine_;
    FaultyInputPin input_;
    FaultyOutputPin output_;
};
