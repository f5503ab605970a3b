// The class object for one of a COM server DLL's classes: makes instances
// through the creation function the DLL's class table names for it.
#pragma once

#include <objbase.h>

#include <cstddef>

class SampleClassFactory final : public IClassFactory {
public:
    // clsid: the class to make, for a function that makes several.
    using CreateFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
    struct Class {
        CLSID clsid;
        CreateFunction create;
    };

    // The class object for clsid out of the DLL's classes, or CLASS_E_CLASSNOTAVAILABLE.
    static HRESULT Get(const Class* classes, size_t count, REFCLSID clsid, REFIID iid, void** out) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    explicit SampleClassFactory(const Class& made);
    ~SampleClassFactory();

    LONG refCount_ = 0;
    const Class made_;
};
