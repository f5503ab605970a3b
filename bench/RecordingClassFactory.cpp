/*
 * Registers itself with COM under one CLSID and forwards each CreateInstance to the creation
 * function, keeping a reference to the result until TakeLast, the next creation or Revoke.
 * Register and Revoke share the one cookie, where 0 means not registered.
 */
#include "RecordingClassFactory.h"

RecordingClassFactory::~RecordingClassFactory()
{
    // COM must let go of the pointer before this object's memory does.
    Revoke();
}

HRESULT RecordingClassFactory::Register(REFCLSID clsid) noexcept
{
    Revoke();
    return CoRegisterClassObject(clsid, static_cast<IClassFactory*>(this), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 &cookie_);
}

void RecordingClassFactory::Revoke() noexcept
{
    if (cookie_ != 0) {
        CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }
    last_.Reset();
}

HRESULT STDMETHODCALLTYPE RecordingClassFactory::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE RecordingClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    const HRESULT hr = create_(context_, iid, out);
    if (SUCCEEDED(hr) && *out != nullptr) {
        last_.Reset();
        // The caller may have asked for another interface, so the record is fetched as IUnknown
        // and owns a reference of its own.
        static_cast<IUnknown*>(*out)->QueryInterface(IID_IUnknown, last_.PutVoid());
    }
    return hr;
}
