#include "InstrumentFactory.h"

#include <utility>

InstrumentFactory::InstrumentFactory(const CLSID& clsid, Maker maker) : maker_(std::move(maker))
{
    CoRegisterClassObject(clsid, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

InstrumentFactory::~InstrumentFactory()
{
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
    ++creations_;
    return maker_(iid, out);
}
