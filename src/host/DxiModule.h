// The host module for one instance of one DXi instrument. The host holds its
// VeskModule face; the instrument's property page holds its IPropertyPageSite
// face while the editor is open.
#pragma once

#include <ocidl.h>
#include <strmif.h>

#include "engine/DxiContract.h"
#include "entry/HostContract.h"

class DxiModule final : public VeskModule, public IPropertyPageSite {
public:
    // A running module for the catalogued instrument of that CLSID text, or null.
    static VeskModule* CreateFromClsidText(const char* clsidText) noexcept;
    // A module without an instrument, or null when memory runs out.
    static VeskModule* CreateWithoutInstrument() noexcept;

    // VeskModule
    int32_t Slot0() override;
    int32_t RegisterPorts(HostPortRegistry* registry) override;
    void LoadState(HostDataStream* stream) override;
    void SaveState(HostDataStream* stream) override;
    int32_t Slot4() override;
    int32_t Slot5(uint32_t, uint32_t) override;
    int32_t Slot6(uint32_t, uint32_t) override;
    int32_t Slot7(uint32_t, uint32_t) override;
    int32_t Slot8(uint32_t, uint32_t) override;
    int32_t Slot9(uint32_t, uint32_t) override;
    int32_t Slot10(uint32_t, uint32_t) override;
    int32_t Slot11(uint32_t, uint32_t) override;
    void Slot12() override;
    void Slot13() override;
    void Slot14(uint32_t, uint32_t) override;
    int32_t Slot15(uint32_t) override;
    bool Slot16(uint32_t, uint32_t, uint32_t) override;
    bool Slot17(uint32_t, uint32_t) override;
    void Slot18(uint32_t, uint32_t) override;
    void Slot19(uint32_t) override;
    bool HasEditorPage(uint32_t index) override;
    void* OpenEditor(uint32_t index, void* parentWindow) override;
    void CloseEditor(uint32_t unused) override;
    void End() override;
    void OfferHostSite() override;
    void StopEvents() override;

    // IPropertyPageSite: plain count that never ends the module, which the host owns.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override;
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

private:
    DxiModule() = default;
    ~DxiModule() = default;

    LONG siteRefCount = 0;
    char name[256] = {};
    CLSID clsid = {};
    uint32_t created = 0;
};
