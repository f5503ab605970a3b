// A plug-in that faults, hosted in this process: the host lives on, the
// faulted module is silent, deaf, without editor or state and ends cleanly,
// a healthy module beside it plays exactly as before, and the stack and the
// exception chain are as they were around every call.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <uuids.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "AdapterFreeWatch.h"
#include "EditorStateInstrument.h"
#include "FaultyClasses.h"
#include "HandlerSlots.h"
#include "HostExceptionFrame.h"
#include "HostObjects.h"
#include "InstrumentFactory.h"
#include "InstrumentScript.h"
#include "KernelHandle.h"
#include "MessageBoxCloser.h"
#include "ModuleSlots.h"
#include "ProcessUse.h"
#include "RecordingPropertyPage.h"
#include "ScratchRegistry.h"
#include "ScriptOutputPin.h"
#include "ScriptableInstrument.h"
#include "TestFault.h"
#include "TestHost.h"
#include "TestWindow.h"

#include <commctrl.h>
#include <tlhelp32.h>

namespace {

using namespace module_slot;

// A rendered block holds two channels of this many frames, so the audio buffer has 512 doubles.
constexpr int32_t kFrames = 256;
// The scripted instruments are compiled into the test executable, so a fault text that names the
// module of the faulting code gives this file name. Renaming the program breaks the text
// comparisons, one of which spells the name out itself.
constexpr char kTestProgram[] = "ModuleFaultTest.exe";
// The watchdog's deadline for an audio-path call.
constexpr DWORD kStuckMillis = 2000;
// How long a test waits for what the watchdog does: only a hang reaches it,
// however busy the machine; shorter than the stalls' own give-up.
constexpr DWORD kHangMillis = 30000;
// With the order reversed, a stall that ran out by itself could end within the test's wait and
// pass for one the watchdog ended.
static_assert(kHangMillis < kStallGivesUpMillis);

// On 32-bit Windows fs:0 holds the address of the thread's innermost exception registration. Equal
// values before and after a call mean that the call left no frame of its own linked and unlinked
// none of its caller's. Only the head is compared, not the records behind it.
void* ChainHead()
{
    void* head;
    // Volatile makes the compiler read the head anew at each use. Without it two reads around a
    // call could be merged into one, and the comparison would hold whatever the call did.
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// Both test instruments installed in one catalogue, their pages registered,
// and a handler that has scanned them.
class FaultyModules {
    // Declared ahead of the factories and the handler, so it is built first and destroyed last.
    // The entries serve the scan in the constructor, which restores the registry straight after
    // it.
    ScratchRegistry registry_;

public:
    // The factories capture this object and pass the scripts and records on at the time an
    // instance is created. A test can therefore change a script between two Make calls and have
    // the next instance made from the new one, while one record gathers what all instances of a
    // kind report.
    FaultyModules()
        : scripted_(CLSID_ScriptableInstrument,
                    [this](REFIID iid, void** out) { return ScriptableInstrument::Create(script, record, iid, out); }),
          editorState_(CLSID_EditorStateInstrument,
                       [this](REFIID iid, void** out) { return EditorStateInstrument::Create(stateScript, stateRecord, iid, out); }),
          page_(CLSID_FirstTestPage, [this](REFIID iid, void** out) { return RecordingPropertyPage::Create(look, pages, iid, out); })
    {
        // The page class listed here is the one page_ serves, so opening an editor of this
        // instrument leads to a RecordingPropertyPage whose calls land in pages.
        stateScript.pages = {CLSID_FirstTestPage};
        stateScript.saveBytes = {1, 2, 3};
        // The entries must exist before the handler scans, because Make can only name what the
        // scan found. Restore comes after the scan, so the registry is changed for no longer than
        // the constructor runs.
        registry_.AddInstrument(kScriptableInstrumentText, "Scripted");
        registry_.AddInstrument(kEditorStateInstrumentText, "Editor State");
        handler_ = Host().CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        registry_.Restore();
    }
    // The body runs before the members are destroyed, so the factories and records still stand
    // while the handler ends. Tests declare their HostedModule objects after this one, which ends
    // the modules before their handler.
    ~FaultyModules() { TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags}); }
    FaultyModules(const FaultyModules&) = delete;
    FaultyModules& operator=(const FaultyModules&) = delete;

    // One library for the whole program: its editor window class stays
    // registered across unloads, so the library is not unloaded under it.
    static TestHost& Host()
    {
        // Made at the first call and kept until the program exits, so every FaultyModules object
        // of the run gets its handler from the same loaded library.
        static TestHost host;
        return host;
    }

    // Slots take and return 32-bit words, so the text's address goes in as a word and the module's
    // address comes back as one. The result can be null, which is why the tests check it before
    // going on.
    void* Make(const char* clsidText)
    {
        return reinterpret_cast<void*>(TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(clsidText)}));
    }
    // The counts of living instances and pages are left out on purpose: a healthy module usually
    // lives across the clearing, and a count set to zero would go wrong once that module ended.
    void ClearRecords()
    {
        record.calls.clear();
        record.events.clear();
        stateRecord.calls.clear();
        stateRecord.pageArrays.clear();
        stateRecord.saveClearDirty.clear();
        stateRecord.loadStartPositions.clear();
        pages.calls.clear();
        pages.texts.clear();
        pages.siteCounts.clear();
    }

    // Settings stay until they are changed, so a test that runs several cases assigns a fresh
    // InstrumentScript first. Otherwise one case's fault would be carried into the next.
    InstrumentScript script;
    InstrumentRecord record;
    EditorStateScript stateScript;
    EditorStateRecord stateRecord;
    // The size is checked as well: a healthy page's client area has to come out 320 wide and 200
    // high.
    PageLook look = {"page", 320, 200};
    PageRecord pages;

private:
    // The factories follow the scripts and records they refer to, so they are destroyed before
    // them and no factory outlives what it hands out.
    InstrumentFactory scripted_;
    InstrumentFactory editorState_;
    InstrumentFactory page_;
    void* handler_ = nullptr;
};

// A module with its handlers, every host call on it checked for a balanced
// stack (by the test host) and an unchanged exception chain.
class HostedModule {
public:
    // The ports are registered once with a temporary registry, from which the two handler pointers
    // are kept for the module's life. A null module is accepted and leaves both null, so a test
    // has to check Get() before it renders or sends notes.
    explicit HostedModule(void* module) : module_(module)
    {
        if (module_ == nullptr) return;
        RecordingPortRegistry ports;
        Slot(kRegisterPorts, {Word(&ports)});
        audio_ = ports.HandlerFor("audio");
        notes_ = ports.HandlerFor("notes");
    }
    // Ending in the destructor also covers a test that an ASSERT leaves early. After an explicit
    // End it does nothing, as End clears the pointer.
    ~HostedModule() { End(); }
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    void* Get() const { return module_; }

    // The chain is read right next to the call, so nothing but the call can account for a
    // difference. A mismatch is recorded with EXPECT, which lets the case run on and still end its
    // module.
    uint32_t Slot(int slot, std::initializer_list<uint32_t> args = {})
    {
        void* const chain = ChainHead();
        const uint32_t eax = TestHost::CallSlot(module_, slot, args);
        EXPECT_EQ(ChainHead(), chain) << "slot " << slot;
        return eax;
    }
    // One block into a buffer that holds something else first; the host
    // enters the handler at the given stack alignment (-1: as it is).
    std::vector<double> Render(int32_t entryOffset = -1)
    {
        // The fill of 777 makes silence something the adapter has to write. A handler that
        // returned without touching the buffer would leave 777 in it, and the AllZero checks would
        // fail.
        std::vector<double> buffer(2 * kFrames, 777.0);
        double* buffers[1] = {buffer.data()};
        int32_t channels = 2;
        AudioBlockRecord block = {buffers, kFrames, &channels};
        const uint32_t args[] = {Word(&block)};
        // The helper reports here by how much the stack pointer is off after the call, 0 meaning
        // balanced. Starting at -1 makes a call that reports nothing fail as well.
        int32_t delta = -1;
        void* const chain = ChainHead();
        QuillCallThiscallAt(audio_, module_, args, 1, &delta, entryOffset);
        EXPECT_EQ(delta, 0) << "the audio handler entered at offset " << entryOffset;
        EXPECT_EQ(ChainHead(), chain) << "the audio handler entered at offset " << entryOffset;
        return buffer;
    }
    void Notes()
    {
        void* const chain = ChainHead();
        SendNoteOnAndOff(notes_, module_);
        EXPECT_EQ(ChainHead(), chain);
    }
    // Returns what reached the stream. An empty result means that nothing was written, which is
    // what the tests expect of a faulted module although the script gives it three bytes to save.
    std::vector<uint8_t> Save()
    {
        MemoryDataStream stream;
        Slot(kSaveState, {Word(&stream)});
        return stream.bytes;
    }
    // Returns how often the stream was read, not whether loading worked. Zero reads shows that the
    // state was never looked at, which is how a faulted module has to answer.
    int Load(std::vector<uint8_t> bytes)
    {
        MemoryDataStream stream;
        stream.bytes = std::move(bytes);
        Slot(kLoadState, {Word(&stream)});
        return stream.reads;
    }
    HWND OpenEditor(HWND parent) { return reinterpret_cast<HWND>(Slot(kOpenEditor, {0, Word(parent)})); }
    // Clearing the pointer makes a second End harmless, but Get() is null from then on. A test
    // that needs the fault text or the module's address has to fetch it before this call.
    void End()
    {
        if (module_ != nullptr) Slot(kEnd, {kDeleteFlags});
        module_ = nullptr;
    }

private:
    void* module_;
    const void* audio_ = nullptr;
    const void* notes_ = nullptr;
};

// Where a case faults, across both instruments: the last three lie in the editor-state instrument
// or its page, the others in the scriptable one. MakeAndFault turns the value into script
// settings, and Provoke picks the host call that gets there.
enum class Site { kReceive, kHoldingBuffer, kDirectRender, kConstructor, kTakeEvents, kLoad, kSave, kActivate };

// One line of the fault table. The description is expected to begin with the name of the exception
// and to contain " during ", the call and an opening bracket, as in " during Load (".
struct FaultCase {
    const char* name;
    TestFault fault;
    Site site;
    const char* call;  // as the fault's description names it
};

// The order matters to two tests. The first gives the cases entry offsets 0, 4, 8, 12 and 0 again
// in turn, so an inserted line shifts the alignment of those after it; the growth test walks the
// 13 lines round and round.
const FaultCase kCases[] = {
    {"access violation in Receive", TestFault::kAccessViolation, Site::kReceive, "Receive"},
    {"access violation holding a delivery buffer", TestFault::kAccessViolation, Site::kHoldingBuffer, "Receive"},
    {"access violation in method 15", TestFault::kAccessViolation, Site::kDirectRender, "method 15"},
    {"access violation in the constructor", TestFault::kAccessViolation, Site::kConstructor, "CoCreateInstance"},
    {"access violation in Load", TestFault::kAccessViolation, Site::kLoad, "Load"},
    {"access violation in Save", TestFault::kAccessViolation, Site::kSave, "Save"},
    {"access violation in method 9", TestFault::kAccessViolation, Site::kTakeEvents, "method 9"},
    {"access violation in the page's Activate", TestFault::kAccessViolation, Site::kActivate, "Activate"},
    {"division by zero in method 15", TestFault::kDivisionByZero, Site::kDirectRender, "method 15"},
    {"illegal instruction in method 15", TestFault::kIllegalInstruction, Site::kDirectRender, "method 15"},
    {"C++ exception escaping method 15", TestFault::kCxxException, Site::kDirectRender, "method 15"},
    {"stack overflow in Receive", TestFault::kStackOverflow, Site::kReceive, "Receive"},
    {"stack overflow in method 15", TestFault::kStackOverflow, Site::kDirectRender, "method 15"},
};

// Decides which class MakeAndFault creates. Sites for which this is false are scripted through
// InstrumentScript instead.
bool OnEditorState(Site site) { return site == Site::kLoad || site == Site::kSave || site == Site::kActivate; }

// The comparison is exact, because a faulted module has to give true silence and not merely a
// quiet signal. Negative zero counts as zero, NaN does not, and an empty vector passes.
bool AllZero(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

// The case's module, scripted to fault at its site; the constructor's
// fault comes while it is made.
void* MakeAndFault(FaultyModules& modules, const FaultCase& c)
{
    // The scriptable instrument's script is replaced whole, but of the other script and the page's
    // look only the fault fields are set. Replacing those whole would lose the page class, the
    // saved bytes and the page size that were set up once.
    modules.script = InstrumentScript();
    modules.stateScript.loadFault = c.site == Site::kLoad ? c.fault : TestFault::kNone;
    modules.stateScript.saveFault = c.site == Site::kSave ? c.fault : TestFault::kNone;
    modules.look.activateFault = c.site == Site::kActivate ? c.fault : TestFault::kNone;
    if (!OnEditorState(c.site)) {
        modules.script.fault = c.fault;
        // Whatever is not named here falls through to kTakeEvents, so a new site on this
        // instrument needs a branch of its own or it would fault in method 9.
        modules.script.faultIn = c.site == Site::kReceive        ? FaultSite::kReceive
                                 : c.site == Site::kHoldingBuffer ? FaultSite::kHoldingBuffer
                                 : c.site == Site::kDirectRender ? FaultSite::kDirectRender
                                 : c.site == Site::kConstructor  ? FaultSite::kConstructor
                                                                 : FaultSite::kTakeEvents;
        // The setting picks the audio path: with it the block comes from method 15, without it
        // through the graph and Receive. The Receive cases would not reach their fault with it on.
        modules.script.directRender = c.site == Site::kDirectRender;
    }
    // Creation goes through the handler and not through HostedModule::Slot, so the chain check
    // that Slot makes is repeated here. The constructor cases depend on it, as their fault happens
    // inside this call.
    void* const chain = ChainHead();
    void* module = modules.Make(OnEditorState(c.site) ? kEditorStateInstrumentText : kScriptableInstrumentText);
    EXPECT_EQ(ChainHead(), chain);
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
        // The very block in which the plug-in faults has to be silent already, not just the ones
        // after it.
        EXPECT_TRUE(AllZero(module.Render(entryOffset)));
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
        // Activate runs while the editor is being opened, so the fault has to turn the open into a
        // null answer and take the half-built window away again.
        EXPECT_EQ(module.OpenEditor(hostWindow), nullptr);
        EXPECT_EQ(GetWindow(hostWindow, GW_CHILD), nullptr) << "the editor window stays after its page faulted";
        break;
    case Site::kConstructor:
        break;  // faulted while it was made
    }
}

// Each case makes a module, provokes its fault, checks the text, and then drives every kind of
// host call at the dead module to show that nothing reaches the plug-in. A healthy module made
// first lives through all the cases, and its block must stay equal to the one rendered before any
// fault.
TEST(ModuleFault, EachFaultIsContainedAndTheFaultedModuleIsSilentDeafAndEndsCleanly)
{
    FaultyModules modules;
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    ASSERT_NE(healthy.Get(), nullptr);
    const std::vector<double> before = healthy.Render();
    // If the healthy module were silent from the start, comparing its later blocks with this one
    // would show nothing.
    ASSERT_FALSE(AllZero(before));

    int32_t entryOffset = 0;
    for (const FaultCase& c : kCases) {
        SCOPED_TRACE(c.name);
        modules.ClearRecords();
        // Taken before the module is made, with the healthy instance already in the count. It
        // therefore fits a constructor that faults before counting itself as well as an instance
        // that is counted and later released.
        const int aliveBefore = modules.record.instancesAlive;
        HostedModule faulty(MakeAndFault(modules, c));
        ASSERT_NE(faulty.Get(), nullptr);
        // The fault itself at each alignment a host may enter with, in turn.
        Provoke(faulty, c.site, hostWindow.Get(), entryOffset);
        // The offset goes 0, 4, 8, 12 and back to 0. It is used only by cases that fault in an
        // audio block; the others take their turn without effect.
        entryOffset = (entryOffset + 4) % 16;

        const std::string text = FaultyModules::Host().FaultOf(faulty.Get());
        EXPECT_EQ(text.find(FaultExceptionName(c.fault)), 0u) << text;
        EXPECT_NE(text.find(std::string(" during ") + c.call + " ("), std::string::npos) << text;
        // Where it happened; for a C++ exception, the module that threw it.
        const std::string where = c.fault == TestFault::kCxxException ? std::string(" thrown by ") + kTestProgram
                                                                      : std::string(" in ") + kTestProgram + "+0x";
        EXPECT_NE(text.find(where), std::string::npos) << text;

        // From now on: exact silence at any entry alignment, and nothing asked of the plug-in.
        const size_t callsAfterFault = modules.record.calls.size() + modules.stateRecord.calls.size() + modules.pages.calls.size();
        for (const int32_t offset : {-1, 0, 4, 8, 12}) {
            EXPECT_TRUE(AllZero(faulty.Render(offset))) << "entry offset " << offset;
        }
        // None of these calls may add to the three records. Their sizes are summed after the fault
        // and compared below, so a single forwarded call of either instrument or of the page would
        // show.
        faulty.Notes();
        faulty.Slot(kOfferHostSite);
        faulty.Slot(kStopEvents);
        EXPECT_FALSE(AsBool(faulty.Slot(kHasEditorPage, {0})));
        EXPECT_EQ(faulty.OpenEditor(hostWindow.Get()), nullptr);
        EXPECT_TRUE(faulty.Save().empty());
        EXPECT_EQ(faulty.Load({1, 2, 3}), 0);
        EXPECT_EQ(modules.record.calls.size() + modules.stateRecord.calls.size() + modules.pages.calls.size(),
                  callsAfterFault);
        // The notes sent above must not have arrived. This holds for the method 9 case too, where
        // the faulting call itself was bringing notes.
        EXPECT_TRUE(modules.record.events.empty());
        faulty.End();
        // Given back whole; one whose constructor faulted never counted itself.
        EXPECT_EQ(modules.record.instancesAlive, aliveBefore);
        // No healthy editor-state module exists in this test, so these counts have to fall to zero
        // and not merely back to an earlier value.
        EXPECT_EQ(modules.stateRecord.instancesAlive, 0);
        EXPECT_EQ(modules.pages.pagesAlive, 0);
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultyModules::Host().FaultOf(healthy.Get()), "");
    }
}

// The host's modes, read around every host call.
struct Modes {
    uint16_t x87;
    // For example, 0x1F80 and 0x1FA0 compare equal, since they differ only in the inexact flag,
    // bit 5, which the mask 0xFFC0 drops. 0x1F80 and 0x9F80 differ, as bit 15, flush-to-zero, is a
    // mode.
    uint32_t mxcsr;
    // MXCSR's modes; its status flags are whatever the arithmetic set.
    bool operator==(const Modes& other) const { return x87 == other.x87 && (mxcsr & 0xFFC0u) == (other.mxcsr & 0xFFC0u); }
};

Modes HostModes() { return {CurrentX87Control(), CurrentMxcsr()}; }

// GoogleTest prints a failed comparison through this operator, which it finds because it stands in
// the same namespace as Modes. Without it the values would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const Modes& m)
{
    // The longest text, with four and eight hexadecimal digits, takes 24 characters and the
    // terminator, so 48 is enough.
    char text[48];
    std::snprintf(text, sizeof text, "x87 %04X, MXCSR %04X", m.x87, static_cast<unsigned>(m.mxcsr));
    return out << text;
}

// A fault in the adapter's own callback, on a pointer the plug-in passed,
// is the plug-in's: the text names the callback, not the adapter's code, and
// the plug-in gets an error, on its host's thread inside a guarded call as on
// a thread of its own with none.
TEST(ModuleFault, AFaultInACallbackOnThePlugInsPointerNamesTheCallback)
{
    // The record's two words may be written in either order: 0x10 or 0x14.
    const struct {
        // The callback that the scripted plug-in calls with a bad pointer. The two texts after it
        // are what the fault description has to say about the access and the callback.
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
            // Stands for a handler the host installed before it called the module. Once the case
            // is over it must still be the one that gets the host's next fault.
            HostExceptionFrame hostHandler;
            modules.script = InstrumentScript();
            modules.script.keepSite = true;
            modules.script.badPointer = c.call;
            modules.script.badPointerFromOwnThread = ownThread;
            // Set to a success code first, so that a plug-in that never made the call, or never
            // got an answer, cannot pass as having received E_POINTER.
            modules.record.badPointerAnswer = S_OK;
            HostedModule faulty(modules.Make(kScriptableInstrumentText));
            faulty.Notes();
            EXPECT_EQ(modules.record.badPointerAnswer, E_POINTER);
            const std::string text = FaultyModules::Host().FaultOf(faulty.Get());
            if (ownThread && !c.faultsModule) {
                EXPECT_EQ(text, "");
            } else {
                // Only the first six digits of the address are compared, which leaves the last two
                // free for 10 or 14.
                EXPECT_EQ(text.find(std::string("access violation ") + c.access + " 0x000000"), 0u) << text;
                const std::string tail = std::string(" in ") + c.callback + ", on a pointer the plug-in passed, during " +
                                         (ownThread ? "a call on a thread of the plug-in's" : "method 9") + " (C0000005)";
                // Compares the end of the text, since the address before it varies. A text no
                // longer than the expected tail is compared whole, which avoids a negative start
                // for substr and still fails with a readable message.
                EXPECT_EQ(text.size() > tail.size() ? text.substr(text.size() - tail.size()) : text, tail) << text;
            }
            // The script had the plug-in's site kept in the record, so that reference is given up
            // before the module that handed the site out ends.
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
    // A module made from a fresh script while the same FaultyModules object is still in use. An
    // empty text shows that the earlier faults were not put down to a later module.
    HostedModule plain(modules.Make(kScriptableInstrumentText));
    plain.Notes();
    EXPECT_EQ(FaultyModules::Host().FaultOf(plain.Get()), "");
}

// The host's own loop, as it runs while an editor is open.
void PumpHostLoop()
{
    // The quit is posted first, yet GetMessage delivers WM_QUIT only when no other posted message
    // is left. The loop therefore dispatches what is already waiting and then returns instead of
    // blocking.
    PostQuitMessage(0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Where a page window's code is called from when it faults: the host's loop
// dispatching a posted message, or a sent WM_DESTROY, which the platform
// would swallow, inside Deactivate or while the host destroys its window.
enum class PageFaultFrom { kActivate, kHostLoop, kDeactivate, kHostDestroysItsWindow };

// The name is for the failure trace. The window kind decides both which message is made to fault
// and whether the text speaks of a window or a dialog message.
struct PageFaultCase {
    const char* name;
    PageWindowKind window;
    PageFaultFrom from;
};

const PageFaultCase kPageCases[] = {
    {"window procedure, WM_CREATE sent inside Activate", PageWindowKind::kOwnClass, PageFaultFrom::kActivate},
    {"dialog procedure, WM_INITDIALOG sent inside Activate", PageWindowKind::kDialog, PageFaultFrom::kActivate},
    {"window procedure, posted message in the host's loop", PageWindowKind::kOwnClass, PageFaultFrom::kHostLoop},
    {"window procedure, WM_DESTROY in Deactivate", PageWindowKind::kOwnClass, PageFaultFrom::kDeactivate},
    {"window procedure, WM_DESTROY as the host destroys its window", PageWindowKind::kOwnClass,
     PageFaultFrom::kHostDestroysItsWindow},
    {"dialog procedure, posted message in the host's loop", PageWindowKind::kDialog, PageFaultFrom::kHostLoop},
    {"dialog procedure, WM_DESTROY in Deactivate", PageWindowKind::kDialog, PageFaultFrom::kDeactivate},
    {"dialog procedure, WM_DESTROY as the host destroys its window", PageWindowKind::kDialog,
     PageFaultFrom::kHostDestroysItsWindow},
};

TEST(ModuleFault, APageWindowsFaultFaultsItsModuleWhereverTheMessageComesFrom)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    ASSERT_FALSE(AllZero(before));
    for (const PageFaultCase& c : kPageCases) {
        SCOPED_TRACE(c.name);
        modules.ClearRecords();
        modules.look.window = c.window;
        // The message is picked so that the fault can come from the wanted place only. Inside
        // Activate a dialog gets WM_INITDIALOG and a window class WM_CREATE, the host's loop
        // delivers WM_APP + 1, and the two closing cases fault on WM_DESTROY.
        modules.look.faultMessage = c.from == PageFaultFrom::kActivate   ? (c.window == PageWindowKind::kDialog ? WM_INITDIALOG : WM_CREATE)
                                    : c.from == PageFaultFrom::kHostLoop ? WM_APP + 1
                                                                         : WM_DESTROY;
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule faulty(modules.Make(kEditorStateInstrumentText));
        const HWND editor = faulty.OpenEditor(hostWindow.Get());
        if (c.from == PageFaultFrom::kActivate) {
            EXPECT_EQ(editor, nullptr);
            EXPECT_EQ(GetWindow(hostWindow.Get(), GW_CHILD), nullptr) << "the editor window stays after its page faulted";
        } else {
            // In the other cases opening has to succeed, because their faulting message is still
            // to come. Without an editor and a live page there would be nothing to send it to.
            ASSERT_NE(editor, nullptr);
            ASSERT_TRUE(IsWindow(modules.pages.pageWindow));
        }
        const HWND page = modules.pages.pageWindow;

        switch (c.from) {
        case PageFaultFrom::kActivate:
            faulty.Slot(kCloseEditor, {0});
            break;
        case PageFaultFrom::kHostLoop:
            PostMessageW(page, WM_APP + 1, 0, 0);
            PumpHostLoop();
            // The fault alone must have taken the editor down, before the host asks for it to be
            // closed. The close that follows shows that the host's usual call still works on a
            // module without an editor.
            EXPECT_FALSE(IsWindow(editor)) << "the faulted page's editor stays";
            faulty.Slot(kCloseEditor, {0});
            break;
        case PageFaultFrom::kDeactivate:
            faulty.Slot(kCloseEditor, {0});
            break;
        case PageFaultFrom::kHostDestroysItsWindow:
            // Release gives up the ownership, so the wrapper does not destroy the handle a second
            // time. Destroying the parent destroys its child windows too, which sends the page its
            // WM_DESTROY from the host's own call.
            DestroyWindow(hostWindow.Release());
            faulty.Slot(kCloseEditor, {0});
            break;
        }
        // Whatever the closing left in the queue is dispatched here, before the fault is read and
        // the module ends.
        PumpHostLoop();
        const std::string text = FaultyModules::Host().FaultOf(faulty.Get());
        EXPECT_EQ(text.find("access violation writing 0x00000010 in ") , 0u) << text;
        const char* const call = c.window == PageWindowKind::kDialog ? " during a dialog message (" : " during a window message (";
        EXPECT_NE(text.find(call), std::string::npos) << text;
        const long deactivations = std::count(modules.pages.calls.begin(), modules.pages.calls.end(), "page.Deactivate");
        // Only in the Deactivate case was the page already inside that call when WM_DESTROY
        // faulted, so one call is on record. In the other cases the fault came first and the page
        // must not be called again.
        EXPECT_EQ(deactivations, c.from == PageFaultFrom::kDeactivate ? 1 : 0) << "a faulted page is given back unasked";
        EXPECT_FALSE(AsBool(faulty.Slot(kHasEditorPage, {0})));
        faulty.End();
        EXPECT_EQ(modules.pages.pagesAlive, 0);
        EXPECT_EQ(modules.stateRecord.instancesAlive, 0);
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultyModules::Host().FaultOf(healthy.Get()), "");
    }
}

// A window of the instrument's code that is not its page: a hidden
// top-level one (ANSI, as old plug-ins make them), writing to 0x10 on kFaultNow.
constexpr UINT kFaultNow = WM_APP + 2;

// The fault comes before the default handling, so the faulting message never reaches
// DefWindowProcA. A kPagePing, which the healthy run posts, simply goes through.
LRESULT CALLBACK PlugInToolWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kFaultNow) CommitFault(TestFault::kAccessViolation);
    return DefWindowProcA(window, message, wParam, lParam);
}

OwnedWindow PlugInToolWindow()
{
    // The static initializer registers the class once for the whole process, however many windows
    // the cases make. The atom is not needed afterwards, as the window is created by class name.
    static const ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &PlugInToolWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QuillTestToolWindow";
        return RegisterClassA(&windowClass);
    }();
    static_cast<void>(registered);
    // Created without WS_VISIBLE and without a parent, so it is hidden, top-level and no child of
    // the editor. Looking through the editor's children would not find it.
    return OwnedWindow(CreateWindowExA(0, "QuillTestToolWindow", "tool", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr));
}

// Made by the plug-in's code (in its constructor) as a hidden top-level window.
HWND g_toolWindow = nullptr;
// Release hands the window out without an owner, as a plug-in would leave it. Whether it still
// exists after the module's end is what the test checks, and it destroys a surviving one itself.
void MakeToolWindowInConstructor() { g_toolWindow = PlugInToolWindow().Release(); }

// Subclasses of the plug-in's code, set with either API: each writes to 0x10
// on kFaultNow and passes everything else on.
WNDPROC g_belowSubclass = nullptr;
// The procedure below is kept in one global, so only one window at a time can be subclassed this
// way. It is called through CallWindowProcA because the stored value may be a conversion handle
// and not a plain function address.
LRESULT CALLBACK PlugInSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kFaultNow) CommitFault(TestFault::kAccessViolation);
    return CallWindowProcA(g_belowSubclass, window, message, wParam, lParam);
}
// DefSubclassProc finds the next procedure from the window's own subclass list, so no global is
// needed here, unlike in the procedure above.
LRESULT CALLBACK PlugInComctlSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == kFaultNow) CommitFault(TestFault::kAccessViolation);
    return DefSubclassProc(window, message, wParam, lParam);
}
void SubclassWithWindowLong(HWND window)
{
    g_belowSubclass = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PlugInSubclassProc)));
}
// The procedure together with the id 1 identifies this subclass on the window.
void SubclassWithComctl(HWND window) { SetWindowSubclass(window, &PlugInComctlSubclassProc, 1, 0); }

// Where the plug-in's code sits on a window of its own making.
enum class PlugInWindow { kMadeInConstructor, kSubclassedWithWindowLong, kSubclassedWithComctl };

struct PlugInWindowCase {
    const char* name;
    PlugInWindow window;
};

const PlugInWindowCase kPlugInWindowCases[] = {
    {"a hidden top-level window made in the constructor", PlugInWindow::kMadeInConstructor},
    {"the page's control subclassed with SetWindowLongPtr", PlugInWindow::kSubclassedWithWindowLong},
    {"the page's control subclassed with SetWindowSubclass", PlugInWindow::kSubclassedWithComctl},
};

// Every placement runs twice: once with a message that faults, after which the editor must be gone
// and the text set, and once with a harmless one, which must leave no fault. The second run shows
// that the guard does not disturb a window that behaves.
TEST(ModuleFault, EveryWindowOfThePlugInsCodeIsGuardedFromTheModulesCreationToItsEnd)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    ASSERT_FALSE(AllZero(before));
    for (const PlugInWindowCase& c : kPlugInWindowCases) {
        for (const bool faults : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (faults ? ", faulting in the host's loop" : ", healthy"));
            modules.ClearRecords();
            modules.look.window = PageWindowKind::kStatic;
            // Only the subclass cases act when the page is activated. The tool window is made in
            // the instrument's constructor instead, which is before any editor or page exists.
            modules.look.onActivate = c.window == PlugInWindow::kSubclassedWithWindowLong ? &SubclassWithWindowLong
                                      : c.window == PlugInWindow::kSubclassedWithComctl   ? &SubclassWithComctl
                                                                                          : nullptr;
            modules.stateScript.onConstruct =
                c.window == PlugInWindow::kMadeInConstructor ? &MakeToolWindowInConstructor : nullptr;
            // Cleared so that a handle left from an earlier case cannot be taken for the window of
            // this one.
            g_toolWindow = nullptr;
            OwnedWindow hostWindow = TopLevelTestWindow("host");
            HostedModule module(modules.Make(kEditorStateInstrumentText));
            ASSERT_NE(module.OpenEditor(hostWindow.Get()), nullptr);
            // The subclasses sit on the page's window, so the message goes there. For the
            // constructor case it goes to the tool window, which has nothing to do with the
            // editor.
            const HWND target = c.window == PlugInWindow::kMadeInConstructor ? g_toolWindow : modules.pages.pageWindow;
            ASSERT_TRUE(IsWindow(target));
            // Posted, so the host's own loop dispatches it: unguarded, the process ends.
            PostMessageA(target, faults ? kFaultNow : kPagePing, 0, 0);
            PumpHostLoop();
            const std::string text = FaultyModules::Host().FaultOf(module.Get());
            if (faults) {
                EXPECT_EQ(text.find("access violation writing 0x00000010 in ModuleFaultTest.exe+0x"), 0u) << text;
                EXPECT_NE(text.find(" during a window message (C0000005)"), std::string::npos) << text;
                EXPECT_EQ(GetWindow(hostWindow.Get(), GW_CHILD), nullptr) << "the faulted module's editor stays";
            } else {
                EXPECT_EQ(text, "");
            }
            module.Slot(kCloseEditor, {0});
            // Ended explicitly, because the checks below look at what is left of the window once
            // the module is gone.
            module.End();
            if (c.window == PlugInWindow::kMadeInConstructor) {
                // A faulted plug-in's dead window goes with it; a healthy one's
                // keeps its own procedure, with nothing of the adapter's left.
                EXPECT_EQ(IsWindow(target) != FALSE, !faults);
                if (!faults) {
                    // Window, class and query are all ANSI, so the value returned is the
                    // procedure's address itself and can be compared directly. Any wrapper still
                    // in place would show as another address.
                    EXPECT_EQ(GetWindowLongPtrA(target, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&PlugInToolWindowProc));
                    DestroyWindow(target);
                }
            }
            EXPECT_EQ(modules.pages.pagesAlive, 0);
            EXPECT_EQ(healthy.Render(), before);
            EXPECT_EQ(FaultyModules::Host().FaultOf(healthy.Get()), "");
        }
    }
    modules.look.onActivate = nullptr;
    modules.stateScript.onConstruct = nullptr;
}

// Two modules of one plug-in with their editors open on one thread: each
// window is the module's whose code made it, and the end of one leaves the
// other's guarded.
TEST(ModuleFault, TwoModulesOfOnePlugInKeepTheirWindowsApart)
{
    // Both modules come from the same class and their pages share a window procedure, so the
    // code's address alone cannot tell whose window it is. The test faults the second module's
    // page and checks that the first is neither blamed nor closed.
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    for (const bool firstEndsBefore : {false, true}) {
        SCOPED_TRACE(firstEndsBefore ? "the first module ended before the second's page faults" : "both open");
        modules.ClearRecords();
        modules.look.window = PageWindowKind::kOwnClass;
        modules.look.faultMessage = kFaultNow;
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule first(modules.Make(kEditorStateInstrumentText));
        HostedModule second(modules.Make(kEditorStateInstrumentText));
        ASSERT_NE(first.Get(), nullptr);
        ASSERT_NE(second.Get(), nullptr);
        ASSERT_NE(first.OpenEditor(hostWindow.Get()), nullptr);
        // The record holds only the page made last, so the first page's window has to be read
        // before the second editor opens.
        const HWND firstPage = modules.pages.pageWindow;
        ASSERT_NE(second.OpenEditor(hostWindow.Get()), nullptr);
        const HWND secondPage = modules.pages.pageWindow;
        ASSERT_NE(firstPage, secondPage);
        if (firstEndsBefore) {
            // In this run the first module is gone completely before the fault, which shows that
            // its end did not take the guard off the second one's page.
            first.Slot(kCloseEditor, {0});
            first.End();
        }
        PostMessageW(secondPage, kFaultNow, 0, 0);
        PumpHostLoop();
        EXPECT_NE(FaultyModules::Host().FaultOf(second.Get()).find(" during a window message"), std::string::npos);
        if (!firstEndsBefore) {
            EXPECT_EQ(FaultyModules::Host().FaultOf(first.Get()), "") << "the innocent module is faulted";
            EXPECT_TRUE(IsWindow(firstPage));
            PostMessageW(firstPage, kPagePing, 0, 0);
            PumpHostLoop();
            // Exactly one ping, from the first page: its window still gets messages after the
            // other module has faulted.
            EXPECT_EQ(std::count(modules.pages.calls.begin(), modules.pages.calls.end(), "page.Ping"), 1);
            EXPECT_TRUE(AsBool(first.Slot(kHasEditorPage, {0})));
            first.Slot(kCloseEditor, {0});
        }
        second.Slot(kCloseEditor, {0});
        // In the run where the first module has already ended, this does nothing.
        first.End();
        second.End();
        EXPECT_EQ(modules.pages.pagesAlive, 0);
        EXPECT_EQ(healthy.Render(), before);
    }
    modules.look.faultMessage = 0;
}

// The host's own frame window, with a procedure of the host's that counts kHostPing.
constexpr UINT kHostPing = WM_APP + 5;
// At this one the host's procedure has a bug of the host's own.
constexpr UINT kHostBug = WM_APP + 6;
int g_hostPings = 0;
// A ping counted here has passed everything laid over this procedure, so the count tells whether
// the host still gets its messages. The bug message raises the host's own fault below any
// subclass.
LRESULT CALLBACK HostFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kHostPing) ++g_hostPings;
    if (message == kHostBug) HostExceptionFrame::HostFault();
    return DefWindowProcA(window, message, wParam, lParam);
}

OwnedWindow HostFrame()
{
    // Registered once per process, since the test makes a new frame for each of its four runs.
    static const ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &HostFrameProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QuillTestHostFrame";
        return RegisterClassA(&windowClass);
    }();
    static_cast<void>(registered);
    return OwnedWindow(CreateWindowExA(0, "QuillTestHostFrame", "host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                       nullptr, GetModuleHandleA(nullptr), nullptr));
}

// The callback is given the page's window. Its root ancestor is the host's frame, so the subclass
// lands on a window that the plug-in did not make.
void SubclassHostFrameWithWindowLong(HWND page) { SubclassWithWindowLong(GetAncestor(page, GA_ROOT)); }
void SubclassHostFrameWithComctl(HWND page) { SubclassWithComctl(GetAncestor(page, GA_ROOT)); }

// Runs both subclassing methods, each with and without a fault. The host's window must survive in
// every run with its own procedure on top again, at once after a fault and otherwise by the
// module's end.
TEST(ModuleFault, APlugInsSubclassOnTheHostsWindowIsGuardedAndTakenOutAtItsFaultOrEnd)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    for (const bool comctl : {false, true}) {
        for (const bool faults : {true, false}) {
            SCOPED_TRACE(std::string(comctl ? "SetWindowSubclass" : "SetWindowLongPtr") + (faults ? ", faulting" : ", healthy"));
            modules.ClearRecords();
            modules.look.window = PageWindowKind::kStatic;
            modules.look.onActivate = comctl ? &SubclassHostFrameWithComctl : &SubclassHostFrameWithWindowLong;
            g_hostPings = 0;
            OwnedWindow frame = HostFrame();
            HostedModule module(modules.Make(kEditorStateInstrumentText));
            ASSERT_NE(module.OpenEditor(frame.Get()), nullptr);
            // Through the plug-in's subclass, the host's procedure still gets its messages.
            SendMessageA(frame.Get(), kHostPing, 0, 0);
            // Sent while the subclass is in place, so the ping has to pass through the plug-in's
            // procedure and the guard around it.
            EXPECT_EQ(g_hostPings, 1);
            {
                // Below the plug-in's subclass, the host's own fault is the host's.
                HostExceptionFrame hostHandler;
                PostMessageA(frame.Get(), kHostBug, 0, 0);
                PumpHostLoop();
                // The plug-in's procedure is on the call stack when the host's code faults, so its
                // presence there alone must not decide the blame.
                EXPECT_EQ(hostHandler.Seen(), 1) << "the host's fault never reached the host's handler";
                EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "the host's fault was blamed on the plug-in";
            }
            if (faults) {
                PostMessageA(frame.Get(), kFaultNow, 0, 0);
                PumpHostLoop();
                EXPECT_NE(FaultyModules::Host().FaultOf(module.Get()).find(" during a window message"), std::string::npos);
                // Out of the chain at once, the host's own procedure on top.
                EXPECT_EQ(GetWindowLongPtrA(frame.Get(), GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&HostFrameProc));
                SendMessageA(frame.Get(), kHostPing, 0, 0);
                // The second ping reaches the host's procedure directly, with the module faulted
                // but not yet ended.
                EXPECT_EQ(g_hostPings, 2);
            }
            module.Slot(kCloseEditor, {0});
            module.End();
            ASSERT_TRUE(IsWindow(frame.Get())) << "the adapter destroyed the host's window";
            // Checked in the healthy runs too. SetWindowSubclass puts a procedure of comctl32 on
            // the window, so the comparison catches a leftover of either method.
            EXPECT_EQ(GetWindowLongPtrA(frame.Get(), GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&HostFrameProc));
            PostMessageA(frame.Get(), kHostPing, 0, 0);
            PumpHostLoop();
            // A healthy run counts two pings, one through the subclass and one after the module's
            // end. A faulting run has one more in between, right after the fault.
            EXPECT_EQ(g_hostPings, faults ? 3 : 2);
            EXPECT_EQ(healthy.Render(), before);
            EXPECT_EQ(FaultyModules::Host().FaultOf(healthy.Get()), "");
        }
    }
    modules.look.onActivate = nullptr;
}

// A page whose procedure posts a quit as its window goes: withdrawn, so the
// host's loop never sees it; the host's own quit still arrives.
void QuitOnDestroy(HWND page)
{
    // A local class can hold a static member function, which gives the window procedure an address
    // while keeping it inside this function. It shares g_belowSubclass with the other subclass, so
    // the two cannot be in use together.
    struct Quitting {
        static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
        {
            if (message == WM_DESTROY) PostQuitMessage(3);
            return CallWindowProcA(g_belowSubclass, window, message, wParam, lParam);
        }
    };
    g_belowSubclass = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Quitting::Proc)));
}

TEST(ModuleFault, AQuitThePagePostsNeverReachesTheHostsLoop)
{
    FaultyModules modules;
    modules.look.window = PageWindowKind::kStatic;
    modules.look.onActivate = &QuitOnDestroy;
    for (const bool hostQuitsToo : {false, true}) {
        SCOPED_TRACE(hostQuitsToo ? "the host posts its own quit first" : "the page's quit alone");
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule module(modules.Make(kEditorStateInstrumentText));
        ASSERT_NE(module.OpenEditor(hostWindow.Get()), nullptr);
        // The two exit codes tell the quits apart: 5 is the host's and 3 the page's. It is posted
        // before the editor closes, so withdrawing the page's quit must not lose the one already
        // pending.
        if (hostQuitsToo) PostQuitMessage(5);
        module.Slot(kCloseEditor, {0});
        MSG message = {};
        // Asks for WM_QUIT alone and removes it, so the second round begins with no quit left over
        // from the first.
        EXPECT_EQ(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE, hostQuitsToo);
        if (hostQuitsToo) {
            EXPECT_EQ(message.wParam, 5u);
        }
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "");
    }
    modules.look.onActivate = nullptr;
}

// Guarded, a page of the plug-in's own code still gets its messages, and
// closes and ends as before.
TEST(ModuleFault, AHealthyPageOfItsOwnCodeGetsItsMessagesAsBefore)
{
    FaultyModules modules;
    for (const PageWindowKind window : {PageWindowKind::kOwnClass, PageWindowKind::kDialog}) {
        SCOPED_TRACE(window == PageWindowKind::kDialog ? "dialog" : "window class");
        modules.ClearRecords();
        modules.look.window = window;
        modules.look.faultMessage = 0;
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule module(modules.Make(kEditorStateInstrumentText));
        const HWND editor = module.OpenEditor(hostWindow.Get());
        ASSERT_NE(editor, nullptr);
        const HWND page = modules.pages.pageWindow;
        RECT area = {};
        GetClientRect(page, &area);
        // The page has to fill the size the script gave it, which shows that guarding the window
        // did not change its layout.
        EXPECT_EQ(area.right, modules.look.width);
        EXPECT_EQ(area.bottom, modules.look.height);
        PostMessageW(page, kPagePing, 0, 0);
        PumpHostLoop();
        // One ping goes through the host's loop and one straight to the procedure, so both ways of
        // delivery count towards the two expected below.
        SendMessageW(page, kPagePing, 0, 0);
        EXPECT_EQ(std::count(modules.pages.calls.begin(), modules.pages.calls.end(), "page.Ping"), 2);
        module.Slot(kCloseEditor, {0});
        EXPECT_FALSE(IsWindow(page));
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "");
        module.End();
        EXPECT_EQ(modules.pages.pagesAlive, 0);
    }
}

TEST(ModuleFault, APlugInThatHandlesItsOwnExceptionIsUnaffected)
{
    FaultyModules modules;
    // Made before the fault is put into the script, so its audio is what the instrument plays
    // without any exception.
    HostedModule plain(modules.Make(kScriptableInstrumentText));
    modules.script.fault = TestFault::kHandledInside;
    for (const FaultSite site : {FaultSite::kReceive, FaultSite::kDirectRender}) {
        modules.script.faultIn = site;
        modules.script.directRender = site == FaultSite::kDirectRender;
        HostedModule own(modules.Make(kScriptableInstrumentText));
        // The count has to rise during the render. Without that check the test would also pass if
        // the exception had never been raised.
        const LONG handled = HandledInsideCount();
        const std::vector<double> audio = own.Render();
        EXPECT_GT(HandledInsideCount(), handled);
        EXPECT_EQ(FaultyModules::Host().FaultOf(own.Get()), "");
        EXPECT_EQ(audio, plain.Render());
        own.Notes();
        // The note on and the note off both arrived, so the module is still served after handling
        // its own exception. The list is emptied for the second site.
        EXPECT_EQ(modules.record.events.size(), 2u);
        modules.record.events.clear();
    }
}

// Save is the provoking call because it can be made from any thread while the editor stays open.
// In one run it faults on the thread that owns the editor window, in the other on a thread that
// does not.
TEST(ModuleFault, AFaultClosesTheOpenEditorOnItsThreadOrByMessageFromAnother)
{
    FaultyModules modules;
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    // Save faults, and nothing before it does: the editor opens first.
    modules.stateScript.saveFault = TestFault::kAccessViolation;
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "fault on another thread" : "fault on the editor's thread");
        modules.ClearRecords();
        HostedModule module(modules.Make(kEditorStateInstrumentText));
        const HWND editor = module.OpenEditor(hostWindow.Get());
        ASSERT_NE(editor, nullptr);
        if (otherThread) {
            std::thread saver([&] { module.Save(); });
            saver.join();
            // A window can be destroyed only by the thread that created it. The fault on the other
            // thread can do no more than post a request, which takes effect when this thread
            // dispatches its messages.
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        } else {
            module.Save();
        }
        EXPECT_FALSE(FaultyModules::Host().FaultOf(module.Get()).empty());
        EXPECT_FALSE(IsWindow(editor));
        EXPECT_EQ(GetWindow(hostWindow.Get(), GW_CHILD), nullptr);
        // The host closes the editor as usual: the page is given back unasked,
        // or, after a fault on another thread, left with the rest of the plug-in.
        const int pagesBefore = modules.pages.pagesAlive;
        const int instancesBefore = modules.stateRecord.instancesAlive;
        module.Slot(kCloseEditor, {0});
        EXPECT_EQ(std::count(modules.pages.calls.begin(), modules.pages.calls.end(), "page.Deactivate"), 0);
        module.End();
        // After a fault on the same thread both counts drop by one. After one on another thread
        // they stay, and as the counts are taken anew in each round, what is left behind does not
        // disturb the comparison.
        EXPECT_EQ(modules.pages.pagesAlive, otherThread ? pagesBefore : pagesBefore - 1);
        EXPECT_EQ(modules.stateRecord.instancesAlive, otherThread ? instancesBefore : instancesBefore - 1);
    }
}

TEST(ModuleFault, AfterAFaultOnAnotherThreadThePlugInIsLeftToItsLocks)
{
    FaultyModules modules;
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "fault on the audio thread, end on this one" : "fault and end on this thread");
        modules.script = InstrumentScript();
        modules.script.fault = TestFault::kAccessViolation;
        // The plug-in faults while it owns its lock, so the lock is still held by the rendering
        // thread when the call ends.
        modules.script.faultIn = FaultSite::kHoldingLock;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        const int alive = modules.record.instancesAlive;
        if (otherThread) {
            std::thread audio([&] { module.Render(); });
            // The thread is over before the module ends, so nobody is left who could ever release
            // the lock.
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
        // The adapter's own module is freed in both runs; only the plug-in's instance differs. It
        // is released when the fault was on this thread and left alive otherwise.
        EXPECT_EQ(modules.record.instancesAlive, otherThread ? alive : alive - 1);
    }
}

TEST(ModuleFault, TheFaultExportAnswersNoModuleAHealthyOneAndAnyBuffer)
{
    FaultyModules modules;
    TestHost& host = FaultyModules::Host();
    char text[64];
    // The fill shows that the terminator is really written: an untouched buffer would begin with
    // an x, not with an empty text.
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
    // The capacities cover no room, room for the terminator only, short cuts, a text short by one
    // character, and one that just fits. With 17, for example, 16 characters and the terminator
    // are expected.
    for (const int32_t capacity : {0, 1, 2, 17, static_cast<int32_t>(whole.size()), static_cast<int32_t>(whole.size()) + 1}) {
        SCOPED_TRACE(capacity);
        char buffer[512];
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(host.ModuleFault(faulty.Get(), buffer, capacity), 1);
        if (capacity > 0) {
            EXPECT_EQ(std::string(buffer), whole.substr(0, static_cast<size_t>(capacity) - 1));
        }
        // The byte just behind the allowed room must still be the fill. With capacity 0 that is
        // the first byte, so nothing at all may be written. The buffer has to be larger than the
        // whole text and its terminator for this to work.
        EXPECT_EQ(buffer[capacity], 'x') << "written past the buffer";
    }
    // Neither a missing buffer nor a negative capacity changes the answer: the result still says
    // that the module has faulted.
    EXPECT_EQ(host.ModuleFault(faulty.Get(), nullptr, 100), 1);
    EXPECT_EQ(host.ModuleFault(faulty.Get(), text, -5), 1);
}

TEST(ModuleFault, AFaultInAReleaseAbandonsTheRestAndStillFreesTheModule)
{
    FaultyModules modules;
    modules.script.directRender = true;
    modules.script.fault = TestFault::kAccessViolation;
    modules.script.faultIn = FaultSite::kRelease;
    HostedModule module(modules.Make(kScriptableInstrumentText));
    // The module plays normally up to its end, so the fault in the release is the first one it
    // has.
    const std::vector<double> audio = module.Render();
    EXPECT_FALSE(AllZero(audio));
    // Drops the calls made by creation and rendering, so the record shows what End alone asked of
    // the plug-in.
    modules.ClearRecords();
    const void* const memory = module.Get();
    module.End();
    EXPECT_FALSE(HeapBlockLive(memory)) << "the module's memory was not given back";
    // The direct-render face is the first the module gives back; nothing after it is asked.
    EXPECT_EQ(modules.record.CallsStartingWith("Release"), std::vector<std::string>{});
    EXPECT_EQ(modules.record.instancesAlive, 1);  // abandoned, as the price of the fault
}

TEST(ModuleFault, TwoHundredFaultedModulesGrowNeitherHandlesNorMemory)
{
    FaultyModules modules;
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    // One whole life of a faulted module: made, faulted, asked for its text, rendered once more
    // and ended as the lambda returns. Nothing it creates is meant to outlive the call except what
    // the plug-in itself leaves behind.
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
    // With 13 cases, 200 modules are 15 full rounds and five more, so the constructor and
    // held-buffer cases come up 16 times each. That makes 184 graphs, and the limits below grow
    // with these counts if the table changes.
    for (int i = 0; i < kModules; ++i) {
        const FaultCase& c = kCases[static_cast<size_t>(i) % std::size(kCases)];
        (c.site == Site::kConstructor ? halfMade : graphs) += 1;
        heldBuffers += c.site == Site::kHoldingBuffer ? 1 : 0;
        round(c);
    }
    const ProcessUse after = ProcessUse::Now();
    // Measured after the second reading, so the growth it causes itself is not counted against the
    // modules. It gives what as many graph managers cost without any adapter, which is then
    // subtracted.
    const ProcessUse platform = ProcessUse::BareFilterGraphGrowth(graphs);

    const long handles = after.handles - before.handles - platform.handles;
    const long long kilobytes = (after.privateBytes - before.privateBytes - platform.privateBytes) / 1024;
    // A buffer the plug-in kept keeps the allocator it came from, with the
    // allocator's event and all its buffers: the plug-in's leak, not ours.
    const long long heldKilobytes = heldBuffers * ScriptOutputPin::kBuffers * ScriptOutputPin::kBufferBytes / 1024;
    // With 16 held buffers the limit is 20 handles: one event for each kept allocator and four to
    // spare for the platform's own fluctuation. One leaked handle per module would give about 200.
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


// Indexed by the precision field, bits 8 and 9 of the x87 control word. A control word of 0x027F
// gives index 2, "53-bit", and 0x037F gives index 3, "64-bit".
const char* const kPrecisionNames[] = {"24-bit", "reserved", "53-bit", "64-bit"};

// Every change is tried in method 15, in Receive and in the constructor. Each time the host's
// modes must be back after the call, the audio must go on, and the module's record must hold one
// line that names the call and the change.
TEST(ModuleFault, FloatingPointModesAPlugInLeavesAreBackAfterEveryCallAndRecorded)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const Modes host = HostModes();
    const std::string hostPrecision = kPrecisionNames[(host.x87 >> 8) & 3];
    // The values are derived from the host's own modes, so that only the named bits differ. A
    // cleared mask bit unmasks an exception: 0x0005 clears invalid and zero-divide in the x87
    // word, and 0x0280 clears the same two in MXCSR, whose masks lie seven bits higher.
    const struct {
        const char* name;
        uint16_t x87;    // 0: left alone
        uint32_t mxcsr;  // 0: left alone
        // Null in the precision line only, because its text also names the host's precision, which
        // is known at run time.
        const char* words;
    } changes[] = {
        {"x87 exceptions unmasked", static_cast<uint16_t>(host.x87 & ~0x0005), 0,
         "x87 exceptions unmasked (invalid, zero-divide)"},
        {"SSE exceptions unmasked", 0, host.mxcsr & ~0x0280u, "MXCSR exceptions unmasked (invalid, zero-divide)"},
        {"SSE denormal exception unmasked", 0, host.mxcsr & ~0x0100u, "MXCSR exceptions unmasked (denormal)"},
        {"flush-to-zero and denormals-are-zero", 0, host.mxcsr | 0x8040u, "MXCSR flush-to-zero and denormals-are-zero set"},
        {"x87 rounding toward zero", static_cast<uint16_t>(host.x87 | 0x0C00), 0, "x87 rounding toward zero (was nearest)"},
        {"SSE rounding down", 0, (host.mxcsr & ~0x6000u) | 0x2000u, "MXCSR rounding down (was nearest)"},
        {"x87 24-bit precision", static_cast<uint16_t>(host.x87 & ~0x0300), 0, nullptr},
    };
    const struct {
        FaultSite site;
        const char* call;
    } sites[] = {{FaultSite::kDirectRender, "method 15"}, {FaultSite::kReceive, "Receive"}, {FaultSite::kConstructor, "CoCreateInstance"}};
    for (const auto& site : sites) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(change.name) + " in " + site.call);
            modules.script = InstrumentScript();
            modules.script.directRender = site.site == FaultSite::kDirectRender;
            modules.script.modesIn = site.site;
            modules.script.leftX87Control = change.x87;
            modules.script.leftMxcsr = change.mxcsr;
            HostedModule module(modules.Make(kScriptableInstrumentText));
            ASSERT_NE(module.Get(), nullptr);
            // Creation is where the constructor case leaves its modes, so the check comes before
            // any block is rendered.
            EXPECT_EQ(HostModes(), host) << "after the module was made";
            const std::vector<double> audio = module.Render();
            EXPECT_EQ(HostModes(), host) << "after a block";
            EXPECT_FALSE(AllZero(audio));
            EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "a mode change is no fault";

            const std::string words = change.words != nullptr ? change.words : "x87 precision 24-bit (was " + hostPrecision + ")";
            const std::string text = FaultyModules::Host().FloatingPointChangesOf(module.Get());
            // With no buffer the export still answers 1, so a caller can ask whether there is
            // anything to report before it makes room for the text.
            EXPECT_EQ(FaultyModules::Host().ModuleFloatingPointChanges(module.Get(), nullptr, 0), 1) << text;
            EXPECT_EQ(text.find(std::string("during ") + site.call + ": " + words), 0u) << text;
            // A second line would mean that the same change was recorded twice, or that restoring
            // the modes was taken for a change of its own.
            EXPECT_EQ(text.find('\n'), std::string::npos) << "one change, one line: " << text;
            EXPECT_EQ(healthy.Render(), before);
        }
    }
    EXPECT_EQ(FaultyModules::Host().FloatingPointChangesOf(healthy.Get()), "");
}

TEST(ModuleFault, FloatingPointModesAreBackAfterAFaultAndTheChangesExportAnswersAnyBuffer)
{
    FaultyModules modules;
    TestHost& host = FaultyModules::Host();
    const Modes modes = HostModes();
    modules.script.directRender = true;
    modules.script.modesIn = FaultSite::kDirectRender;
    // Clearing bit 2 unmasks zero-divide, and setting bit 15 of MXCSR below turns flush-to-zero
    // on. The same call then faults, so the modes have to be restored on the way out of a fault
    // and not just after a normal return.
    modules.script.leftX87Control = static_cast<uint16_t>(modes.x87 & ~0x0004);
    modules.script.leftMxcsr = modes.mxcsr | 0x8000u;
    modules.script.fault = TestFault::kAccessViolation;
    modules.script.faultIn = FaultSite::kDirectRender;
    HostedModule module(modules.Make(kScriptableInstrumentText));
    EXPECT_TRUE(AllZero(module.Render()));
    EXPECT_EQ(HostModes(), modes);
    EXPECT_FALSE(host.FaultOf(module.Get()).empty());
    const std::string whole = host.FloatingPointChangesOf(module.Get());
    // Two changes of one call share a line, separated by a semicolon, with the x87 part first.
    EXPECT_EQ(whole.find("during method 15: x87 exceptions unmasked (zero-divide); MXCSR flush-to-zero set"), 0u) << whole;

    char text[512];
    for (const int32_t capacity : {0, 1, 2, 17, static_cast<int32_t>(whole.size()), static_cast<int32_t>(whole.size()) + 1}) {
        SCOPED_TRACE(capacity);
        std::fill(std::begin(text), std::end(text), 'x');
        EXPECT_EQ(host.ModuleFloatingPointChanges(module.Get(), text, capacity), 1);
        if (capacity > 0) {
            EXPECT_EQ(std::string(text), whole.substr(0, static_cast<size_t>(capacity) - 1));
        }
        EXPECT_EQ(text[capacity], 'x') << "written past the buffer";
    }
    EXPECT_EQ(host.ModuleFloatingPointChanges(module.Get(), text, -5), 1);
    std::fill(std::begin(text), std::end(text), 'x');
    EXPECT_EQ(host.ModuleFloatingPointChanges(nullptr, text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(host.ModuleFloatingPointChanges(nullptr, nullptr, 0), 0);
}

// In the 32-bit calling convention EBX, ESI, EDI and EBP belong to the caller, which goes on using
// them after the call. A callee that changes one would make the host work with wrong values, so
// the register is put back and the module given up.
TEST(ModuleFault, AReturnThatLeavesARegisterOrTheChainWrongIsRepairedAndFaultsTheModule)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const struct {
        ReturnDamage damage;
        bool pinQuery;  // the graph path's query of the input pin, every block
        const char* text;
    } cases[] = {
        {ReturnDamage::kEbp, false, "returned with EBP changed during method 15 (repaired)"},
        {ReturnDamage::kChain, false, "returned with the exception chain changed during method 15 (repaired)"},
        {ReturnDamage::kEbx, false, "returned with EBX changed during method 15 (repaired)"},
        {ReturnDamage::kEsi, false, "returned with ESI changed during method 15 (repaired)"},
        {ReturnDamage::kEdi, false, "returned with EDI changed during method 15 (repaired)"},
        {ReturnDamage::kNone, true, "returned with EBX changed during QueryInterface (repaired)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HostExceptionFrame hostHandler;
        modules.script = InstrumentScript();
        // The input pin is queried only when audio runs through the graph, so that case turns
        // direct rendering off.
        modules.script.directRender = !c.pinQuery;
        modules.script.returnDamage = c.damage;
        modules.script.pinQueryLeavesEbx = c.pinQuery;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        // A global switch and not part of the script, so it is on for this one render only. Left
        // on, it would damage the queries of the healthy module and of the later cases.
        quillTestPinQueryDamages = c.pinQuery ? 1 : 0;
        // Render checks the stack and that the chain is the host's again.
        EXPECT_TRUE(AllZero(module.Render()));
        quillTestPinQueryDamages = 0;
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), c.text);
        // The host's own handler is still the one its next bug reaches.
        HostExceptionFrame::HostFault();
        // Shows more than an equal chain head does: a real fault is raised and has to travel along
        // the repaired chain to the host's handler.
        EXPECT_EQ(hostHandler.Seen(), 1);
        EXPECT_EQ(healthy.Render(), before);
    }
}

// MMX code that returns without EMMS leaves every x87 register in use: the
// host's next x87 arithmetic that needs the stack would give NaN.
TEST(ModuleFault, AnX87StackLeftInUseIsEmptiedAndNamedAmongTheChanges)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    // Rendered before any case, so the later comparison also tells whether a stack left in use by
    // one module changes another's arithmetic.
    const std::vector<double> before = healthy.Render();
    const Modes modes = HostModes();
    const struct {
        FaultSite site;
        const char* call;
    } sites[] = {{FaultSite::kDirectRender, "method 15"}, {FaultSite::kReceive, "Receive"}};
    for (const auto& site : sites) {
        SCOPED_TRACE(site.call);
        HostExceptionFrame hostHandler;
        modules.script = InstrumentScript();
        modules.script.directRender = site.site == FaultSite::kDirectRender;
        modules.script.x87LeftIn = site.site;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        ASSERT_NE(module.Get(), nullptr);
        module.Render();
        EXPECT_TRUE(X87StackTopEmpty()) << "the host's x87 stack is left in use";
        // Eight values on the stack at once, as a host's x87 sum may hold them.
        volatile long double one = 1.0L;
        long double sum = 0.0L;
        // Eight loads need all eight x87 registers. If one were still marked in use, a load would
        // overflow the stack and give NaN. Seven additions then fold the eight ones into 8.
        asm volatile(
            "fldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\t"
            "faddp\n\tfaddp\n\tfaddp\n\tfaddp\n\tfaddp\n\tfaddp\n\tfaddp"
            : "=t"(sum)
            : "m"(one));
        EXPECT_EQ(sum, 8.0L);
        EXPECT_EQ(HostModes(), modes);
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "a stack left in use is no fault";
        const std::string text = FaultyModules::Host().FloatingPointChangesOf(module.Get());
        // Compared whole, so nothing else may be recorded: emptying the stack must not show up as
        // a mode change as well.
        EXPECT_EQ(text, std::string("during ") + site.call + ": x87 stack left in use (emptied)");
        HostExceptionFrame::HostFault();
        EXPECT_EQ(hostHandler.Seen(), 1);
        EXPECT_EQ(healthy.Render(), before);
    }
}

// What careless plug-ins leave changed of the host thread's and the
// process's state, each in a call that is not on the audio path.
void UninitializeTwice()
{
    // Every CoUninitialize takes back one initialization of the thread, and the last one closes
    // its apartment. Two in a row take back more than the plug-in ever made.
    CoUninitialize();
    CoUninitialize();
}
// Presupposes that the tests are not run from this directory. If they were, nothing would change
// and the expected line would be missing.
void ChangeDirectory() { SetCurrentDirectoryA("C:\\"); }
// Flipping the two flags gives another mode whatever the host had set. A mode of 1, for example,
// becomes 2.
void ChangeErrorMode() { SetErrorMode(GetErrorMode() ^ (SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS)); }
// Its address is what counts here: the state comparison would find it in place of the host's
// filter.
LONG WINAPI PlugInsFilter(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
void ReplaceFilter() { SetUnhandledExceptionFilter(&PlugInsFilter); }

// The parts of the thread's and the process's state that a plug-in may leave changed. Comparing a
// snapshot taken beforehand with one taken after a call checks all five at once.
struct ThreadState {
    APTTYPE apartment = APTTYPE_CURRENT;
    HRESULT inApartment = E_FAIL;
    std::string directory;
    UINT errorMode = 0;
    LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
    bool operator==(const ThreadState& o) const
    {
        return apartment == o.apartment && inApartment == o.inApartment && directory == o.directory &&
               errorMode == o.errorMode && filter == o.filter;
    }
};

ThreadState CurrentThreadState()
{
    ThreadState state;
    // The call requires this argument, but its value is not part of the comparison.
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    state.inApartment = CoGetApartmentType(&state.apartment, &qualifier);
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    state.directory = directory;
    state.errorMode = GetErrorMode();
    // Windows offers no plain way to read the filter, so it is swapped for none and put back at
    // once. Between the two calls the process has no filter of its own.
    state.filter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(state.filter);
    return state;
}

TEST(ModuleFault, ThreadAndProcessStateAPlugInLeavesOffTheAudioPathIsPutBackAndNamed)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const ThreadState host = CurrentThreadState();
    // The apartment case means something only if the thread starts out in a single-threaded
    // apartment. These checks stop the test early if the runner has set the thread up differently.
    ASSERT_EQ(host.inApartment, S_OK);
    ASSERT_TRUE(host.apartment == APTTYPE_STA || host.apartment == APTTYPE_MAINSTA) << host.apartment;
    const Modes modes = HostModes();
    const struct {
        const char* name;
        // The plug-in runs this function at the site named next, so the change is made from inside
        // a guarded call like any other work of its own.
        void (*leave)();
        FaultSite site;
        const char* words;  // the line's start
    } cases[] = {
        {"current directory", &ChangeDirectory, FaultSite::kConstructor, "during creation: current directory changed (put back)"},
        {"error mode", &ChangeErrorMode, FaultSite::kSiteOffer, "during the site offer: error mode 0x"},
        {"unhandled-exception filter", &ReplaceFilter, FaultSite::kConstructor,
         "during creation: unhandled-exception filter replaced (put back)"},
        // Last: the apartment's end revokes the test's class objects registered in it.
        {"two CoUninitialize", &UninitializeTwice, FaultSite::kSiteOffer, "during the site offer: COM apartment "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostExceptionFrame hostHandler;
        modules.script = InstrumentScript();
        modules.script.stateIn = c.site;
        modules.script.leaveState = c.leave;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        ASSERT_NE(module.Get(), nullptr);
        // By now both the constructor and the site offer have run, so whichever of them left the
        // change, the host must already have its own state back.
        EXPECT_EQ(CurrentThreadState(), host);
        EXPECT_EQ(HostModes(), modes);
        EXPECT_FALSE(AllZero(module.Render()));
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "a state left changed is no fault";
        // In spite of its name this text also carries the thread and process changes, one line for
        // each.
        const std::string text = FaultyModules::Host().FloatingPointChangesOf(module.Get());
        EXPECT_EQ(text.find(c.words), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one change, one line: " << text;
        EXPECT_NE(text.find("(put back)"), std::string::npos) << text;
        module.End();
        // Compared again after the end, because releasing the plug-in is one more call in which
        // the state could go wrong, above all after the apartment has been restored.
        EXPECT_EQ(CurrentThreadState(), host);
        HostExceptionFrame::HostFault();
        EXPECT_EQ(hostHandler.Seen(), 1);
        EXPECT_EQ(healthy.Render(), before);
    }
    EXPECT_EQ(FaultyModules::Host().FloatingPointChangesOf(healthy.Get()), "");
}

// A host window whose procedure has a bug of the host's own.
LRESULT CALLBACK BuggyHostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The fault belongs to the host, although a plug-in's call may be further up the stack when
    // the message is dispatched. Once the host's handler has dealt with it, the procedure returns
    // as usual.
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
    windowClass.lpszClassName = "ModuleFaultTest buggy host";
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    return OwnedWindow(CreateWindowExA(0, windowClass.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                       nullptr, windowClass.hInstance, nullptr));
}

TEST(ModuleFault, AHostFaultInsideTheMeterMapBoxReachesTheHostsOwnHandler)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    OwnedWindow hostWindow = BuggyHostWindow();
    ASSERT_NE(hostWindow.Get(), nullptr);
    // Closes the box when it appears and keeps its text. Without it the call would wait for
    // someone to press a button.
    MessageBoxCloser boxes;
    ASSERT_TRUE(boxes.Active());
    modules.script.askMeterMap = true;
    // Installed before the module is made, as the message is dispatched in the middle of creation.
    // The fault then has the adapter's guarded call between itself and this handler, and must pass
    // through to it.
    HostExceptionFrame hostHandler;
    // The box's loop dispatches it while the plug-in asks for the meter map.
    PostMessageA(hostWindow.Get(), WM_APP, 0, 0);
    HostedModule module(modules.Make(kScriptableInstrumentText));
    ASSERT_NE(module.Get(), nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "This needs IMfxMeterMap, not done yet");
    EXPECT_EQ(hostHandler.Seen(), 1) << "the host's fault never reached the host's handler";
    EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "the host's fault was blamed on the plug-in";
    // Once the box is closed the plug-in is told that the interface is not there, and it goes on
    // working, as the audio below shows.
    EXPECT_EQ(modules.record.meterMapAnswer, E_NOINTERFACE);
    EXPECT_FALSE(AllZero(module.Render()));
    EXPECT_EQ(healthy.Render(), before);
}

// In the other tests the plug-in's classes share the executable with the host's code, so the
// module at the fault's address cannot tell the two apart. Here the plug-in is in a library of its
// own and runs the host's window procedure from within its call, so the fault's address lies in
// the host's image.
TEST(ModuleFault, WithThePlugInInADllAFaultInTheHostsExecutableIsTheHosts)
{
    const FaultyClass& kind = FaultyClassOf(Fault::kRunsMessagesOnHostSite);
    HMODULE library = LoadLibraryA(kFaultyLibraryName);
    ASSERT_NE(library, nullptr);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    // The detour through a plain function pointer type keeps the compiler from warning about a
    // cast between unrelated function types, which it does not do for void (*)().
    const auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(library, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    {
        // The inner block releases the class object, the factory and the registry before the
        // library is let go. Their code or that of the objects they hold lies in the DLL, so they
        // must not outlive it.
        ComPtr<IClassFactory> classes;
        ASSERT_EQ(getClassObject(kind.clsid, IID_IClassFactory, reinterpret_cast<void**>(classes.Put())), S_OK);
        // COM is given a factory of the test's, which passes each creation on to the DLL's class
        // object. The class therefore needs no server entry of its own in the registry.
        InstrumentFactory factory(kind.clsid,
                                  [&](REFIID iid, void** out) { return classes->CreateInstance(nullptr, iid, out); });
        // A GUID in text form has 38 characters, so 40 leaves room for the terminator. They are
        // plain ASCII, so the conversion below loses nothing.
        wchar_t wide[40] = {};
        StringFromGUID2(kind.clsid, wide, 40);
        char clsidText[40] = {};
        WideCharToMultiByte(CP_ACP, 0, wide, -1, clsidText, sizeof clsidText, nullptr, nullptr);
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
        HostedModule module(reinterpret_cast<void*>(TestHost::CallSlot(handler, handler_slot::kCreateModule, {Word(clsidText)})));
        ASSERT_NE(module.Get(), nullptr);
        EXPECT_EQ(hostHandler.Seen(), 1) << "the host's fault never reached the host's handler";
        EXPECT_EQ(host.FaultOf(module.Get()), "") << "the host's fault was blamed on the plug-in";
        // The module goes before the handler that made it, and both go before the factory and the
        // library.
        module.End();
        TestHost::CallSlot(handler, handler_slot::kEnd, {kDeleteFlags});
    }
    // COM is asked to drop libraries it no longer needs before the test gives up its own
    // reference, which is the one that has kept the code loaded until now.
    CoFreeUnusedLibraries();
    FreeLibrary(library);
}

constexpr char kHelperLibraryName[] = "Quillmere Test Helper.dll";
constexpr char kLoaderLockLibraryName[] = "Quillmere Test Loader Lock.dll";
// How long the helper's loop lasts when nothing ends it.
constexpr DWORD kHelperGivesUpMillis = 60000;
// As with the stalls above, a loop that ended by itself within the test's wait could be taken for
// one that the watchdog ended.
static_assert(kHangMillis < kHelperGivesUpMillis);

// Method 15 looping in the helper DLL's code.
InstrumentScript SpinningInHelper(HMODULE helper)
{
    using SpinFunction = void (*)(const volatile LONG*);
    InstrumentScript script;
    script.directRender = true;
    script.stall = Stall::kSpinElsewhere;
    // The function's address is kept in the script, so the helper has to stay loaded until the
    // module made from it has ended.
    script.spinElsewhere =
        reinterpret_cast<SpinFunction>(reinterpret_cast<void (*)()>(GetProcAddress(helper, "QuillHelperSpin")));
    return script;
}

// Method 15 waiting in system code until release is set; stalling set once it waits.
InstrumentScript WaitingFor(HANDLE release, volatile LONG* stalling)
{
    // The event and the flag remain the caller's. Both must outlive the render that waits on them,
    // as the plug-in reads the one and writes the other from the audio thread.
    InstrumentScript script;
    script.directRender = true;
    script.stall = Stall::kWait;
    script.stallEvent = release;
    script.stalling = stalling;
    return script;
}

// The process's threads that started in the adapter's image.
int AdapterThreads()
{
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // Looked up at run time in ntdll, which every process has loaded.
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    const auto base = reinterpret_cast<uintptr_t>(FaultyModules::Host().Library());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + static_cast<uintptr_t>(dos->e_lfanew));
    // A thread counts when its start address is in the range from base up to but not including
    // end. With the image at 0x10000000 and a size of 0x20000, a start at 0x10001000 counts and
    // one at 0x10020000 does not.
    const uintptr_t end = base + nt->OptionalHeader.SizeOfImage;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system, whatever process id was given, so other
        // processes' threads have to be sorted out here.
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        // Opening fails for a thread that has ended since the snapshot was taken. Such a thread is
        // simply not counted.
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        uintptr_t start = 0;
        constexpr int kWin32StartAddress = 9;
        if (thread != nullptr && query(thread, kWin32StartAddress, &start, sizeof start, nullptr) >= 0 && start >= base &&
            start < end) {
            ++count;
        }
        if (thread != nullptr) CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

TEST(ModuleFault, TheWatchdogEndsACallStuckInThePlugInsCodeAndOnlyReportsOneWaitingInSystemCode)
{
    FaultyModules modules;
    // The library is loaded and a handler exists, but that alone must not start the watchdog. It
    // also shows that the modules of earlier tests left none behind.
    EXPECT_EQ(AdapterThreads(), 0) << "a watchdog while no module exists";
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    // A new thread names its start address once it first runs, which a busy
    // machine may delay.
    const DWORD started = GetTickCount();
    while (AdapterThreads() == 0 && GetTickCount() - started < kHangMillis) Sleep(10);
    EXPECT_EQ(AdapterThreads(), 1) << "one watchdog while modules exist";
    {
        SCOPED_TRACE("an endless loop in method 15");
        modules.script = InstrumentScript();
        modules.script.directRender = true;
        modules.script.stall = Stall::kSpin;
        HostedModule stuck(modules.Make(kScriptableInstrumentText));
        // Elapsed time is taken as an unsigned difference, which stays right even if the tick
        // count wraps round in between.
        const DWORD start = GetTickCount();
        std::vector<double> audio;
        // The stuck call runs on a thread of its own, as a host's audio thread would. The buffer
        // is read only after the join, when the thread no longer writes it.
        std::thread audioThread([&] { audio = stuck.Render(); });
        audioThread.join();
        const DWORD took = GetTickCount() - start;
        // Both bounds matter: sooner than the deadline would cut off calls that are merely slow,
        // and later than the loop's own limit would mean that the watchdog did nothing.
        EXPECT_GE(took, kStuckMillis);
        EXPECT_LT(took, kStallGivesUpMillis) << "the loop ran until it gave up: the watchdog did not end it";
        EXPECT_TRUE(AllZero(audio));
        const std::string text = FaultyModules::Host().FaultOf(stuck.Get());
        EXPECT_EQ(text.find(std::string("stuck for 2 s in method 15, at ") + kTestProgram + "+0x"), 0u) << text;
        EXPECT_EQ(healthy.Render(), before);
    }
    {
        SCOPED_TRACE("an endless loop in a second DLL of the plug-in's");
        const HMODULE helper = LoadLibraryA(kHelperLibraryName);
        ASSERT_NE(helper, nullptr);
        // The looping code is in neither the plug-in's own module nor the adapter, so the watchdog
        // has to recognize it as the plug-in's and name the helper in the text.
        modules.script = SpinningInHelper(helper);
        HostedModule stuck(modules.Make(kScriptableInstrumentText));
        const DWORD start = GetTickCount();
        std::vector<double> audio;
        std::thread audioThread([&] { audio = stuck.Render(); });
        audioThread.join();
        EXPECT_LT(GetTickCount() - start, kHelperGivesUpMillis) << "the loop ran until it gave up: the watchdog did not end it";
        EXPECT_TRUE(AllZero(audio));
        const std::string text = FaultyModules::Host().FaultOf(stuck.Get());
        EXPECT_EQ(text.find(std::string("stuck for 2 s in method 15, at ") + kHelperLibraryName + "+0x"), 0u) << text;
        EXPECT_EQ(healthy.Render(), before);
        // Ended before the library is freed, as the script's function pointer leads into it.
        stuck.End();
        FreeLibrary(helper);
    }
    {
        SCOPED_TRACE("a wait on a lock in method 15");
        // A manual-reset event that starts unset: once set it stays set, so the later render of
        // the same module finds it set and does not wait again.
        KernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        volatile LONG stalling = 0;
        modules.script = WaitingFor(release.Get(), &stalling);
        HostedModule waiting(modules.Make(kScriptableInstrumentText));
        std::vector<double> audio;
        const DWORD called = GetTickCount();
        std::thread audioThread([&] { audio = waiting.Render(); });
        while (stalling == 0) Sleep(1);
        // Reported once past the deadline, never ended; the time it names lies
        // between the deadline and how long the call has run, which a busy
        // machine stretches.
        std::string text;
        char buffer[256] = {};
        DWORD running = 0;
        // Asks every 50 ms until a text appears. The answer stays 0 throughout, since a call that
        // is waiting is reported but is not a fault, and running keeps the loop from going on for
        // ever.
        while (text.empty() && (running = GetTickCount() - called) < kHangMillis) {
            Sleep(50);
            EXPECT_EQ(FaultyModules::Host().ModuleFault(waiting.Get(), buffer, sizeof buffer), 0);
            text = buffer;
        }
        unsigned long seconds = 0;
        unsigned long tenths = 0;
        // A text of "waiting for 2.3 s" is read as 2 and 3 and gives 2300 ms, which has to lie
        // between the deadline of 2000 and the time since the call began.
        ASSERT_EQ(std::sscanf(text.c_str(), "waiting for %lu.%lu s", &seconds, &tenths), 2) << text;
        EXPECT_GE(seconds * 1000 + tenths * 100, kStuckMillis) << text;
        EXPECT_LE(seconds * 1000 + tenths * 100, GetTickCount() - called) << text;
        EXPECT_NE(text.find(" s in method 15, at "), std::string::npos) << text;
        // Waits half a deadline more and asks again, to see that the reported call is still not
        // turned into a fault.
        Sleep(kStuckMillis / 2);
        EXPECT_EQ(FaultyModules::Host().ModuleFault(waiting.Get(), buffer, sizeof buffer), 0) << buffer;
        // The event has to be set before the join, as the rendering thread cannot return without
        // it.
        SetEvent(release.Get());
        audioThread.join();
        // It returned late, and is left alone.
        EXPECT_EQ(FaultyModules::Host().FaultOf(waiting.Get()), "");
        // The late block still carries the plug-in's sound, and the next one does too: the module
        // was not silenced for having waited.
        EXPECT_FALSE(AllZero(audio));
        EXPECT_FALSE(AllZero(waiting.Render()));
    }
    // The modules of the three blocks have ended with their scopes, so this is the last one and
    // the watchdog has to go with it.
    healthy.End();
    EXPECT_EQ(AdapterThreads(), 0) << "the watchdog outlived the last module";
}

// While a DLL's entry function holds the loader lock on another thread:
// exports 6 and 7 answer at once, naming where a waiting call waits, and the
// watchdog still ends a call stuck in the plug-in's second DLL.
TEST(ModuleFault, ExportsAnswerAndTheWatchdogEndsACallWhileAnEntryFunctionHoldsTheLoaderLock)
{
    FaultyModules modules;
    TestHost& host = FaultyModules::Host();
    using ModuleText = int32_t(__cdecl*)(void*, char*, int32_t);
    // Looked up before the lock is taken: GetProcAddress waits for it too.
    const auto fault = reinterpret_cast<ModuleText>(
        reinterpret_cast<void (*)()>(GetProcAddress(host.Library(), MAKEINTRESOURCEA(TestHost::kVeskModuleFault))));
    const auto changes = reinterpret_cast<ModuleText>(reinterpret_cast<void (*)()>(
        GetProcAddress(host.Library(), MAKEINTRESOURCEA(TestHost::kVeskModuleFloatingPointChanges))));
    // The exports are called through these pointers and not through TestHost, so no lookup can
    // happen while the lock is held.
    ASSERT_NE(fault, nullptr);
    ASSERT_NE(changes, nullptr);
    const HMODULE helper = LoadLibraryA(kHelperLibraryName);
    ASSERT_NE(helper, nullptr);
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();

    // A call waiting in system code, reported once past its deadline.
    KernelHandle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    volatile LONG stalling = 0;
    modules.script = WaitingFor(release.Get(), &stalling);
    HostedModule waiting(modules.Make(kScriptableInstrumentText));
    // Runs until release is set near the end of the test, so the exports have a waiting call to
    // describe all the while.
    std::thread waitingThread([&] { waiting.Render(); });
    while (stalling == 0) Sleep(1);
    // And one about to loop in the helper, started before the lock is taken:
    // a thread's start waits for the lock as well.
    // The thread's start waits for the lock as well: it is in the loop
    // before the lock is taken.
    modules.script = SpinningInHelper(helper);
    volatile LONG spinning = 0;
    modules.script.stalling = &spinning;
    HostedModule stuck(modules.Make(kScriptableInstrumentText));
    std::vector<double> audio;
    // Set after the render returns. A flag can be polled with a time limit while the lock is held,
    // which a join cannot.
    volatile LONG stuckDone = 0;
    std::thread stuckThread([&] {
        audio = stuck.Render();
        InterlockedExchange(&stuckDone, 1);
    });
    while (spinning == 0) Sleep(1);

    // The two named events connect the test with the library's entry function: it signals the
    // first when it is running and holds the lock, and waits for the second. They exist before the
    // load starts, so the names are there when it looks for them.
    KernelHandle holds(CreateEventA(nullptr, TRUE, FALSE, "QuillTestEntryHolds"));
    KernelHandle releaseEntry(CreateEventA(nullptr, TRUE, FALSE, "QuillTestEntryRelease"));
    HMODULE held = nullptr;
    volatile LONG loaded = 0;
    // The load returns only when the entry function does, so the flag set after it marks the
    // moment the lock was given up.
    std::thread loader([&] {
        held = LoadLibraryA(kLoaderLockLibraryName);
        InterlockedExchange(&loaded, 1);
    });
    ASSERT_EQ(WaitForSingleObject(holds.Get(), kHangMillis), WAIT_OBJECT_0);

    // The waiting call is past its deadline: its text names where it waits.
    // Whatever waits for the loader lock returns only once the entry
    // function lets go, which it does when released here or after its own
    // 120 s: everything below finishing while the load has not proves that
    // nothing of it waited, however slowly a busy machine runs it.
    const DWORD start = GetTickCount();
    std::string text;
    DWORD slowest = 0;
    char buffer[256] = {};
    while (text.empty() && GetTickCount() - start < kHangMillis) {
        const DWORD asked = GetTickCount();
        EXPECT_EQ(fault(waiting.Get(), buffer, sizeof buffer), 0);
        EXPECT_EQ(changes(waiting.Get(), buffer + 128, 128), 0);
        // Kept for the failure message only. No limit is set on it, because a busy machine could
        // exceed any.
        slowest = std::max(slowest, GetTickCount() - asked);
        text = buffer;
        Sleep(20);
    }
    EXPECT_NE(text.find(" s in method 15, at "), std::string::npos) << text;
    // Still 0 means that the entry function had not returned, so the exports have answered while
    // the lock was held.
    EXPECT_EQ(loaded, 0) << "an export waited for the loader lock (slowest answer " << slowest << " ms)";
    const DWORD stuckSince = GetTickCount();
    while (stuckDone == 0 && GetTickCount() - stuckSince < kHangMillis) Sleep(10);
    // The first check shows that the looping call was ended, and the next one that this happened
    // before the lock was free. Only together do they show that the watchdog did without it.
    EXPECT_EQ(stuckDone, 1) << "the watchdog waited for the loader lock";
    EXPECT_EQ(loaded, 0) << "the entry function let go before the watchdog ended the call";

    // The lock has to be let go before any join, because a thread that exits needs it too: the
    // joins would otherwise wait until the entry function gave up by itself.
    SetEvent(releaseEntry.Get());
    loader.join();
    stuckThread.join();
    // The waiting call is released last, as it had to go on waiting while the exports were asked
    // about it.
    SetEvent(release.Get());
    waitingThread.join();
    EXPECT_TRUE(AllZero(audio));
    const std::string stuckText = host.FaultOf(stuck.Get());
    EXPECT_EQ(stuckText.find(std::string("stuck for 2 s in method 15, at ") + kHelperLibraryName + "+0x"), 0u) << stuckText;
    EXPECT_EQ(healthy.Render(), before);
    // Both modules end before the libraries are freed, since the stuck one's script still points
    // into the helper.
    stuck.End();
    waiting.End();
    // Null if the load failed, in which case there is no reference to give back.
    if (held != nullptr) FreeLibrary(held);
    FreeLibrary(helper);
}

}  // namespace
