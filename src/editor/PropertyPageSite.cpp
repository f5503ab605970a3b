#include "editor/PropertyPageSite.h"

#include "LiveObjects.h"
#include "QueryTable.h"

HRESULT STDMETHODCALLTYPE PropertyPageSite::QueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IPropertyPageSite, static_cast<IPropertyPageSite*>(this)}};
    HRESULT answer = E_POINTER;
    pointers_.Run("IPropertyPageSite::QueryInterface", [&] { answer = AnswerQuery(faces, iid, out); });
    return answer;
}

// While the page counts the site, it is among the live objects that keep the
// adapter mapped; a page that still counts it when the module ends keeps the
// adapter mapped for good.
ULONG STDMETHODCALLTYPE PropertyPageSite::AddRef() noexcept
{
    const LONG count = ++refCount_;
    if (count > 0 && !counted_) {
        counted_ = true;
        LiveObjects::Made();
    }
    return static_cast<ULONG>(count);
}

ULONG STDMETHODCALLTYPE PropertyPageSite::Release() noexcept
{
    const LONG count = --refCount_;
    if (count <= 0 && counted_) {
        counted_ = false;
        LiveObjects::Ended();
    }
    return static_cast<ULONG>(count);
}
HRESULT STDMETHODCALLTYPE PropertyPageSite::OnStatusChange(DWORD) noexcept { return S_OK; }

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetLocaleID(LCID* locale) noexcept
{
    if (locale == nullptr) {
        return E_POINTER;
    }
    const LCID user = GetUserDefaultLCID();
    return pointers_.Run("IPropertyPageSite::GetLocaleID", [&] { *locale = user; }) ? S_OK : E_POINTER;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetPageContainer(IUnknown** container) noexcept
{
    if (container != nullptr) {
        pointers_.Run("IPropertyPageSite::GetPageContainer", [&] { *container = nullptr; });
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::TranslateAccelerator(MSG*) noexcept { return E_NOTIMPL; }
