// The windows of a plug-in's code, hosted in this process: a fault in any of
// them, wherever its message comes from, faults its module alone and closes
// its editor; a healthy one gets its messages as before; a subclass on the
// host's window is taken out at its module's fault or end; and nothing the
// plug-in posts reaches the host's loop.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "HostExceptionFrame.h"
#include "ModuleSlots.h"
#include "TestWindow.h"

#include "FaultyModules.h"
#include "HostedModule.h"

namespace {

using namespace module_slot;

// The host's own loop, as it runs while an editor is open.
void PumpHostLoop()
{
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

TEST(PluginWindows, APageWindowsFaultFaultsItsModuleWhereverTheMessageComesFrom)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    ASSERT_FALSE(AllZero(before));
    for (const PageFaultCase& c : kPageCases) {
        SCOPED_TRACE(c.name);
        modules.ClearRecords();
        modules.look.window = c.window;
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
            EXPECT_FALSE(IsWindow(editor)) << "the faulted page's editor stays";
            faulty.Slot(kCloseEditor, {0});
            break;
        case PageFaultFrom::kDeactivate:
            faulty.Slot(kCloseEditor, {0});
            break;
        case PageFaultFrom::kHostDestroysItsWindow:
            DestroyWindow(hostWindow.Release());
            faulty.Slot(kCloseEditor, {0});
            break;
        }
        PumpHostLoop();
        const std::string text = FaultyModules::Host().FaultOf(faulty.Get());
        EXPECT_EQ(text.find("access violation writing 0x00000010 in ") , 0u) << text;
        const char* const call = c.window == PageWindowKind::kDialog ? " during a dialog message (" : " during a window message (";
        EXPECT_NE(text.find(call), std::string::npos) << text;
        const long deactivations = std::count(modules.pages.calls.begin(), modules.pages.calls.end(), "page.Deactivate");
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

LRESULT CALLBACK PlugInToolWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kFaultNow) CommitFault(TestFault::kAccessViolation);
    return DefWindowProcA(window, message, wParam, lParam);
}

OwnedWindow PlugInToolWindow()
{
    static const ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &PlugInToolWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QuillTestToolWindow";
        return RegisterClassA(&windowClass);
    }();
    static_cast<void>(registered);
    return OwnedWindow(CreateWindowExA(0, "QuillTestToolWindow", "tool", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr));
}

// Made by the plug-in's code (in its constructor) as a hidden top-level window.
HWND g_toolWindow = nullptr;
void MakeToolWindowInConstructor() { g_toolWindow = PlugInToolWindow().Release(); }

// Subclasses of the plug-in's code, set with either API: each writes to 0x10
// on kFaultNow and passes everything else on.
WNDPROC g_belowSubclass = nullptr;
LRESULT CALLBACK PlugInSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kFaultNow) CommitFault(TestFault::kAccessViolation);
    return CallWindowProcA(g_belowSubclass, window, message, wParam, lParam);
}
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

TEST(PluginWindows, EveryWindowOfThePlugInsCodeIsGuardedFromTheModulesCreationToItsEnd)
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
            modules.look.onActivate = c.window == PlugInWindow::kSubclassedWithWindowLong ? &SubclassWithWindowLong
                                      : c.window == PlugInWindow::kSubclassedWithComctl   ? &SubclassWithComctl
                                                                                          : nullptr;
            modules.stateScript.onConstruct =
                c.window == PlugInWindow::kMadeInConstructor ? &MakeToolWindowInConstructor : nullptr;
            g_toolWindow = nullptr;
            OwnedWindow hostWindow = TopLevelTestWindow("host");
            HostedModule module(modules.Make(kEditorStateInstrumentText));
            ASSERT_NE(module.OpenEditor(hostWindow.Get()), nullptr);
            const HWND target = c.window == PlugInWindow::kMadeInConstructor ? g_toolWindow : modules.pages.pageWindow;
            ASSERT_TRUE(IsWindow(target));
            // Posted, so the host's own loop dispatches it: unguarded, the process ends.
            PostMessageA(target, faults ? kFaultNow : kPagePing, 0, 0);
            PumpHostLoop();
            const std::string text = FaultyModules::Host().FaultOf(module.Get());
            if (faults) {
                EXPECT_EQ(text.find("access violation writing 0x00000010 in " + TestProgram() + "+0x"), 0u) << text;
                EXPECT_NE(text.find(" during a window message (C0000005)"), std::string::npos) << text;
                EXPECT_EQ(GetWindow(hostWindow.Get(), GW_CHILD), nullptr) << "the faulted module's editor stays";
            } else {
                EXPECT_EQ(text, "");
            }
            module.Slot(kCloseEditor, {0});
            module.End();
            if (c.window == PlugInWindow::kMadeInConstructor) {
                // A faulted plug-in's dead window goes with it; a healthy one's
                // keeps its own procedure, with nothing of the adapter's left.
                EXPECT_EQ(IsWindow(target) != FALSE, !faults);
                if (!faults) {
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
TEST(PluginWindows, TwoModulesOfOnePlugInKeepTheirWindowsApart)
{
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
        const HWND firstPage = modules.pages.pageWindow;
        ASSERT_NE(second.OpenEditor(hostWindow.Get()), nullptr);
        const HWND secondPage = modules.pages.pageWindow;
        ASSERT_NE(firstPage, secondPage);
        if (firstEndsBefore) {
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
            EXPECT_EQ(std::count(modules.pages.calls.begin(), modules.pages.calls.end(), "page.Ping"), 1);
            EXPECT_TRUE(AsBool(first.Slot(kHasEditorPage, {0})));
            first.Slot(kCloseEditor, {0});
        }
        second.Slot(kCloseEditor, {0});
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
LRESULT CALLBACK HostFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kHostPing) ++g_hostPings;
    if (message == kHostBug) HostExceptionFrame::HostFault();
    return DefWindowProcA(window, message, wParam, lParam);
}

OwnedWindow HostFrame()
{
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

void SubclassHostFrameWithWindowLong(HWND page) { SubclassWithWindowLong(GetAncestor(page, GA_ROOT)); }
void SubclassHostFrameWithComctl(HWND page) { SubclassWithComctl(GetAncestor(page, GA_ROOT)); }

TEST(PluginWindows, APlugInsSubclassOnTheHostsWindowIsGuardedAndTakenOutAtItsFaultOrEnd)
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
            EXPECT_EQ(g_hostPings, 1);
            {
                // Below the plug-in's subclass, the host's own fault is the host's.
                HostExceptionFrame hostHandler;
                PostMessageA(frame.Get(), kHostBug, 0, 0);
                PumpHostLoop();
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
                EXPECT_EQ(g_hostPings, 2);
            }
            module.Slot(kCloseEditor, {0});
            module.End();
            ASSERT_TRUE(IsWindow(frame.Get())) << "the adapter destroyed the host's window";
            EXPECT_EQ(GetWindowLongPtrA(frame.Get(), GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&HostFrameProc));
            PostMessageA(frame.Get(), kHostPing, 0, 0);
            PumpHostLoop();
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

TEST(PluginWindows, AQuitThePagePostsNeverReachesTheHostsLoop)
{
    FaultyModules modules;
    modules.look.window = PageWindowKind::kStatic;
    modules.look.onActivate = &QuitOnDestroy;
    for (const bool hostQuitsToo : {false, true}) {
        SCOPED_TRACE(hostQuitsToo ? "the host posts its own quit first" : "the page's quit alone");
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule module(modules.Make(kEditorStateInstrumentText));
        ASSERT_NE(module.OpenEditor(hostWindow.Get()), nullptr);
        if (hostQuitsToo) PostQuitMessage(5);
        module.Slot(kCloseEditor, {0});
        MSG message = {};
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
TEST(PluginWindows, AHealthyPageOfItsOwnCodeGetsItsMessagesAsBefore)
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
        EXPECT_EQ(area.right, modules.look.width);
        EXPECT_EQ(area.bottom, modules.look.height);
        PostMessageW(page, kPagePing, 0, 0);
        PumpHostLoop();
        SendMessageW(page, kPagePing, 0, 0);
        EXPECT_EQ(std::count(modules.pages.calls.begin(), modules.pages.calls.end(), "page.Ping"), 2);
        module.Slot(kCloseEditor, {0});
        EXPECT_FALSE(IsWindow(page));
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "");
        module.End();
        EXPECT_EQ(modules.pages.pagesAlive, 0);
    }
}

TEST(PluginWindows, AFaultClosesTheOpenEditorOnItsThreadOrByMessageFromAnother)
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
        EXPECT_EQ(modules.pages.pagesAlive, otherThread ? pagesBefore : pagesBefore - 1);
        EXPECT_EQ(modules.stateRecord.instancesAlive, otherThread ? instancesBefore : instancesBefore - 1);
    }
}

}  // namespace
