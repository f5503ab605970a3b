#include "editor/PropertyPageSite.h"

#include <new>

#include "LiveObjects.h"
#include "QueryTable.h"

// Counted among the live objects: a page may keep the site past its module.
PropertyPageSite::PropertyPageSite(PluginGuard* guard) noexcept : pointers_(guard)
{
    LiveObjects::Made();
}

PropertyPageSite::~PropertyPageSite()
{
    LiveObjects::Ended();
}

PropertyPageSite::Owner PropertyPageSite::Create(PluginGuard* guard) noexcept
{
    return Owner(new (std::nothrow) PropertyPageSite(guard));
}

void PropertyPageSite::LetGoOfModule() noexcept
{
    // The module's guard goes with the module: later faults fault no module.
    pointers_.SetGuard(nullptr);
    if (count_.LetGo() == 0) delete this;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::QueryInterface(REFIID iid, void** out) noexcept
{
    const QueryEntry faces[] = {{&IID_IPropertyPageSite, static_cast<IPropertyPageSite*>(this)}};
    HRESULT answer = E_POINTER;
    pointers_.Run("IPropertyPageSite::QueryInterface", [&] { answer = AnswerQuery(faces, iid, out); });
    return answer;
}

ULONG STDMETHODCALLTYPE PropertyPageSite::AddRef() noexcept
{
    return static_cast<ULONG>(count_.AddRef());
}

ULONG STDMETHODCALLTYPE PropertyPageSite::Release() noexcept
{
    const LONG count = count_.Release();
    if (count == 0) delete this;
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
