/*
 * Finds the table row for a requested CLSID and wraps it in a reference-counted class object,
 * whose CreateInstance then calls that row's creation function. Each class object counts in
 * SampleModule from constructor to destructor, as do server locks, so a client holding either one
 * keeps DllCanUnloadNow at S_FALSE.
 */
#include "SampleClassFactory.h"

#include <new>

#include "SampleModule.h"

SampleClassFactory::SampleClassFactory(const Class& made) : made_(made) { SampleModule::ObjectCreated(); }

SampleClassFactory::~SampleClassFactory() { SampleModule::ObjectDestroyed(); }

HRESULT SampleClassFactory::Get(const Class* classes, size_t count, REFCLSID clsid, REFIID iid, void** out) noexcept
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!IsEqualCLSID(clsid, classes[i].clsid)) continue;
        auto* factory = new (std::nothrow) SampleClassFactory(classes[i]);
        if (factory == nullptr) return E_OUTOFMEMORY;
        // The count starts at 0, so this reference keeps the factory alive through the query. On
        // success it goes 1, 2, then 1 for the caller; if the interface is refused it goes 1, then
        // 0, and Release deletes it.
        factory->AddRef();
        const HRESULT result = factory->QueryInterface(iid, out);
        factory->Release();
        return result;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE SampleClassFactory::QueryInterface(REFIID iid, void** out)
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

ULONG STDMETHODCALLTYPE SampleClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

ULONG STDMETHODCALLTYPE SampleClassFactory::Release()
{
    // The decrement's own result is used from here on, since refCount_ must not be read again once
    // the object may be deleted.
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE SampleClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Aggregation would need the outer object to ask for IUnknown first; nothing here needs it.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return made_.create(made_.clsid, iid, out);
}

HRESULT STDMETHODCALLTYPE SampleClassFactory::LockServer(BOOL lock)
{
    SampleModule::Lock(lock != FALSE);
    return S_OK;
}
