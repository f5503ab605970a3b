/*
 * Answers a property page's calls on its site with fixed or system-wide replies, so no call
 * depends on an earlier one. Where a method writes through a pointer the page supplied, a
 * PluginPointerScope naming that method is alive during the write.
 */
#include "editor/PropertyPageSite.h"

#include "QueryTable.h"
#include "guard/PluginPointerScope.h"

HRESULT STDMETHODCALLTYPE PropertyPageSite::QueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IPropertyPageSite, static_cast<IPropertyPageSite*>(this)}};
    PluginPointerScope scope("IPropertyPageSite::QueryInterface");
    return AnswerQuery(faces, iid, out);
}

// The count starts at zero, so the first AddRef returns 1; Release reaching zero deletes nothing.
ULONG STDMETHODCALLTYPE PropertyPageSite::AddRef() noexcept { return static_cast<ULONG>(++refCount_); }
ULONG STDMETHODCALLTYPE PropertyPageSite::Release() noexcept { return static_cast<ULONG>(--refCount_); }
HRESULT STDMETHODCALLTYPE PropertyPageSite::OnStatusChange(DWORD) noexcept { return S_OK; }

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetLocaleID(LCID* locale) noexcept
{
    if (locale == nullptr) {
        return E_POINTER;
    }
    // Fetched before the scope opens, so only the write to the page's pointer happens inside it.
    const LCID user = GetUserDefaultLCID();
    PluginPointerScope scope("IPropertyPageSite::GetLocaleID");
    *locale = user;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetPageContainer(IUnknown** container) noexcept
{
    if (container != nullptr) {
        PluginPointerScope scope("IPropertyPageSite::GetPageContainer");
        *container = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::TranslateAccelerator(MSG*) noexcept { return E_NOTIMPL; }
