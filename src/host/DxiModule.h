// The host module for one instance of one DXi instrument. The host holds its
// VeskModule face; the instrument's property page holds its page site while
// the editor is open, or longer.
#pragma once

#include <strmif.h>

#include <memory>

#include "ComPtr.h"
#include "DxiContract.h"
#include "HostContract.h"
#include "containment/windows/PluginWindows.h"
#include "module/AdapterModule.h"
#include "editor/PropertyPageSite.h"
#include "containment/guard/ReentryGuard.h"
#include "containment/kept/DeliveryLedger.h"
#include "engine/RenderAudioBlock.h"
#include "engine/StreamGraph.h"
#include "mfx/DataQueuePool.h"
#include "mfx/HostServices.h"
#include "mfx/SoundingNotes.h"

class DxiModuleFace;

// The host holds it through its DxiModuleFace, which hands each slot on.
class DxiModule final : public AdapterModule {
public:
    // The host's face of a running module for that instrument, in this
    // process, or null with the HRESULT of why in the thread's last error.
    static VeskModule* CreateInProcess(const CLSID& clsid) noexcept;
    // The face of a module without an instrument, or null when memory runs out.
    static VeskModule* CreateWithoutInstrument() noexcept;
    // A module of the host's own process: at its end, a fault it contained
    // is learned of its instrument (see LearnedIsolation).
    void TeachAtEnd(const char* clsidText, uint32_t token) noexcept;

    // VeskModule: the slots the module fills; the rest keep the base's bodies.
    int32_t RegisterPorts(HostPortRegistry* registry) noexcept override;    // 1
    void LoadState(HostDataStream* stream) noexcept override;               // 2
    void SaveState(HostDataStream* stream) noexcept override;               // 3
    bool HasEditorPage(uint32_t index) noexcept override;                   // 20
    void* OpenEditor(uint32_t index, void* parentWindow) noexcept override;  // 21
    void CloseEditor(uint32_t unused) noexcept override;                    // 22
    VeskModule* End(uint32_t flags) noexcept override;                      // 23
    void OfferHostSite() noexcept override;                                 // 24
    void StopEvents() noexcept override;                                    // 25

    friend AudioPath AudioPathOf(DxiModule* module) noexcept;

    // What the port handlers read.
    bool HoldsInstrument() const noexcept { return filter_ != nullptr; }
    // The direct-render interface when the plug-in has one, else null.
    IDxiDirectRender* DirectRender() const noexcept { return directRender_.Get(); }
    // The event interface while the plug-in takes events, else null.
    IDxiEventSink* EventSink() const noexcept { return eventSink_.Get(); }
    StreamGraph& Graph() noexcept { return *graph_; }
    // The guard of every call into the plug-in; from its first contained
    // fault on the module is faulted: silent, deaf, without editor or state.
    PluginGuard& Guard() noexcept { return graph_->Guard(); }
    bool Faulted() const noexcept { return graph_->Guard().Faulted(); }
    // The fault's text into capacity bytes; false, with an empty text, when none.
    bool DescribeFault(char* text, size_t capacity) const noexcept override
    {
        return graph_->Guard().Describe(text, capacity);
    }
    // While an audio-path call waits past the watchdog's deadline outside
    // the plug-in's code: where and how long; false, with an empty text, otherwise.
    bool DescribeWait(char* text, size_t capacity) const noexcept override
    {
        return graph_->Guard().DescribeWait(text, capacity);
    }
    // The plug-in's floating-point mode changes, one line each; their number.
    int32_t DescribeFloatingPointChanges(char* text, size_t capacity) const noexcept override
    {
        return graph_->Guard().DescribeThreadStateChanges(text, capacity);
    }

    // Where the plug-in's deliveries fell short of their blocks.
    DeliveryLedger& Ledger() noexcept { return ledger_; }
    int32_t DescribeDeliveries(char* text, size_t capacity) const noexcept override
    {
        return ledger_.Describe(text, capacity);
    }

    // A note-off names the note that the last note-on of the same entry
    // index started.
    SoundingNotes& Sounding() noexcept { return sounding_; }
    // Null while the plug-in takes no events.
    DataQueuePool* NoteQueues() const noexcept { return noteQueues_.get(); }

private:
    explicit DxiModule(std::unique_ptr<StreamGraph> graph) noexcept;
    static DxiModule* MakeInProcess(const CLSID& clsid) noexcept;
    ~DxiModule();

    // A host call into the module, from its first line to its last: an end
    // the host asked for meanwhile (from inside the plug-in's own message
    // loop) is carried out as the last call in flight returns, so nothing a
    // call holds is freed under it. Declared first in a slot, so it is the
    // last thing the slot does.
    class Call {
    public:
        explicit Call(DxiModule& module) noexcept : module_(module) { module.reentry_.Enter(); }
        ~Call()
        {
            uint32_t flags = 0;
            if (module_.reentry_.Leave(flags)) module_.EndNow(flags);
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        DxiModule& module_;
    };
    // The port handlers the host is given: a block that arrives while a call
    // into the module is on the thread's stack, or after the end was asked,
    // answers silence (a note block is dropped) and asks the plug-in nothing.
    // Called with the host's face.
    static void HOST_CALL AudioPort(DxiModuleFace* face, const HostAudioBlock* block) noexcept;
    static void HOST_CALL NotePort(DxiModuleFace* face, const HostNoteBlock* block) noexcept;
    // What End and CloseEditor, StopEvents do, also while the end runs.
    void EndNow(uint32_t flags) noexcept;
    void CloseEditorNow() noexcept;
    void StopEventsNow() noexcept;

    // The plug-in's interface of that IID into out, under the guard; a
    // refusal or a success with no interface leaves out empty.
    template <typename Interface>
    void Probe(const GUID& iid, ComPtr<Interface>& out) noexcept;
    // After the first contained fault: an open editor's window goes at once.
    static void OnPluginFault(void* module);

    std::unique_ptr<StreamGraph> graph_;
    ComPtr<IDxiHeldA> heldA_;
    ComPtr<IDxiHeldB> heldB_;
    ComPtr<IPropertyPage> editorPage_;
    // Not owned: the open editor's window, the host's once returned to it.
    HWND editorWindow_ = nullptr;
    // Not owned: the reference belongs to the graph, which gives it back
    // last. Set once the instrument is made: the module holds one.
    IBaseFilter* filter_ = nullptr;
    ComPtr<IDxiDirectRender> directRender_;
    // Method 15's buffer while the plug-in renders directly; not owned
    // (never freed, the plug-in may hold it for the rest of the process).
    float* directScratch_ = nullptr;
    ComPtr<IDxiEventSink> eventSink_;
    ComPtr<IDxiHeldC> heldC_;
    // The site handed to the plug-in, freed once the plug-in is released.
    HostServices::Owner hostSite_;
    // The face the editor's pages talk to, made at the first open; like the
    // host site, it outlives the module while a page still counts it.
    PropertyPageSite::Owner pageSite_;
    // The queues notes are handed in, while the plug-in takes events.
    DataQueuePool::Owner noteQueues_;
    // The plug-in's windows on the editor's thread, guarded; let go before
    // the guard goes with the graph.
    PluginWindows pluginWindows_;
    // The plug-in's DLL (pinned), whose calls that end the process or the
    // thread go through EndingCalls until the module ends.
    HMODULE pluginModule_ = nullptr;
    SoundingNotes sounding_;
    DeliveryLedger ledger_;
    ReentryGuard reentry_;
    // What its end tells LearnedIsolation; token 0 for a module that teaches nothing.
    uint32_t learnToken_ = 0;
    char learnClsid_[40] = {};
};
