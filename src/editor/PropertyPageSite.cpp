// The module's second face: the site its instrument's property page talks to.
#include "host/DxiModule.h"

HRESULT STDMETHODCALLTYPE DxiModule::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IPropertyPageSite)) {
        *out = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// A plain count: the module belongs to the host, so the count ends nothing.
ULONG STDMETHODCALLTYPE DxiModule::AddRef() { return static_cast<ULONG>(++siteRefCount); }
ULONG STDMETHODCALLTYPE DxiModule::Release() { return static_cast<ULONG>(--siteRefCount); }
HRESULT STDMETHODCALLTYPE DxiModule::OnStatusChange(DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE DxiModule::GetLocaleID(LCID* locale)
{
    if (locale == nullptr) {
        return E_POINTER;
    }
    *locale = GetUserDefaultLCID();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DxiModule::GetPageContainer(IUnknown** container)
{
    if (container != nullptr) {
        *container = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE DxiModule::TranslateAccelerator(MSG*) { return E_NOTIMPL; }
