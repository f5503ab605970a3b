// The class object of one faulty instrument class.
#pragma once

#include <unknwn.h>

#include "FaultyClasses.h"

class FaultyClassFactory final : public IClassFactory {
public:
    // The class object for clsid, asked for iid.
    static HRESULT Get(REFCLSID clsid, REFIID iid, void** out) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) noexcept override;

private:
    explicit FaultyClassFactory(const FaultyClass& kind) noexcept : kind_(kind) {}
    ~FaultyClassFactory() = default;

    const FaultyClass& kind_;  // an entry of the static table
    volatile LONG refCount_ = 0;
};
