// A plug-in that faults in a call, hosted in this process: the host lives on,
// the faulted module is silent, deaf, without editor or state and ends
// cleanly, a healthy module beside it plays exactly as before, the stack and
// the exception chain are as they were around every call, and a fault of the
// host's own is the host's.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "AdapterFreeWatch.h"
#include "ClsidString.h"
#include "HostExceptionFrame.h"
#include "HostObjects.h"
#include "MessageBoxCloser.h"
#include "ModuleSlots.h"
#include "ProcessUse.h"
#include "ScriptOutputPin.h"
#include "TestInstrumentClasses.h"
#include "TestWindow.h"

#include "FaultyModules.h"
#include "HostedModule.h"

namespace {

using namespace module_slot;

enum class Site { kReceive, kHoldingBuffer, kDirectRender, kConstructor, kTakeEvents, kLoad, kSave, kActivate };

struct FaultCase {
    const char* name;
    TestFault fault;
    Site site;
    const char* call;  // as the fault's description names it
};

const FaultCase kCases[] = {
    {"access violation in Receive", TestFault::kAccessViolation, Site::kReceive, "Receive"},
    {"access violation holding a delivery buffer", TestFault::kAccessViolation, Site::kHoldingBuffer, "Receive"},
    {"access violation in method 15", TestFault::kAccessViolation, Site::kDirectRender, "Render (method 15)"},
    {"access violation in the constructor", TestFault::kAccessViolation, Site::kConstructor, "CoCreateInstance"},
    {"access violation in Load", TestFault::kAccessViolation, Site::kLoad, "Load"},
    {"access violation in Save", TestFault::kAccessViolation, Site::kSave, "Save"},
    {"access violation in method 9", TestFault::kAccessViolation, Site::kTakeEvents, "TakeEvents (method 9)"},
    {"access violation in the page's Activate", TestFault::kAccessViolation, Site::kActivate, "Activate"},
    {"division by zero in method 15", TestFault::kDivisionByZero, Site::kDirectRender, "Render (method 15)"},
    {"illegal instruction in method 15", TestFault::kIllegalInstruction, Site::kDirectRender, "Render (method 15)"},
    {"C++ exception escaping method 15", TestFault::kCxxException, Site::kDirectRender, "Render (method 15)"},
    {"stack overflow in Receive", TestFault::kStackOverflow, Site::kReceive, "Receive"},
    {"stack overflow in method 15", TestFault::kStackOverflow, Site::kDirectRender, "Render (method 15)"},
};

bool OnEditorState(Site site) { return site == Site::kLoad || site == Site::kSave || site == Site::kActivate; }

// The case's module, scripted to fault at its site; the constructor's
// fault comes while it is made.
void* MakeAndFault(FaultyModules& modules, const FaultCase& c)
{
    modules.script = InstrumentScript();
    modules.stateScript.loadFault = c.site == Site::kLoad ? c.fault : TestFault::kNone;
    modules.stateScript.saveFault = c.site == Site::kSave ? c.fault : TestFault::kNone;
    modules.look.activateFault = c.site == Site::kActivate ? c.fault : TestFault::kNone;
    if (!OnEditorState(c.site)) {
        modules.script.fault = c.fault;
        modules.script.faultIn = c.site == Site::kReceive        ? FaultSite::kReceive
                                 : c.site == Site::kHoldingBuffer ? FaultSite::kHoldingBuffer
                                 : c.site == Site::kDirectRender ? FaultSite::kDirectRender
                                 : c.site == Site::kConstructor  ? FaultSite::kConstructor
                                                                 : FaultSite::kTakeEvents;
        modules.script.directRender = c.site == Site::kDirectRender;
    }
    void* const chain = HostedModule::ChainHead();
    void* module = modules.Make(OnEditorState(c.site) ? kEditorStateInstrumentText : kScriptableInstrumentText);
    EXPECT_EQ(HostedModule::ChainHead(), chain);
    return module;
}

// Has the module fault through the host call that reaches the site; audio
// blocks enter the handler at the given stack alignment.
void Provoke(HostedModule& module, Site site, HWND hostWindow, int32_t entryOffset = -1)
{
    switch (site) {
    case Site::kReceive:
    case Site::kHoldingBuffer:
    case Site::kDirectRender:
        EXPECT_TRUE(AllZero(module.RenderAt(entryOffset)));
        break;
    case Site::kTakeEvents:
        module.Notes();
        break;
    case Site::kLoad:
        module.Load({9, 8, 7});
        break;
    case Site::kSave:
        EXPECT_TRUE(module.Save().empty());
        break;
    case Site::kActivate:
        EXPECT_EQ(module.OpenEditor(hostWindow), nullptr);
        EXPECT_EQ(GetWindow(hostWindow, GW_CHILD), nullptr) << "the editor window stays after its page faulted";
        break;
    case Site::kConstructor:
        break;  // faulted while it was made
    }
}

TEST(CallFault, EachFaultIsContainedAndTheFaultedModuleIsSilentDeafAndEndsCleanly)
{
    FaultyModules modules;
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    ASSERT_NE(healthy.Get(), nullptr);
    const std::vector<double> before = healthy.Render();
    ASSERT_FALSE(AllZero(before));

    int32_t entryOffset = 0;
    for (const FaultCase& c : kCases) {
        SCOPED_TRACE(c.name);
        modules.ClearRecords();
        const int aliveBefore = modules.record.instancesAlive;
        HostedModule faulty(MakeAndFault(modules, c));
        ASSERT_NE(faulty.Get(), nullptr);
        // The fault itself at each alignment a host may enter with, in turn.
        Provoke(faulty, c.site, hostWindow.Get(), entryOffset);
        entryOffset = (entryOffset + 4) % 16;

        const std::string text = FaultyModules::Host().FaultOf(faulty.Get());
        EXPECT_EQ(text.find(FaultExceptionName(c.fault)), 0u) << text;
        EXPECT_NE(text.find(std::string(" during ") + c.call + " ("), std::string::npos) << text;
        // Where it happened; for a C++ exception, the module that threw it.
        const std::string where = c.fault == TestFault::kCxxException ? std::string(" thrown by ") + TestProgram()
                                                                      : std::string(" in ") + TestProgram() + "+0x";
        EXPECT_NE(text.find(where), std::string::npos) << text;

        // From now on: exact silence at any entry alignment, and nothing asked of the plug-in.
        const size_t callsAfterFault = modules.record.calls.size() + modules.stateRecord.calls.size() + modules.pages.calls.size();
        for (const int32_t offset : {-1, 0, 4, 8, 12}) {
            EXPECT_TRUE(AllZero(faulty.RenderAt(offset))) << "entry offset " << offset;
        }
        faulty.Notes();
        faulty.Slot(kOfferHostSite);
        faulty.Slot(kStopEvents);
        EXPECT_FALSE(AsBool(faulty.Slot(kHasEditorPage, {0})));
        EXPECT_EQ(faulty.OpenEditor(hostWindow.Get()), nullptr);
        EXPECT_TRUE(faulty.Save().empty());
        EXPECT_EQ(faulty.Load({1, 2, 3}), 0);
        EXPECT_EQ(modules.record.calls.size() + modules.stateRecord.calls.size() + modules.pages.calls.size(),
                  callsAfterFault);
        EXPECT_TRUE(modules.record.events.empty());
        faulty.End();
        // Given back whole; one whose constructor faulted never counted itself.
        EXPECT_EQ(modules.record.instancesAlive, aliveBefore);
        EXPECT_EQ(modules.stateRecord.instancesAlive, 0);
        EXPECT_EQ(modules.pages.pagesAlive, 0);
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultyModules::Host().FaultOf(healthy.Get()), "");
    }
}

// The host's modes, read around every host call.
struct Modes {
    uint16_t x87;
    uint32_t mxcsr;
    // MXCSR's modes; its status flags are whatever the arithmetic set.
    bool operator==(const Modes& other) const { return x87 == other.x87 && (mxcsr & 0xFFC0u) == (other.mxcsr & 0xFFC0u); }
};

Modes HostModes() { return {CurrentX87Control(), CurrentMxcsr()}; }

std::ostream& operator<<(std::ostream& out, const Modes& m)
{
    char text[48];
    std::snprintf(text, sizeof text, "x87 %04X, MXCSR %04X", m.x87, static_cast<unsigned>(m.mxcsr));
    return out << text;
}

// A fault in the adapter's own callback, on a pointer the plug-in passed,
// is the plug-in's: the text names the callback, not the adapter's code, and
// the plug-in gets an error, on its host's thread inside a guarded call as on
// a thread of its own with none.
TEST(CallFault, AFaultInACallbackOnThePlugInsPointerNamesTheCallback)
{
    // The record's two words may be written in either order: 0x10 or 0x14.
    const struct {
        BadPointerCall call;
        const char* access;
        const char* callback;
        bool faultsModule;  // on its own thread: the map answers to no module there
    } cases[] = {
        {BadPointerCall::kQueueAdd, "reading", "IMfxDataQueue::Add", true},
        {BadPointerCall::kQueueGetCount, "writing", "IMfxDataQueue::GetCount", true},
        {BadPointerCall::kQueueGetAt, "writing", "IMfxDataQueue::GetAt", true},
        {BadPointerCall::kQueueQuery, "writing", "IMfxDataQueue::QueryInterface", true},
        {BadPointerCall::kSiteQuery, "writing", "the host site's QueryInterface", true},
        {BadPointerCall::kTempoMapQuery, "writing", "IMfxTempoMap::QueryInterface", false},
    };
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const Modes modes = HostModes();
    for (const bool ownThread : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.callback) + (ownThread ? " from the plug-in's own thread" : " inside method 9"));
            HostExceptionFrame hostHandler;
            modules.script = InstrumentScript();
            modules.script.keepSite = true;
            modules.script.badPointer = c.call;
            modules.script.badPointerFromOwnThread = ownThread;
            modules.record.badPointerAnswer = S_OK;
            HostedModule faulty(modules.Make(kScriptableInstrumentText));
            faulty.Notes();
            EXPECT_EQ(modules.record.badPointerAnswer, E_POINTER);
            const std::string text = FaultyModules::Host().FaultOf(faulty.Get());
            if (ownThread && !c.faultsModule) {
                EXPECT_EQ(text, "");
            } else {
                EXPECT_EQ(text.find(std::string("access violation ") + c.access + " 0x000000"), 0u) << text;
                const std::string tail = std::string(" in ") + c.callback + ", on a pointer the plug-in passed, during " +
                                         (ownThread ? "a call on a thread of the plug-in's" : "TakeEvents (method 9)") + " (C0000005)";
                EXPECT_EQ(text.size() > tail.size() ? text.substr(text.size() - tail.size()) : text, tail) << text;
            }
            modules.record.site.Reset();
            faulty.End();
            EXPECT_EQ(HostModes(), modes);
            HostExceptionFrame::HostFault();
            EXPECT_EQ(hostHandler.Seen(), 1) << "the host's next fault went elsewhere";
            EXPECT_EQ(healthy.Render(), before);
        }
    }
    // The same callback called well, beside it, is no fault of anyone's.
    modules.script = InstrumentScript();
    HostedModule plain(modules.Make(kScriptableInstrumentText));
    plain.Notes();
    EXPECT_EQ(FaultyModules::Host().FaultOf(plain.Get()), "");
}

TEST(CallFault, APlugInThatHandlesItsOwnExceptionIsUnaffected)
{
    FaultyModules modules;
    HostedModule plain(modules.Make(kScriptableInstrumentText));
    modules.script.fault = TestFault::kHandledInside;
    for (const FaultSite site : {FaultSite::kReceive, FaultSite::kDirectRender}) {
        modules.script.faultIn = site;
        modules.script.directRender = site == FaultSite::kDirectRender;
        HostedModule own(modules.Make(kScriptableInstrumentText));
        const LONG handled = HandledInsideCount();
        const std::vector<double> audio = own.Render();
        EXPECT_GT(HandledInsideCount(), handled);
        EXPECT_EQ(FaultyModules::Host().FaultOf(own.Get()), "");
        EXPECT_EQ(audio, plain.Render());
        own.Notes();
        EXPECT_EQ(modules.record.events.size(), 2u);
        modules.record.events.clear();
    }
}

TEST(CallFault, AfterAFaultOnAnotherThreadThePlugInIsLeftToItsLocks)
{
    FaultyModules modules;
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "fault on the audio thread, end on this one" : "fault and end on this thread");
        modules.script = InstrumentScript();
        modules.script.fault = TestFault::kAccessViolation;
        modules.script.faultIn = FaultSite::kHoldingLock;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        const int alive = modules.record.instancesAlive;
        if (otherThread) {
            std::thread audio([&] { module.Render(); });
            audio.join();
        } else {
            module.Render();
        }
        ASSERT_FALSE(FaultyModules::Host().FaultOf(module.Get()).empty());
        // The lock the plug-in held stays with the thread that faulted: from
        // another thread even a release could wait on it for ever.
        const void* const memory = module.Get();
        module.End();
        EXPECT_FALSE(HeapBlockLive(memory)) << "the module's memory was not given back";
        EXPECT_EQ(modules.record.instancesAlive, otherThread ? alive : alive - 1);
    }
}

TEST(CallFault, TheFaultExportAnswersNoModuleAHealthyOneAndAnyBuffer)
{
    FaultyModules modules;
    TestHost& host = FaultyModules::Host();
    char text[64];
    std::fill(std::begin(text), std::end(text), 'x');
    EXPECT_EQ(host.ModuleFault(nullptr, text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(host.ModuleFault(nullptr, nullptr, 0), 0);

    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    std::fill(std::begin(text), std::end(text), 'x');
    EXPECT_EQ(host.ModuleFault(healthy.Get(), text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');

    modules.script.directRender = true;
    modules.script.fault = TestFault::kAccessViolation;
    modules.script.faultIn = FaultSite::kDirectRender;
    HostedModule faulty(modules.Make(kScriptableInstrumentText));
    faulty.Render();
    const std::string whole = host.FaultOf(faulty.Get());
    ASSERT_FALSE(whole.empty());
    for (const int32_t capacity : {0, 1, 2, 17, static_cast<int32_t>(whole.size()), static_cast<int32_t>(whole.size()) + 1}) {
        SCOPED_TRACE(capacity);
        char buffer[512];
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(host.ModuleFault(faulty.Get(), buffer, capacity), 1);
        if (capacity > 0) {
            EXPECT_EQ(std::string(buffer), whole.substr(0, static_cast<size_t>(capacity) - 1));
        }
        EXPECT_EQ(buffer[capacity], 'x') << "written past the buffer";
    }
    EXPECT_EQ(host.ModuleFault(faulty.Get(), nullptr, 100), 1);
    EXPECT_EQ(host.ModuleFault(faulty.Get(), text, -5), 1);
}

TEST(CallFault, AFaultInAReleaseAbandonsTheRestAndStillFreesTheModule)
{
    FaultyModules modules;
    modules.script.directRender = true;
    modules.script.fault = TestFault::kAccessViolation;
    modules.script.faultIn = FaultSite::kRelease;
    HostedModule module(modules.Make(kScriptableInstrumentText));
    const std::vector<double> audio = module.Render();
    EXPECT_FALSE(AllZero(audio));
    modules.ClearRecords();
    const void* const memory = module.Get();
    module.End();
    EXPECT_FALSE(HeapBlockLive(memory)) << "the module's memory was not given back";
    // The direct-render face is the first the module gives back; nothing after it is asked.
    EXPECT_EQ(modules.record.CallsStartingWith("Release"), std::vector<std::string>{});
    EXPECT_EQ(modules.record.instancesAlive, 1);  // abandoned, as the price of the fault
}

TEST(CallFault, TwoHundredFaultedModulesGrowNeitherHandlesNorMemory)
{
    FaultyModules modules;
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    const auto round = [&](const FaultCase& c) {
        modules.ClearRecords();
        HostedModule faulty(MakeAndFault(modules, c));
        Provoke(faulty, c.site, hostWindow.Get());
        EXPECT_FALSE(FaultyModules::Host().FaultOf(faulty.Get()).empty()) << c.name;
        faulty.Render();
    };
    // One round of every case first: what loads once and what the records keep settles.
    for (const FaultCase& c : kCases) round(c);
    constexpr int kModules = 200;
    int graphs = 0;       // every module but those whose constructor faulted makes a graph manager
    int halfMade = 0;     // instances their own constructor left behind
    int heldBuffers = 0;  // delivery buffers a plug-in took and never gave back
    const ProcessUse before = ProcessUse::Now();
    for (int i = 0; i < kModules; ++i) {
        const FaultCase& c = kCases[static_cast<size_t>(i) % std::size(kCases)];
        (c.site == Site::kConstructor ? halfMade : graphs) += 1;
        heldBuffers += c.site == Site::kHoldingBuffer ? 1 : 0;
        round(c);
    }
    const ProcessUse after = ProcessUse::Now();
    const ProcessUse platform = ProcessUse::BareFilterGraphGrowth(graphs);

    const long handles = after.handles - before.handles - platform.handles;
    const long long kilobytes = (after.privateBytes - before.privateBytes - platform.privateBytes) / 1024;
    // A buffer the plug-in kept keeps the allocator it came from, with the
    // allocator's event and all its buffers: the plug-in's leak, not ours.
    const long long heldKilobytes = heldBuffers * ScriptOutputPin::kBuffers * ScriptOutputPin::kBufferBytes / 1024;
    EXPECT_LE(handles, 4 + heldBuffers) << "handles grew by " << handles << " beyond the " << platform.handles
                                        << " that as many bare graph managers keep; " << heldBuffers
                                        << " delivery buffers were kept by faulted plug-ins";
    // A module given back whole weighs about 10 KB: 200 of them would show as
    // megabytes. A half-made instance is a few hundred bytes.
    EXPECT_LE(kilobytes, 256 + halfMade + heldKilobytes + heldBuffers)
        << "private memory grew by " << kilobytes << " KB; " << halfMade
        << " instances were left by their own constructors and " << heldBuffers
        << " delivery buffers kept by faulted plug-ins";
}

// A host window whose procedure has a bug of the host's own.
LRESULT CALLBACK BuggyHostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) {
        HostExceptionFrame::HostFault();
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

OwnedWindow BuggyHostWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = BuggyHostWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QuillTestBuggyHost";
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    return OwnedWindow(CreateWindowExA(0, windowClass.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                       nullptr, windowClass.hInstance, nullptr));
}

TEST(CallFault, AHostFaultInsideTheMeterMapBoxReachesTheHostsOwnHandler)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    OwnedWindow hostWindow = BuggyHostWindow();
    ASSERT_NE(hostWindow.Get(), nullptr);
    MessageBoxCloser boxes;
    ASSERT_TRUE(boxes.Active());
    modules.script.askMeterMap = true;
    HostExceptionFrame hostHandler;
    // The box's loop dispatches it while the plug-in asks for the meter map.
    PostMessageA(hostWindow.Get(), WM_APP, 0, 0);
    HostedModule module(modules.Make(kScriptableInstrumentText));
    ASSERT_NE(module.Get(), nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "This needs IMfxMeterMap, not done yet");
    EXPECT_EQ(hostHandler.Seen(), 1) << "the host's fault never reached the host's handler";
    EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "the host's fault was blamed on the plug-in";
    EXPECT_EQ(modules.record.meterMapAnswer, E_NOINTERFACE);
    EXPECT_FALSE(AllZero(module.Render()));
    EXPECT_EQ(healthy.Render(), before);
}

TEST(CallFault, WithThePlugInInADllAFaultInTheHostsExecutableIsTheHosts)
{
    const TestInstrumentClass& kind = FaultyClassOf(Fault::kRunsMessagesOnHostSite);
    HMODULE library = LoadLibraryA(kFaultyLibraryName);
    ASSERT_NE(library, nullptr);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    const auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(library, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    {
        ComPtr<IClassFactory> classes;
        ASSERT_EQ(getClassObject(kind.clsid, IID_IClassFactory, reinterpret_cast<void**>(classes.Put())), S_OK);
        InstrumentFactory factory(kind.clsid,
                                  [&](REFIID iid, void** out) { return classes->CreateInstance(nullptr, iid, out); });
        const std::string clsidText = ClsidString(kind.clsid);
        ScratchRegistry registry;
        registry.AddInstrument(clsidText, kind.description);
        TestHost& host = FaultyModules::Host();
        void* const handler = host.CreateAdapterHandler();
        TestHost::CallSlot(handler, handler_slot::kScan);
        registry.Restore();

        OwnedWindow hostWindow = BuggyHostWindow();
        HostExceptionFrame hostHandler;
        // The plug-in dispatches it while it takes the host site.
        PostMessageA(hostWindow.Get(), WM_APP, 0, 0);
        HostedModule module(handler, clsidText);
        ASSERT_NE(module.Get(), nullptr);
        EXPECT_EQ(hostHandler.Seen(), 1) << "the host's fault never reached the host's handler";
        EXPECT_EQ(host.FaultOf(module.Get()), "") << "the host's fault was blamed on the plug-in";
        module.End();
        TestHost::CallSlot(handler, handler_slot::kEnd, {kDeleteFlags});
    }
    CoFreeUnusedLibraries();
    FreeLibrary(library);
}

}  // namespace
