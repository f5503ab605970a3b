/*
 * Makes a filter with one input and one output pin, where the direct flag chosen at creation sets
 * both its CLSID and whether it answers the direct render interface.
 */
#include "NullInstrument.h"

#include <new>

HRESULT NullInstrument::Create(bool direct, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* instrument = new (std::nothrow) NullInstrument(direct);
    if (instrument == nullptr) return E_OUTOFMEMORY;
    instrument->NonDelegatingAddRef();
    const HRESULT result = instrument->NonDelegatingQueryInterface(iid, out);
    // Gives back the reference that held the object during the query, whether or not iid was
    // answered, so a successful caller is left with just its own.
    instrument->NonDelegatingRelease();
    return result;
}

// The pins share lock_, which is declared before them and so is built first and destroyed last.
NullInstrument::NullInstrument(bool direct) noexcept
    : CBaseFilter(L"Null Instrument", nullptr, &lock_, direct ? CLSID_NullInstrumentDirect : CLSID_NullInstrument),
      direct_(direct),
      input_(this, &lock_),
      output_(this, &lock_)
{
}

HRESULT STDMETHODCALLTYPE NullInstrument::NonDelegatingQueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (direct_ && IsEqualIID(iid, IID_IDxiDirectRender)) return GetInterface(static_cast<IDxiDirectRender*>(this), out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

CBasePin* NullInstrument::GetPin(int index) noexcept
{
    if (index == 0) return &input_;
    if (index == 1) return &output_;
    return nullptr;
}

HRESULT STDMETHODCALLTYPE NullInstrument::Render(DWORD, DWORD, float*, LONG frameCount) noexcept
{
    // A negative count is refused, zero is accepted, and the buffer is left as it was.
    return frameCount < 0 ? E_INVALIDARG : S_OK;
}
