#include "host/DxiModule.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <new>
#include <utility>

#include "editor/EditorSlots.h"
#include "editor/StateSlots.h"
#include "engine/RenderAudioBlock.h"
#include "containment/kept/AdapterLifetime.h"
#include "containment/kept/HandedBuffers.h"
#include "editor/EditorWindowClass.h"
#include "host/DxiModuleFace.h"
#include "containment/guard/HostThreadState.h"
#include "containment/guard/Watchdog.h"
#include "containment/windows/EndingCalls.h"
#include "mfx/HostServices.h"
#include "mfx/SendNoteBlock.h"
#include "isolation/hostprocess/LearnedIsolation.h"

DxiModule::DxiModule(std::unique_ptr<StreamGraph> g) noexcept
    : graph_(std::move(g)), pluginWindows_(graph_->Guard())
{
    graph_->Guard().SetFaultListener(&DxiModule::OnPluginFault, this);
}

DxiModule::~DxiModule() = default;

VeskModule* DxiModule::CreateWithoutInstrument() noexcept
{
    std::unique_ptr<StreamGraph> graph(new (std::nothrow) StreamGraph());
    if (!graph) {
        return nullptr;
    }
    return DxiModuleFace::Wrap(new (std::nothrow) DxiModule(std::move(graph)));
}

VeskModule* DxiModule::CreateInProcess(const CLSID& clsid) noexcept
{
    return DxiModuleFace::Wrap(MakeInProcess(clsid));
}

DxiModule* DxiModule::MakeInProcess(const CLSID& clsid) noexcept
{
    std::unique_ptr<StreamGraph> graph(new (std::nothrow) StreamGraph());
    DxiModule* module = graph ? new (std::nothrow) DxiModule(std::move(graph)) : nullptr;
    if (module == nullptr) {
        SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
        return nullptr;
    }

    // Windows its constructor makes are its own.
    module->pluginWindows_.WatchThread();
    ComPtr<IBaseFilter> plugin;
    HRESULT made;
    {
        const HostThreadState state(&module->Guard(), "creation");
        made = module->Guard().Create("CoCreateInstance", clsid, CLSCTX_INPROC_SERVER, IID_IBaseFilter, plugin);
    }
    if (module->Faulted()) {
        // The host gets a faulted module, silent, that says what happened.
        return module;
    }
    if (FAILED(made)) {
        delete module;  // nothing was made: no half-made module reaches the host
        SetLastError(static_cast<DWORD>(made));
        return nullptr;
    }
    module->filter_ = plugin.Get();
    module->pluginWindows_.Adopt(plugin.Get());
    {
        const HostThreadState state(&module->Guard(), "creation");
        // The plug-in's code is where its table is.
        const void* const pluginCode = *reinterpret_cast<void* const*>(plugin.Get());
        module->Guard().SetPluginCode(pluginCode);
        // Its DLL stays loaded for the rest of the process: a plug-in that frees
        // its own library, a thread or a vectored handler it leaves behind, would
        // otherwise run unmapped code once COM unloads it.
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           static_cast<LPCWSTR>(pluginCode), &pinned);
        // From here on its code's exit, abort, ExitThread and the like end
        // the call they are made in, not the host.
        module->pluginModule_ = pinned;
        EndingCalls::Adopt(pinned);
        Watchdog::Watch(module->Guard());
        module->graph_->Build(std::move(plugin));
        // A graph that does not start leaves the graph path silent; the module
        // still serves the direct path, notes, editor and state.
        module->graph_->Start(true, true);

        module->Probe(IID_IDxiHeldA, module->heldA_);
        module->Probe(IID_IDxiHeldB, module->heldB_);
        module->Probe(IID_IDxiDirectRender, module->directRender_);
        module->Probe(IID_IDxiEventSink, module->eventSink_);
        module->Probe(IID_IDxiHeldC, module->heldC_);
    }
    if (module->directRender_) {
        // Never given back: the plug-in's threads may write into it at any
        // time later, and its code stays loaded for the rest of the process.
        module->directScratch_ = HandedBuffers::TakeFloats(kDirectScratchValues);
    }
    if (module->eventSink_) {
        // Without a queue to hand them in, notes are dropped.
        module->noteQueues_ = DataQueuePool::Create(&module->Guard());
    }

    // Through the table, as the host would.
    static_cast<VeskModule*>(module)->OfferHostSite();
    return module;
}

template <typename Interface>
void DxiModule::Probe(const GUID& iid, ComPtr<Interface>& out) noexcept
{
    Guard().Query("QueryInterface", filter_, iid, out);
}

int32_t DxiModule::RegisterPorts(HostPortRegistry* registry) noexcept
{
    if (registry == nullptr) {
        return 0;
    }
    registry->RegisterPort("audio", 0, reinterpret_cast<PortHandler>(&DxiModule::AudioPort));
    return registry->RegisterPort("notes", 0, reinterpret_cast<PortHandler>(&DxiModule::NotePort));
}

void HOST_CALL DxiModule::AudioPort(DxiModuleFace* face, const HostAudioBlock* block) noexcept
{
    DxiModule* const module = DxiModuleFace::ModuleOf(face);
    if (module == nullptr || block == nullptr) return;
    if (module->reentry_.OnThisThread() || module->reentry_.EndAsked()) {
        // The call on the stack holds the graph, its sample and the scratch.
        const HostAudioTarget target = HostAudioTarget::Of(*block);
        if (target.values != nullptr) std::fill(target.values, target.values + target.Count(), 0.0);
        return;
    }
    const Call call(*module);
    RenderAudioBlock(module, block);
}

void HOST_CALL DxiModule::NotePort(DxiModuleFace* face, const HostNoteBlock* block) noexcept
{
    DxiModule* const module = DxiModuleFace::ModuleOf(face);
    if (module == nullptr || module->reentry_.OnThisThread() || module->reentry_.EndAsked()) return;
    const Call call(*module);
    SendNoteBlock(module, block);
}

void DxiModule::OfferHostSite() noexcept
{
    if (!eventSink_ || reentry_.EndAsked()) {
        return;
    }
    const Call call(*this);
    pluginWindows_.WatchThread();
    const HostThreadState state(&Guard(), "the site offer");
    // The module's reference lasts until the plug-in is gone, so a plug-in
    // that keeps the site without counting it, or releases it once too often,
    // never sees it freed. A second offer hands the same site.
    if (!hostSite_) {
        hostSite_ = HostServices::Create(&Guard());
        if (!hostSite_) {
            return;
        }
    }
    PluginGuard& guard = Guard();
    IDxiEventSink* const sink = eventSink_.Get();
    const HRESULT answer = guard.Value("SetHostSite (method 3)", S_OK, [&] { return sink->SetHostSite(hostSite_.get()); });
    if (answer == E_FAIL) {
        MessageBoxA(nullptr, "the DXi didn't like the view", "ii", MB_OK);
        // Never used again, so given back at once.
        guard.Release(eventSink_);
        return;
    }
    // Each skipped once the plug-in has faulted.
    guard.Call("method 7", [sink] { sink->Method7(0); });
    guard.Call("method 6", [sink] { sink->Method6(0, 0); });
    guard.Call("method 6", [sink] { sink->Method6(0, 0); });
}

void DxiModule::StopEvents() noexcept
{
    if (reentry_.EndAsked()) return;
    const Call call(*this);
    StopEventsNow();
}

void DxiModule::StopEventsNow() noexcept
{
    if (eventSink_) {
        IDxiEventSink* const sink = eventSink_.Get();
        Guard().Call("method 7", [sink] { sink->Method7(0); });
        Guard().Call("Halt (method 4)", [sink] { sink->Halt(); });
    }
}

void DxiModule::TeachAtEnd(const char* clsidText, uint32_t token) noexcept
{
    if (clsidText == nullptr) return;
    lstrcpynA(learnClsid_, clsidText, sizeof learnClsid_);
    learnToken_ = token;
}

VeskModule* DxiModule::End(uint32_t flags) noexcept
{
    // Asked from inside a call into the module: the host's slot returns
    // now, and the call carries the end out as it returns.
    if (!reentry_.DeferEnd(flags)) EndNow(flags);
    return this;
}

void DxiModule::EndNow(uint32_t flags) noexcept
{
    // The host holds the library while it ends the module (or while the
    // call it ended the module from returns).
    const AdapterLifetime::HostCall hostCall;
    if (learnToken_ != 0) {
        char fault[512];
        const bool faulted = DescribeFault(fault, sizeof fault);
        LearnedIsolation::ModuleEnded(learnToken_, learnClsid_, faulted ? fault : nullptr);
    }
    // A slot the plug-in's code brings about while it ends is a call
    // re-entering too: it answers silence.
    reentry_.Enter();
    // An editor still open would keep our site face inside freed memory.
    CloseEditorNow();
    if (HoldsInstrument()) {
        // Put back unnoted: the guard that would note it goes on the way.
        const HostThreadState state(nullptr, "the end");
        StopEventsNow();
        // Each under the guard: after a fault in one the rest are left.
        PluginGuard& guard = Guard();
        guard.Release(directRender_);
        guard.Release(eventSink_);
        guard.Release(heldC_);
        guard.Release(heldA_);
        guard.Release(heldB_);
        graph_->Stop();
        Watchdog::Unwatch(guard);
        pluginWindows_.LetGo();
        EndingCalls::LetGo(std::exchange(pluginModule_, nullptr));
        // A plug-in left to its locks keeps what it was given, the site too.
        const bool pluginLeft = guard.Abandoned() || !guard.MayCleanUp();
        // A site or a queue the plug-in keeps answers to no guard once the
        // guard is gone; the page site and the queues are told so as the
        // module lets go of them.
        if (hostSite_) hostSite_->LeaveGuard();
        noteQueues_.reset();
        pageSite_.reset();
        // Destroying the graph gives back the plug-in's filter reference.
        graph_.reset();
        filter_ = nullptr;
        if (pluginLeft) {
            static_cast<void>(hostSite_.release());
        }
        hostSite_.reset();
    }
    uint32_t unused = 0;
    reentry_.Leave(unused);  // the end is claimed already: nothing waits
    if (flags & kDeleteMemory) {
        delete this;
    } else {
        this->~DxiModule();  // the host keeps the block
    }
}

// What the port handlers need of a module, said here so that they need
// nothing else of it.
AudioPath AudioPathOf(DxiModule* module) noexcept
{
    return {module->HoldsInstrument(), &module->Graph(), module->DirectRender(), &module->Guard(), &module->Ledger(),
            module->directScratch_};
}

NotePath NotePathOf(DxiModule* module) noexcept
{
    return {module->EventSink(), &module->Guard(), &module->Sounding(), module->NoteQueues()};
}

// Editor and state: a module without an instrument has no plug-in to ask.
// A faulted module has neither: it answers no page and keeps no state.
bool DxiModule::HasEditorPage(uint32_t index) noexcept
{
    if (!HoldsInstrument() || Faulted() || reentry_.EndAsked()) {
        return false;
    }
    const Call call(*this);
    pluginWindows_.WatchThread();
    const HostThreadState state(&Guard(), "the editor");
    return ::HasEditorPage(filter_, index, Guard());
}

void* DxiModule::OpenEditor(uint32_t index, void* parentWindow) noexcept
{
    if (!HoldsInstrument() || Faulted() || reentry_.EndAsked()) {
        return nullptr;
    }
    const Call call(*this);
    const HostThreadState state(&Guard(), "the editor");
    // Watched from before the page is made, so its windows are guarded from
    // their first message on.
    pluginWindows_.WatchThread();
    if (!pageSite_) {
        pageSite_ = PropertyPageSite::Create(&Guard());
        if (!pageSite_) {
            return nullptr;
        }
    }
    editorWindow_ = ::OpenEditor(filter_, index, static_cast<HWND>(parentWindow), pageSite_.get(), editorPage_,
                                 Guard(), pluginWindows_);
    return editorWindow_;
}

void DxiModule::CloseEditor(uint32_t) noexcept
{
    if (reentry_.EndAsked()) return;
    const Call call(*this);
    CloseEditorNow();
}

void DxiModule::CloseEditorNow() noexcept
{
    const HostThreadState state(&Guard(), "the editor");
    // The page's windows stay guarded while Deactivate destroys them.
    ::CloseEditor(editorPage_, Guard());
    editorWindow_ = nullptr;
}

void DxiModule::OnPluginFault(void* context)
{
    auto* module = static_cast<DxiModule*>(context);
    // The host's windows get their own procedures back at once.
    module->pluginWindows_.ReleaseHostWindows();
    const HWND window = std::exchange(module->editorWindow_, nullptr);
    // Still ours and still the editor: the host may have destroyed it already.
    char className[sizeof kEditorWindowClass + 1] = {};
    if (window == nullptr || !IsWindow(window) || GetClassNameA(window, className, sizeof className) == 0 ||
        std::strcmp(className, kEditorWindowClass) != 0) {
        return;
    }
    // The page's window goes with ours, and it runs the plug-in's code: from
    // the window's own thread under the guard, from any other by message.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        module->Guard().Cleanup("DestroyWindow", [window] { DestroyWindow(window); });
    } else {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
}

void DxiModule::LoadState(HostDataStream* stream) noexcept
{
    if (HoldsInstrument() && !Faulted() && !reentry_.EndAsked()) {
        const Call call(*this);
        pluginWindows_.WatchThread();
        const HostThreadState state(&Guard(), "loading state");
        ::LoadState(filter_, stream, Guard());
    }
}

void DxiModule::SaveState(HostDataStream* stream) noexcept
{
    if (HoldsInstrument() && !Faulted() && !reentry_.EndAsked()) {
        const Call call(*this);
        pluginWindows_.WatchThread();
        const HostThreadState state(&Guard(), "saving state");
        ::SaveState(filter_, stream, Guard());
    }
}
