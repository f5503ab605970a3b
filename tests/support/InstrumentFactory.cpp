/*
 * Answers COM's requests for one class by running the maker it was given, from registration in the
 * constructor until the destructor revokes it.
 */
#include "InstrumentFactory.h"

#include <utility>

InstrumentFactory::InstrumentFactory(const CLSID& clsid, Maker maker, Keeps keeps)
    : maker_(std::move(maker)), keeps_(keeps)
{
    registration_ = CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

InstrumentFactory::~InstrumentFactory()
{
    // The cookie stays 0 when registration failed, and then there is nothing to revoke.
    if (cookie_ != 0) {
        CoRevokeClassObject(cookie_);
    }
}

HRESULT STDMETHODCALLTYPE InstrumentFactory::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE InstrumentFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    // Counted before the maker runs, so failed attempts count too.
    ++creations_;
    const HRESULT hr = maker_(iid, out);
    if (keeps_ == Keeps::LastMade && SUCCEEDED(hr) && *out != nullptr) {
        // The previous instance is let go before its slot is refilled. The query takes a reference
        // of its own, apart from the caller's, so the kept instance outlives the caller's release
        // until TakeLast or the next creation.
        last_.Reset();
        static_cast<IUnknown*>(*out)->QueryInterface(IID_IUnknown, last_.PutVoid());
    }
    return hr;
}
