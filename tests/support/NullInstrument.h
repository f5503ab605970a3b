// A DXi instrument that does no work: its direct render writes nothing and
// its input pin renders nothing. Against it the adapter's own per-block cost
// shows alone. The direct kind answers IDxiDirectRender, under its own CLSID.
#pragma once

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "NullInputPin.h"
#include "NullOutputPin.h"
#include "DxiContract.h"

inline constexpr CLSID CLSID_NullInstrument = {0x5D0C1E2A, 0x7B43, 0x4C1F, {0x9A, 0x61, 0x2E, 0x44, 0x10, 0xB7, 0x3C, 0x01}};
inline constexpr CLSID CLSID_NullInstrumentDirect = {0x5D0C1E2A, 0x7B43, 0x4C1F, {0x9A, 0x61, 0x2E, 0x44, 0x10, 0xB7, 0x3C, 0x02}};

class NullInstrument final : public CBaseFilter, public IDxiDirectRender {
public:
    static HRESULT Create(bool direct, REFIID iid, void** out) noexcept;

    QDX_DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) noexcept override;

    int GetPinCount() noexcept override { return 2; }
    CBasePin* GetPin(int index) noexcept override;

    // IDxiDirectRender: only method 15 is ever called.
    HRESULT STDMETHODCALLTYPE Method3() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method4() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method5() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method6() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method7() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method8() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method9() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method10() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method11() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method12() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method13() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Method14() noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Render(DWORD reserved0, DWORD reserved1, float* out, LONG frameCount) noexcept override;

private:
    explicit NullInstrument(bool direct) noexcept;

    const bool direct_;
    CCritSec lock_;
    NullInputPin input_;
    NullOutputPin output_;
};
