// The site an instrument's property page talks to while the editor is open.
// The module owning it belongs to the host, so its count is plain and ends
// nothing; a page that keeps it past the module is the page's fault.
#pragma once

#include <ocidl.h>

#include "guard/PluginPointerScope.h"

class PropertyPageSite final : public IPropertyPageSite {
public:
    // A fault on the page's pointers faults guard, the module's.
    explicit PropertyPageSite(PluginGuard* guard) noexcept : pointers_(guard) {}
    PropertyPageSite(const PropertyPageSite&) = delete;
    PropertyPageSite& operator=(const PropertyPageSite&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) noexcept override;
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) noexcept override;
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) noexcept override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) noexcept override;

private:
    LONG refCount_ = 0;
    bool counted_ = false;  // among the live objects
    PluginPointerScope pointers_;
};
