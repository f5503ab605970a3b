// The host module for one instance of one DXi instrument. The host holds its
// VeskModule face; the instrument's property page holds its IPropertyPageSite
// face while the editor is open.
#pragma once

#include <ocidl.h>
#include <strmif.h>

#include <memory>

#include "ComPtr.h"
#include "engine/DxiContract.h"
#include "engine/StreamGraph.h"
#include "entry/HostContract.h"
#include "mfx/HostServices.h"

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
    VeskModule* End(uint32_t flags) override;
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

    // What the port handlers read.
    bool HoldsInstrument() const { return created == 1; }
    // The direct-render interface when the plug-in has one, else null.
    IDxiDirectRender* DirectRender() const { return hasDirectRender == 1 ? directRender.Get() : nullptr; }
    // The event interface while the plug-in takes events, else null.
    IDxiEventSink* EventSink() const { return hasEventSink == 1 ? eventSink.Get() : nullptr; }
    StreamGraph& Graph() { return *graph; }
    // The guard of every call into the plug-in; from its first contained
    // fault on the module is faulted: silent, deaf, without editor or state.
    PluginGuard& Guard() { return graph->Guard(); }
    bool Faulted() const { return graph->Guard().Faulted(); }
    // The fault's text into capacity bytes; false, with an empty text, when none.
    bool DescribeFault(char* text, size_t capacity) const { return graph->Guard().Describe(text, capacity); }
    IBaseFilter* Filter() const { return filter; }
    const char* Name() const { return name; }

    // A note-off names the note that the last note-on of the same entry
    // index started; with none known it names note 0.
    void RememberNote(int32_t entry, uint8_t note);
    uint8_t TakeSoundingNote(int32_t entry);

private:
    static constexpr int32_t kTrackedEntries = 256;

    explicit DxiModule(std::unique_ptr<StreamGraph> graph);
    ~DxiModule();

    template <typename Interface>
    uint32_t Probe(const GUID& iid, ComPtr<Interface>& out);
    // After the first contained fault: an open editor's window goes at once.
    static void OnPluginFault(void* module);

    LONG siteRefCount = 0;
    std::unique_ptr<StreamGraph> graph;
    char name[256] = {};
    CLSID clsid = {};
    uint32_t created = 0;
    ComPtr<IDxiHeldA> heldA;
    ComPtr<IDxiHeldB> heldB;
    ComPtr<IPropertyPage> editorPage;
    // Not owned: the open editor's window, the host's once returned to it.
    HWND editorWindow = nullptr;
    // Not owned: the reference belongs to the graph, which gives it back last.
    IBaseFilter* filter = nullptr;
    ComPtr<IDxiDirectRender> directRender;
    ComPtr<IDxiEventSink> eventSink;
    ComPtr<IDxiHeldC> heldC;
    // The site handed to the plug-in, kept until the plug-in is released.
    ComPtr<HostServices> hostSite;
    uint32_t hasHeldA = 0;
    uint32_t hasHeldB = 0;
    uint32_t hasDirectRender = 0;
    uint32_t hasEventSink = 0;
    uint32_t hasHeldC = 0;
    int16_t sounding[kTrackedEntries];  // -1: nothing started at that index
};
