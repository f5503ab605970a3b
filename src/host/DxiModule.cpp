#include "host/DxiModule.h"

#include <new>

VeskModule* DxiModule::CreateFromClsidText(const char*) noexcept
{
    return nullptr;
}

VeskModule* DxiModule::CreateWithoutInstrument() noexcept
{
    return new (std::nothrow) DxiModule();
}

int32_t DxiModule::Slot0() { return 0; }
int32_t DxiModule::RegisterPorts(HostPortRegistry*) { return 0; }
void DxiModule::LoadState(HostDataStream*) {}
void DxiModule::SaveState(HostDataStream*) {}
int32_t DxiModule::Slot4() { return 0; }
int32_t DxiModule::Slot5(uint32_t, uint32_t) { return 0; }
int32_t DxiModule::Slot6(uint32_t, uint32_t) { return 0; }
int32_t DxiModule::Slot7(uint32_t, uint32_t) { return 0; }
int32_t DxiModule::Slot8(uint32_t, uint32_t) { return 0; }
int32_t DxiModule::Slot9(uint32_t, uint32_t) { return 0; }
int32_t DxiModule::Slot10(uint32_t, uint32_t) { return 0; }
int32_t DxiModule::Slot11(uint32_t, uint32_t) { return 0; }
void DxiModule::Slot12() {}
void DxiModule::Slot13() {}
void DxiModule::Slot14(uint32_t, uint32_t) {}
int32_t DxiModule::Slot15(uint32_t) { return 0; }
bool DxiModule::Slot16(uint32_t, uint32_t, uint32_t) { return false; }
bool DxiModule::Slot17(uint32_t, uint32_t) { return false; }
void DxiModule::Slot18(uint32_t, uint32_t) {}
void DxiModule::Slot19(uint32_t) {}
bool DxiModule::HasEditorPage(uint32_t) { return false; }
void* DxiModule::OpenEditor(uint32_t, void*) { return nullptr; }
void DxiModule::CloseEditor(uint32_t) {}
void DxiModule::End() { delete this; }
void DxiModule::OfferHostSite() {}
void DxiModule::StopEvents() {}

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
