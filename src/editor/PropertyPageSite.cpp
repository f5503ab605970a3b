#include "editor/PropertyPageSite.h"

#include "QueryTable.h"

HRESULT STDMETHODCALLTYPE PropertyPageSite::QueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IPropertyPageSite, static_cast<IPropertyPageSite*>(this)}};
    return AnswerQuery(faces, iid, out);
}

ULONG STDMETHODCALLTYPE PropertyPageSite::AddRef() noexcept { return static_cast<ULONG>(++refCount_); }
ULONG STDMETHODCALLTYPE PropertyPageSite::Release() noexcept { return static_cast<ULONG>(--refCount_); }
HRESULT STDMETHODCALLTYPE PropertyPageSite::OnStatusChange(DWORD) noexcept { return S_OK; }

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetLocaleID(LCID* locale) noexcept
{
    if (locale == nullptr) {
        return E_POINTER;
    }
    *locale = GetUserDefaultLCID();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetPageContainer(IUnknown** container) noexcept
{
    if (container != nullptr) {
        *container = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::TranslateAccelerator(MSG*) noexcept { return E_NOTIMPL; }
