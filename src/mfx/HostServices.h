// The host site handed to a plug-in's event interface: a fixed tempo map on
// request, a warning and a refusal for the meter map, nothing else. The
// module that offers it holds one reference that only the module gives back:
// a plug-in that releases the site once too often cannot free it under the
// module, and one that still counts it when the module ends keeps it alive.
#pragma once

#include <unknwn.h>

#include <memory>

#include "containment/guard/PluginPointerScope.h"
#include "containment/kept/HeldCount.h"

class HostServices final : public IUnknown {
    struct LetGo {
        void operator()(HostServices* site) const noexcept { site->LetGoOfModule(); }
    };

public:
    // The module's reference; giving it back frees the site once nobody else counts it.
    using Owner = std::unique_ptr<HostServices, LetGo>;
    // A site holding the module's reference, or empty when memory runs out;
    // a fault on the plug-in's pointers in its callbacks faults guard.
    static Owner Create(PluginGuard* guard) noexcept;
    // The module's guard is going; the site may live on with the plug-in.
    void LeaveGuard() noexcept { pointers_.SetGuard(nullptr); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;

private:
    explicit HostServices(PluginGuard* guard) noexcept;
    ~HostServices();
    void LetGoOfModule() noexcept;

    HeldCount count_;  // the module's reference first
    PluginPointerScope pointers_;
};
