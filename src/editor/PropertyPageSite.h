// The site an instrument's property page talks to while the editor is open.
// The module that opens the editor holds one reference that only the module
// gives back, so a page that releases the site once too often frees nothing
// under the module; a page that still counts the site when the module ends
// keeps it alive, answering to no guard, and the adapter mapped with it.
#pragma once

#include <ocidl.h>

#include <memory>

#include "containment/guard/PluginPointerScope.h"
#include "containment/kept/HeldCount.h"

class PropertyPageSite final : public IPropertyPageSite {
    struct LetGo {
        void operator()(PropertyPageSite* site) const noexcept { site->LetGoOfModule(); }
    };

public:
    // The module's reference; giving it back tells the site its guard is
    // gone, and frees the site once the page counts it no more.
    using Owner = std::unique_ptr<PropertyPageSite, LetGo>;
    // A site holding the module's reference, or empty when memory runs out;
    // a fault on the page's pointers faults guard, the module's.
    static Owner Create(PluginGuard* guard) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override;
    ULONG STDMETHODCALLTYPE AddRef() noexcept override;
    ULONG STDMETHODCALLTYPE Release() noexcept override;
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) noexcept override;
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) noexcept override;
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) noexcept override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) noexcept override;

private:
    explicit PropertyPageSite(PluginGuard* guard) noexcept;
    ~PropertyPageSite();
    PropertyPageSite(const PropertyPageSite&) = delete;
    PropertyPageSite& operator=(const PropertyPageSite&) = delete;
    void LetGoOfModule() noexcept;

    HeldCount count_;
    PluginPointerScope pointers_;
};
