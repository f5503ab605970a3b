#include "mfx/HostServices.h"

#include <windows.h>

#include <new>

#include "LiveObjects.h"
#include "MfxContract.h"
#include "containment/guard/PluginGuard.h"
#include "mfx/MyIMfxTempoMap.h"

// Counted among the live objects: a plug-in may keep the site past its module.
HostServices::HostServices(PluginGuard* guard) noexcept : pointers_(guard)
{
    LiveObjects::Made();
}

HostServices::~HostServices()
{
    LiveObjects::Ended();
}

HostServices::Owner HostServices::Create(PluginGuard* guard) noexcept
{
    return Owner(new (std::nothrow) HostServices(guard));
}

HRESULT STDMETHODCALLTYPE HostServices::QueryInterface(REFIID iid, void** out) noexcept
{
    if (out == nullptr) {
        return E_POINTER;
    }
    // The plug-in's pointers are touched under the scope alone: the meter
    // map's box runs the host's code, which is no callback's fault.
    IID wanted;
    if (!pointers_.Run("the host site's QueryInterface", [&] {
            wanted = iid;
            *out = nullptr;
        })) {
        return E_POINTER;
    }
    if (IsEqualGUID(wanted, IID_IMfxTempoMap)) {
        // A new map for every query, holding the caller's one reference.
        MyIMfxTempoMap* map = new (std::nothrow) MyIMfxTempoMap();
        if (map == nullptr) {
            return E_OUTOFMEMORY;
        }
        map->NonDelegatingAddRef();
        if (!pointers_.Run("the host site's QueryInterface", [&] { *out = static_cast<IMfxTempoMap*>(map); })) {
            map->NonDelegatingRelease();
            return E_POINTER;
        }
        return S_OK;
    }
    if (IsEqualGUID(wanted, IID_IMfxMeterMap)) {
        // The box's loop runs the host's window procedures inside the
        // plug-in's call: their faults are the host's.
        PluginGuard::ForHost([] { MessageBoxA(nullptr, "This needs IMfxMeterMap, not done yet", "Warning", MB_OK); });
        return E_NOINTERFACE;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostServices::AddRef() noexcept
{
    return static_cast<ULONG>(count_.AddRef());
}

ULONG STDMETHODCALLTYPE HostServices::Release() noexcept
{
    const LONG count = count_.Release();
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

void HostServices::LetGoOfModule() noexcept
{
    if (count_.LetGo() == 0) {
        delete this;
    }
}
