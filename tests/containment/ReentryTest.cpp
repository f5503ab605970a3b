// A plug-in that runs the thread's messages inside a call (a demo's nag
// loop in Receive, method 15 or method 9), where the host's window procedure
// renders the module again, plays notes on it and ends it: the re-entering
// block answers silence, the notes are dropped, the end returns at once and
// is carried out when the plug-in's call returns, so nothing that call holds
// is freed under it. Beside a healthy module whose blocks stay exact. An
// end with flags 0 leaves the module's block to the host, which may reuse
// it at once: nothing of the adapter touches it once that slot returned.
#include <gtest/gtest.h>

#include <windows.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleSlots.h"
#include "OwnedWindow.h"
#include "ScriptedCulprits.h"
#include "TestWindow.h"

namespace {

constexpr UINT kReenter = WM_APP + 7;

// What the host's window procedure does to the module inside the plug-in's
// loop, and what it saw.
struct Reentry {
    void* module = nullptr;
    const void* audio = nullptr;
    const void* notes = nullptr;
    const InstrumentRecord* record = nullptr;
    bool ran = false;
    bool silent = false;
    bool notesDropped = false;
    uint32_t endFlags = kDeleteFlags;
    bool endReturned = false;
    int aliveAfterEnd = -1;
    // With flags 0: the block the host kept, which it fills with its own bytes.
    size_t keptBytes = 0;
};

constexpr unsigned char kHostBytes = 0xC5;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kReenter) return DefWindowProcA(window, message, wParam, lParam);
    auto& r = *reinterpret_cast<Reentry*>(lParam);
    r.ran = true;
    std::vector<double> block(2 * 256, 777.0);
    RenderThrough(r.module, r.audio, block.data(), 256, 2);
    r.silent = true;
    for (const double v : block) r.silent = r.silent && v == 0.0;
    const size_t events = r.record->events.size();
    SendNoteOnAndOff(r.notes, r.module);
    r.notesDropped = r.record->events.size() == events;
    r.endReturned = TestHost::CallSlot(r.module, module_slot::kEnd, {r.endFlags}) == Word(r.module);
    r.aliveAfterEnd = r.record->instancesAlive;
    if ((r.endFlags & kDeleteFlags) == 0) {
        // The host's memory now, from the allocator the adapter made it with.
        r.keptBytes = _msize(r.module);
        std::memset(r.module, kHostBytes, r.keptBytes);
    }
    return 0;
}

class HostWindowClass {
public:
    HostWindowClass()
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &HostWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kName;
        RegisterClassA(&windowClass);
    }
    ~HostWindowClass() { UnregisterClassA(kName, GetModuleHandleA(nullptr)); }
    HostWindowClass(const HostWindowClass&) = delete;
    HostWindowClass& operator=(const HostWindowClass&) = delete;

    static constexpr char kName[] = "QuillReentryHost";
};

TEST(Reentry, ASlotFromInsideThePlugInsOwnMessageLoopAnswersSilenceAndItsEndWaitsForTheCall)
{
    struct Case {
        const char* name;
        FaultSite site;
        bool directRender;
        bool provokeWithNotes;
        uint32_t endFlags;
    };
    const Case cases[] = {
        {"a nag loop in Receive", FaultSite::kReceive, false, false, kDeleteFlags},
        {"a nag loop in method 15", FaultSite::kDirectRender, true, false, kDeleteFlags},
        {"a nag loop in method 9", FaultSite::kTakeEvents, false, true, kDeleteFlags},
        {"a nag loop in Receive, the host keeping the block", FaultSite::kReceive, false, false, 0},
        {"a nag loop in method 15, the host keeping the block", FaultSite::kDirectRender, true, false, 0},
    };
    const HostWindowClass windowClass;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModules modules;
        // Both run the script; the healthy one's loop finds no message.
        modules.script.directRender = c.directRender;
        modules.script.fault = TestFault::kPumpsMessages;
        modules.script.faultIn = c.site;
        void* const healthy = modules.Make();
        void* const culprit = modules.Make();
        ASSERT_NE(healthy, nullptr);
        ASSERT_NE(culprit, nullptr);
        const std::vector<double> before = RenderedBlock(healthy);
        ASSERT_NE(before, std::vector<double>(before.size(), 0.0));

        const RecordingPortRegistry ports = ScriptedModules::Ports(culprit);
        Reentry r;
        r.module = culprit;
        r.audio = ports.HandlerFor("audio");
        r.notes = ports.HandlerFor("notes");
        r.record = &modules.record;
        r.endFlags = c.endFlags;
        OwnedWindow window(CreateWindowExA(0, HostWindowClass::kName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                           nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
        ASSERT_NE(window.Get(), nullptr);
        const int alive = modules.record.instancesAlive;
        ASSERT_TRUE(PostMessageA(window.Get(), kReenter, 0, reinterpret_cast<LPARAM>(&r)));
        if (c.provokeWithNotes) {
            SendNoteOnAndOff(r.notes, culprit);
        } else {
            std::vector<double> block(2 * 256, 777.0);
            RenderThrough(culprit, r.audio, block.data(), 256, 2);
        }
        ASSERT_TRUE(r.ran) << "the plug-in's loop ran the host's message";
        EXPECT_TRUE(r.silent) << "the block that re-entered answers silence";
        EXPECT_TRUE(r.notesDropped) << "the notes that re-entered are dropped";
        EXPECT_TRUE(r.endReturned);
        EXPECT_EQ(r.aliveAfterEnd, alive) << "the plug-in is not released under its own call";
        EXPECT_EQ(modules.record.instancesAlive, alive - 1) << "the end is carried out as the call returns";
        if ((c.endFlags & kDeleteFlags) == 0) {
            ASSERT_GT(r.keptBytes, 0u);
            size_t changed = 0;
            const auto* const kept = static_cast<const unsigned char*>(culprit);
            for (size_t i = 0; i < r.keptBytes; ++i) changed += kept[i] != kHostBytes ? 1 : 0;
            EXPECT_EQ(changed, 0u) << "bytes of the block the host kept written after the end returned";
            // Handed back, as a host gives back what it kept.
            TestHost::CallSlot(modules.Handler(), handler_slot::kFreeBlock, {Word(culprit)});
        }
        EXPECT_EQ(RenderedBlock(healthy), before);
        ScriptedModules::End(healthy);
    }
}

// The host ends the module from inside the page's splash loop in Activate
// (its window procedure run by the page's own message loop): the end
// returns at once and is carried out as the editor's slot returns; nothing
// of the adapter writes into the host's memory after the end's slot, neither
// the block the host kept (end flags 0) nor freed memory (end flags 1).
constexpr UINT kEndInside = WM_APP + 8;

struct EndInside {
    void* module = nullptr;
    const void* audio = nullptr;
    uint32_t flags = kDeleteFlags;
    bool ran = false;
    bool silent = false;
    bool endReturned = false;
    size_t keptBytes = 0;
};

LRESULT CALLBACK EndingHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kEndInside) return DefWindowProcA(window, message, wParam, lParam);
    auto& e = *reinterpret_cast<EndInside*>(lParam);
    e.ran = true;
    std::vector<double> block(2 * 256, 777.0);
    RenderThrough(e.module, e.audio, block.data(), 256, 2);
    e.silent = true;
    for (const double v : block) e.silent = e.silent && v == 0.0;
    e.endReturned = TestHost::CallSlot(e.module, module_slot::kEnd, {e.flags}) == Word(e.module);
    if ((e.flags & kDeleteFlags) == 0) {
        e.keptBytes = _msize(e.module);
        std::memset(e.module, kHostBytes, e.keptBytes);
    }
    return 0;
}

TEST(Reentry, TheHostEndingTheModuleInsideThePagesSplashLoopInActivateTouchesNothingOfTheHostsAfterwards)
{
    static const ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &EndingHostProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QuillReentryEndingHost";
        return RegisterClassA(&windowClass);
    }();
    ASSERT_NE(registered, 0);
    ScriptedCulprits installed;
    ASSERT_TRUE(installed.Ready());
    void* const healthy = installed.Make(kScriptableInstrumentText);
    ASSERT_NE(healthy, nullptr);
    const std::vector<double> before = RenderedBlock(healthy);
    for (const uint32_t flags : {kDeleteFlags, uint32_t{0}}) {
        SCOPED_TRACE(flags != 0 ? "end flags 1" : "end flags 0, the host keeping the block");
        void* const culprit = installed.MakeCulprit(ScriptedSite::kActivate, TestFault::kPumpsMessages);
        ASSERT_NE(culprit, nullptr);
        EndInside e;
        e.module = culprit;
        e.audio = ScriptedModules::Ports(culprit).HandlerFor("audio");
        e.flags = flags;
        OwnedWindow host(CreateWindowExA(0, "QuillReentryEndingHost", "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr));
        OwnedWindow parent = TopLevelTestWindow("editor's parent");
        ASSERT_NE(host.Get(), nullptr);
        ASSERT_TRUE(PostMessageA(host.Get(), kEndInside, 0, reinterpret_cast<LPARAM>(&e)));
        const auto editor = reinterpret_cast<HWND>(
            TestHost::CallSlot(culprit, module_slot::kOpenEditor, {0, Word(parent.Get())}));
        ScriptedCulprits::Unscript();
        ASSERT_TRUE(e.ran) << "the page's loop ran the host's message";
        EXPECT_TRUE(e.silent) << "the block that re-entered answers silence";
        EXPECT_TRUE(e.endReturned);
        if (editor != nullptr && IsWindow(editor)) DestroyWindow(editor);
        if ((flags & kDeleteFlags) == 0) {
            ASSERT_GT(e.keptBytes, 0u);
            size_t changed = 0;
            const auto* const kept = static_cast<const unsigned char*>(culprit);
            for (size_t i = 0; i < e.keptBytes; ++i) changed += kept[i] != kHostBytes ? 1 : 0;
            EXPECT_EQ(changed, 0u) << "bytes of the block the host kept written after the end returned";
        }
        EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
        EXPECT_TRUE(HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, nullptr));
        EXPECT_EQ(RenderedBlock(healthy), before);
    }
    ScriptedModules::End(healthy);
}

}  // namespace
