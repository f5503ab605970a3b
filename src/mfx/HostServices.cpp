#include "mfx/HostServices.h"

#include <windows.h>

#include <new>

#include "MfxContract.h"
#include "guard/PluginGuard.h"
#include "mfx/MyIMfxTempoMap.h"

HRESULT STDMETHODCALLTYPE HostServices::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IMfxTempoMap)) {
        // A new map for every query, holding the caller's one reference.
        MyIMfxTempoMap* map = new (std::nothrow) MyIMfxTempoMap();
        if (map == nullptr) {
            return E_OUTOFMEMORY;
        }
        map->NonDelegatingAddRef();
        *out = static_cast<IMfxTempoMap*>(map);
        return S_OK;
    }
    if (IsEqualGUID(iid, IID_IMfxMeterMap)) {
        // The box's loop runs the host's window procedures inside the
        // plug-in's call: their faults are the host's.
        PluginGuard::ForHost([] { MessageBoxA(nullptr, "This needs IMfxMeterMap, not done yet", "Warning", MB_OK); });
        return E_NOINTERFACE;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostServices::AddRef() noexcept
{
    return static_cast<ULONG>(++refCount_);
}

ULONG STDMETHODCALLTYPE HostServices::Release() noexcept
{
    const LONG count = --refCount_;
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}
