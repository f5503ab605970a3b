// The class object for one of the DLL's classes: makes instances through the
// class's own creation function.
#pragma once

#include <objbase.h>

class SampleClassFactory final : public IClassFactory {
public:
    using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

    // The class object for clsid, or CLASS_E_CLASSNOTAVAILABLE.
    static HRESULT Get(REFCLSID clsid, REFIID iid, void** out) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    explicit SampleClassFactory(CreateFunction create);
    ~SampleClassFactory();

    LONG refCount_ = 0;
    CreateFunction create_;
};
