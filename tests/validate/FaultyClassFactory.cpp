#include "FaultyClassFactory.h"

#include <new>

#include "FaultySynth.h"

HRESULT FaultyClassFactory::Get(REFCLSID clsid, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const auto& kind : kFaultyClasses) {
        if (!IsEqualCLSID(clsid, kind.clsid)) continue;
        auto* factory = new (std::nothrow) FaultyClassFactory(kind);
        if (factory == nullptr) return E_OUTOFMEMORY;
        factory->AddRef();
        const HRESULT result = factory->QueryInterface(iid, out);
        factory->Release();
        return result;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE FaultyClassFactory::QueryInterface(REFIID iid, void** out) noexcept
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

ULONG STDMETHODCALLTYPE FaultyClassFactory::AddRef() noexcept
{
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE FaultyClassFactory::Release() noexcept
{
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE FaultyClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return FaultySynth::Create(kind_, iid, out);
}

HRESULT STDMETHODCALLTYPE FaultyClassFactory::LockServer(BOOL) noexcept { return S_OK; }
