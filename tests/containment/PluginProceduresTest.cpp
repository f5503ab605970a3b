// What a plug-in's code runs outside the adapter's calls on the host's
// threads: its timer procedures and hooks, the windows they make, and the
// state its procedures leave. Each runs under its module's guard, each goes
// with its module, a fault is the culprit's whoever's loop it comes in, and
// a healthy module beside it plays exactly as before.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClsidString.h"
#include "ComPtr.h"
#include "EditorStateInstrument.h"
#include "FaultyModules.h"
#include "HandlerSlots.h"
#include "HostedModule.h"
#include "InstrumentFactory.h"
#include "InstrumentScript.h"
#include "ModuleSlots.h"
#include "RecordingPropertyPage.h"
#include "ScratchRegistry.h"
#include "ScriptableInstrument.h"
#include "TestFault.h"
#include "TestHost.h"
#include "TestInstrumentClasses.h"
#include "TestWindow.h"

namespace {

using namespace module_slot;

std::string FaultOf(const HostedModule& module)
{
    return FaultyModules::Host().FaultOf(module.Get());
}
std::string ChangesOf(const HostedModule& module)
{
    return FaultyModules::Host().FloatingPointChangesOf(module.Get());
}

// The host's loop, run until done() or a bound only a real hang reaches.
template <class F>
bool PumpUntil(F&& done)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > 60000) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    return true;
}

// The host's loop for a while: what is due meanwhile is dispatched.
void PumpFor(DWORD millis)
{
    const DWORD start = GetTickCount();
    PumpUntil([&] { return GetTickCount() - start >= millis; });
}

constexpr UINT kFaultNow = WM_APP + 0x21;

// The plug-in's timer procedures, set from Activate; each counts its calls.
volatile LONG g_timerCalls = 0;
void CALLBACK CountingTimer(HWND, UINT, UINT_PTR, DWORD) { InterlockedIncrement(&g_timerCalls); }
void CALLBACK FaultingTimer(HWND, UINT, UINT_PTR, DWORD)
{
    InterlockedIncrement(&g_timerCalls);
    CommitFault(TestFault::kAccessViolation);
}
// Makes, once, a hidden window of the plug-in's own class that faults on a
// message it posts to itself, as a nag screen's timer might.
HWND g_timerWindow = nullptr;
LRESULT CALLBACK NagWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kFaultNow) CommitFault(TestFault::kAccessViolation);
    return DefWindowProcA(window, message, wParam, lParam);
}
void CALLBACK WindowMakingTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    if (InterlockedIncrement(&g_timerCalls) != 1) return;
    static const ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &NagWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QuillTestNagWindow";
        return RegisterClassA(&windowClass);
    }();
    static_cast<void>(registered);
    static_cast<void>(id);
    g_timerWindow = CreateWindowExA(0, "QuillTestNagWindow", "nag", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
    PostMessageA(g_timerWindow, kFaultNow, 0, 0);
}
TIMERPROC g_timerToSet = nullptr;
void SetTimerInActivate(HWND) { SetTimer(nullptr, 0, 1, g_timerToSet); }

TEST(PluginProcedures, ATimerProcedureRunsUnderItsModulesGuardAndGoesWithItsEnd)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    ASSERT_FALSE(AllZero(before));
    for (const bool faults : {true, false}) {
        SCOPED_TRACE(faults ? "a timer procedure that faults in the host's loop" : "a healthy timer procedure");
        g_timerCalls = 0;
        g_timerToSet = faults ? &FaultingTimer : &CountingTimer;
        modules.look.onActivate = &SetTimerInActivate;
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule module(modules.Make(kEditorStateInstrumentText));
        ASSERT_NE(module.OpenEditor(hostWindow.Get()), nullptr);
        if (faults) {
            // Unguarded, a fault in a TIMERPROC the host's DispatchMessage runs ends the process.
            ASSERT_TRUE(PumpUntil([&] { return !FaultOf(module).empty(); }));
            const std::string text = FaultOf(module);
            EXPECT_EQ(text.find("access violation writing 0x00000010 in "), 0u) << text;
            EXPECT_NE(text.find(" during a timer procedure (C0000005)"), std::string::npos) << text;
        } else {
            ASSERT_TRUE(PumpUntil([] { return g_timerCalls >= 2; }));
            EXPECT_EQ(FaultOf(module), "");
            module.CloseEditor();
        }
        // Twenty periods as this machine runs them: a timer still set fires in them.
        const DWORD start = GetTickCount();
        const LONG calls = g_timerCalls;
        ASSERT_TRUE(PumpUntil([&] { return g_timerCalls >= calls + 2 || faults; }));
        const DWORD period = std::max<DWORD>((GetTickCount() - start) / 2, 5);
        module.End();
        const LONG atEnd = g_timerCalls;
        PumpFor(20 * period);
        EXPECT_EQ(g_timerCalls, atEnd) << "the module's timer outlived it";
        if (faults) {
            EXPECT_EQ(atEnd, 1) << "a faulted module's timer procedure was called again";
        }
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultOf(healthy), "");
    }
    modules.look.onActivate = nullptr;
}

// A splash loop in another plug-in's Activate: it runs the thread's messages
// until the culprit's fault is in, or a bound only a hang reaches.
void* g_culprit = nullptr;
void SplashLoop(HWND)
{
    PumpUntil([] { return !FaultyModules::Host().FaultOf(g_culprit).empty(); });
}

TEST(PluginProcedures, AWindowItsTimerMadeFaultsTheCulpritWhoseverLoopRunsIt)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    for (const bool inSplash : {true, false}) {
        SCOPED_TRACE(inSplash ? "inside another plug-in's splash loop" : "in the host's loop");
        g_timerCalls = 0;
        g_timerWindow = nullptr;
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule culprit(modules.Make(kEditorStateInstrumentText));
        HostedModule innocent(modules.Make(kEditorStateInstrumentText));
        g_culprit = culprit.Get();
        g_timerToSet = &WindowMakingTimer;
        modules.look.onActivate = &SetTimerInActivate;
        ASSERT_NE(culprit.OpenEditor(hostWindow.Get()), nullptr);
        modules.look.onActivate = inSplash ? &SplashLoop : nullptr;
        ASSERT_NE(innocent.OpenEditor(hostWindow.Get()), nullptr);
        if (!inSplash) {
            ASSERT_TRUE(PumpUntil([&] { return !FaultOf(culprit).empty(); }));
        }
        const std::string text = FaultOf(culprit);
        EXPECT_EQ(text.find("access violation writing 0x00000010 in "), 0u) << text;
        EXPECT_NE(text.find(" during a window message (C0000005)"), std::string::npos) << text;
        EXPECT_EQ(FaultOf(innocent), "") << "the module whose loop ran the culprit's window was blamed";
        EXPECT_TRUE(innocent.HasEditorPage(0));
        innocent.CloseEditor();
        culprit.CloseEditor();
        culprit.End();
        EXPECT_FALSE(IsWindow(g_timerWindow)) << "the faulted culprit's window stays";
        innocent.End();
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultOf(healthy), "");
    }
    modules.look.onActivate = nullptr;
}

// A message hook of the plug-in's on the host's thread, set in Activate and
// never taken off: it eats the host's key presses, or faults on one.
bool g_hookFaults = false;
LRESULT CALLBACK KeyEatingHook(int code, WPARAM wParam, LPARAM lParam)
{
    auto* const message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && message != nullptr && message->message == WM_KEYDOWN) {
        if (g_hookFaults) CommitFault(TestFault::kAccessViolation);
        message->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
void HookInActivate(HWND) { SetWindowsHookExA(WH_GETMESSAGE, &KeyEatingHook, nullptr, GetCurrentThreadId()); }

// The host's window, counting the key presses it gets.
int g_hostKeys = 0;
LRESULT CALLBACK KeyCountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN) ++g_hostKeys;
    return DefWindowProcA(window, message, wParam, lParam);
}
OwnedWindow KeyCountingWindow()
{
    static const ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &KeyCountingProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "QuillTestKeyCounter";
        return RegisterClassA(&windowClass);
    }();
    static_cast<void>(registered);
    return OwnedWindow(CreateWindowExA(0, "QuillTestKeyCounter", "host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                       nullptr, GetModuleHandleA(nullptr), nullptr));
}
// The host's loop over what waits now.
void DispatchWaiting()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
// One key press posted to the host's window, and the host's loop run over it.
void PressKey(HWND window)
{
    PostMessageA(window, WM_KEYDOWN, 'A', 1);
    DispatchWaiting();
}

TEST(PluginProcedures, AHookOfThePlugInsRunsUnderItsGuardAndGoesWithItsEnd)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    for (const bool faults : {true, false}) {
        SCOPED_TRACE(faults ? "a hook that faults on the host's key" : "a hook that eats the host's keys");
        g_hookFaults = faults;
        g_hostKeys = 0;
        modules.look.onActivate = &HookInActivate;
        OwnedWindow hostWindow = KeyCountingWindow();
        HostedModule module(modules.Make(kEditorStateInstrumentText));
        ASSERT_NE(module.OpenEditor(hostWindow.Get()), nullptr);
        PressKey(hostWindow.Get());
        if (faults) {
            const std::string text = FaultOf(module);
            EXPECT_EQ(text.find("access violation writing 0x00000010 in "), 0u) << text;
            EXPECT_NE(text.find(" during a hook procedure (C0000005)"), std::string::npos) << text;
            EXPECT_EQ(g_hostKeys, 1) << "the key the faulted hook was given never reached the host";
        } else {
            EXPECT_EQ(FaultOf(module), "");
            EXPECT_EQ(g_hostKeys, 0) << "the plug-in's hook did not run";
            module.CloseEditor();
        }
        module.End();
        const int keys = g_hostKeys;
        PressKey(hostWindow.Get());
        EXPECT_EQ(g_hostKeys, keys + 1) << "the module's hook outlived it";
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultOf(healthy), "");
    }
    modules.look.onActivate = nullptr;
    g_hookFaults = false;
}

// What a plug-in leaves changed, each at a place of its own.
const char* g_localeSet = nullptr;
void GermanLocale(HWND) { g_localeSet = std::setlocale(LC_ALL, "German"); }
void IdlePriority() { SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS); }
// A subclass of the page's that moves the current directory at kFaultNow
// (a file dialog's way), posted so that the host's loop runs it.
WNDPROC g_belowPage = nullptr;
LRESULT CALLBACK DirectoryMovingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kFaultNow) {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        SetCurrentDirectoryA(temp);
    }
    return CallWindowProcA(g_belowPage, window, message, wParam, lParam);
}
void SubclassPageToMoveDirectory(HWND page)
{
    g_belowPage =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DirectoryMovingProc)));
}

// A timer procedure that clears the error mode (a crash reporter's way) at
// its one firing, in the host's loop.
volatile LONG g_errorModeTimerFired = 0;
void CALLBACK ErrorModeTimer(HWND window, UINT, UINT_PTR id, DWORD)
{
    KillTimer(window, id);
    SetErrorMode(0);
    InterlockedExchange(&g_errorModeTimerFired, 1);
}
void SetErrorModeTimer(HWND) { SetTimer(nullptr, 0, 1, &ErrorModeTimer); }

std::string Directory()
{
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    return directory;
}

std::string Formatted(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

TEST(PluginProcedures, StateThePlugInLeavesIsPutBackAroundItsSlotsAndProceduresAndNamed)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const DWORD priority = GetPriorityClass(GetCurrentProcess());
    const std::string directory = Directory();
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    ASSERT_EQ(Formatted(0.25), "0.25");
    const struct {
        const char* name;
        bool siteOffer;              // else in the editor
        void (*onActivate)(HWND);
        const char* words;           // the line's start
    } cases[] = {
        {"process priority class idle in the site offer", true, nullptr,
         "during the site offer: process priority class 0x40 (was 0x"},
        {"the C runtime's locale German in Activate", false, &GermanLocale,
         "during the editor: C runtime locale changed (put back)"},
        {"the current directory moved in a window message the host's loop runs", false, &SubclassPageToMoveDirectory,
         "during a window message: current directory changed (put back)"},
        {"the error mode cleared in a timer procedure the host's loop runs", false, &SetErrorModeTimer,
         "during a timer procedure: error mode 0x0 (was 0x"},
    };
    const UINT errorMode = GetErrorMode();
    ASSERT_NE(errorMode, 0u) << "a cleared error mode would change nothing";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modules.script = InstrumentScript();
        modules.script.stateIn = c.siteOffer ? FaultSite::kSiteOffer : FaultSite::kNowhere;
        modules.script.leaveState = c.siteOffer ? &IdlePriority : nullptr;
        modules.look.onActivate = c.onActivate;
        g_localeSet = nullptr;
        g_errorModeTimerFired = 0;
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule module(modules.Make(c.siteOffer ? kScriptableInstrumentText : kEditorStateInstrumentText));
        ASSERT_NE(module.Get(), nullptr);
        if (!c.siteOffer) {
            ASSERT_NE(module.OpenEditor(hostWindow.Get()), nullptr);
            if (c.onActivate == &GermanLocale) {
                ASSERT_NE(g_localeSet, nullptr) << "the platform knows no German locale";
            }
            if (c.onActivate == &SubclassPageToMoveDirectory) {
                PostMessageA(modules.pages.pageWindow, kFaultNow, 0, 0);
                DispatchWaiting();
            }
            if (c.onActivate == &SetErrorModeTimer) {
                ASSERT_TRUE(PumpUntil([] { return g_errorModeTimerFired != 0; }));
            }
        }
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), priority);
        EXPECT_EQ(Directory(), directory);
        EXPECT_EQ(GetErrorMode(), errorMode);
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale);
        EXPECT_EQ(Formatted(0.25), "0.25");
        EXPECT_EQ(std::atof("0.25"), 0.25);
        EXPECT_EQ(FaultOf(module), "") << "a state left changed is no fault";
        const std::string text = ChangesOf(module);
        EXPECT_EQ(text.find(c.words), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one change, one line: " << text;
        if (!c.siteOffer) module.CloseEditor();
        module.End();
        EXPECT_EQ(healthy.Render(), before);
    }
    modules.look.onActivate = nullptr;
    EXPECT_EQ(ChangesOf(healthy), "");
}

// One of the faulty instruments, its code in its DLL as a plug-in's is,
// offered to the adapter from this process.
class FaultyInDll {
public:
    explicit FaultyInDll(const TestInstrumentClass& kind) : library_(LoadLibraryA(kFaultyLibraryName)), clsid_(kind.clsid)
    {
        if (library_ == nullptr) return;
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        const auto getClassObject =
            reinterpret_cast<GetClassObject>(reinterpret_cast<void (*)()>(GetProcAddress(library_, "DllGetClassObject")));
        if (getClassObject == nullptr ||
            getClassObject(kind.clsid, IID_IClassFactory, reinterpret_cast<void**>(classes_.Put())) != S_OK) {
            return;
        }
        factory_ = std::make_unique<InstrumentFactory>(
            kind.clsid, [this](REFIID iid, void** out) { return classes_->CreateInstance(nullptr, iid, out); });
        clsidText_ = ClsidString(kind.clsid);
        ScratchRegistry registry;
        registry.AddInstrument(clsidText_.c_str(), kind.description);
        handler_ = FaultyModules::Host().CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        registry.Restore();
    }
    ~FaultyInDll()
    {
        if (handler_ != nullptr) TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags});
        factory_.reset();
        classes_.Reset();
        CoFreeUnusedLibraries();
        if (library_ != nullptr) FreeLibrary(library_);
    }
    FaultyInDll(const FaultyInDll&) = delete;
    FaultyInDll& operator=(const FaultyInDll&) = delete;

    void* Make()
    {
        if (handler_ == nullptr) return nullptr;
        return reinterpret_cast<void*>(TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(clsidText_.c_str())}));
    }

private:
    HMODULE library_;
    CLSID clsid_;
    ComPtr<IClassFactory> classes_;
    std::unique_ptr<InstrumentFactory> factory_;
    std::string clsidText_;
    void* handler_ = nullptr;
};

// The host's window the plug-in's thread looks for, counting kHostPing.
constexpr UINT kHostPing = WM_APP + 0x22;
int g_hostPings = 0;
LRESULT CALLBACK SubclassTargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kHostPing) ++g_hostPings;
    return DefWindowProcA(window, message, wParam, lParam);
}
OwnedWindow SubclassTarget()
{
    static const ATOM registered = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = &SubclassTargetProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kSubclassTargetClass;
        return RegisterClassA(&windowClass);
    }();
    static_cast<void>(registered);
    return OwnedWindow(CreateWindowExA(0, kSubclassTargetClass, "host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                       nullptr, GetModuleHandleA(nullptr), nullptr));
}

TEST(PluginProcedures, AHostWindowAPlugInThreadSubclassesIsGuardedAndTakenOutAtTheModulesFaultOrEnd)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    FaultyInDll plugIn(FaultyClassOf(Fault::kSubclassesHostWindowFromItsThread));
    for (const bool faults : {true, false}) {
        SCOPED_TRACE(faults ? "its procedure faults while the module lives" : "the module ends first");
        g_hostPings = 0;
        OwnedWindow target = SubclassTarget();
        const auto hostProc = reinterpret_cast<LONG_PTR>(&SubclassTargetProc);
        HostedModule module(plugIn.Make());
        ASSERT_NE(module.Get(), nullptr);
        // The plug-in's thread subclasses the window in its own time.
        ASSERT_TRUE(PumpUntil([&] { return GetWindowLongPtrA(target.Get(), GWLP_WNDPROC) != hostProc; }));
        SendMessageA(target.Get(), kHostPing, 0, 0);
        EXPECT_EQ(g_hostPings, 1) << "the host's procedure below the plug-in's lost its message";
        if (faults) {
            // Posted, so the host's own loop dispatches it: unguarded, the process ends.
            PostMessageA(target.Get(), kSubclassFaultMessage, 0, 0);
            DispatchWaiting();
            const std::string text = FaultOf(module);
            EXPECT_EQ(text.find("access violation writing 0x00000010 in Quillmere Faulty Instruments.dll+0x"), 0u) << text;
            EXPECT_NE(text.find(" during a window message (C0000005)"), std::string::npos) << text;
        } else {
            EXPECT_EQ(FaultOf(module), "");
        }
        module.End();
        ASSERT_TRUE(IsWindow(target.Get())) << "the adapter destroyed the host's window";
        EXPECT_EQ(GetWindowLongPtrA(target.Get(), GWLP_WNDPROC), hostProc) << "the plug-in's procedure outlived its module";
        // Where the plug-in's procedure still on the window would end the process.
        PostMessageA(target.Get(), kSubclassFaultMessage, 0, 0);
        PostMessageA(target.Get(), kHostPing, 0, 0);
        DispatchWaiting();
        EXPECT_EQ(g_hostPings, 2);
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultOf(healthy), "");
    }
}

// The same through a DLL the plug-in loads from its own folder, whose own
// imports subclass the host's window and post the quit: the helper's code is
// its module's, its procedure guarded and its quit withdrawn.
TEST(PluginProcedures, AHostWindowThePlugInsHelperDllSubclassesIsGuardedAndItsQuitWithdrawn)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    FaultyInDll plugIn(FaultyClassOf(Fault::kHelperSubclassesHostWindow));
    g_hostPings = 0;
    OwnedWindow target = SubclassTarget();
    const auto hostProc = reinterpret_cast<LONG_PTR>(&SubclassTargetProc);
    HostedModule module(plugIn.Make());
    ASSERT_NE(module.Get(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return GetWindowLongPtrA(target.Get(), GWLP_WNDPROC) != hostProc; }));
    SendMessageA(target.Get(), kHostPing, 0, 0);
    EXPECT_EQ(g_hostPings, 1) << "the host's procedure below the helper's lost its message";

    PostMessageA(target.Get(), kHelperQuitMessage, 0, 0);
    DispatchWaiting();
    MSG quit;
    EXPECT_FALSE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the helper's quit reached the host's loop";
    PostQuitMessage(5);
    ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the host's own quit did not arrive";
    EXPECT_EQ(quit.wParam, 5u);

    // Posted, so the host's own loop dispatches it: unguarded, the process ends.
    PostMessageA(target.Get(), kSubclassFaultMessage, 0, 0);
    DispatchWaiting();
    const std::string text = FaultOf(module);
    EXPECT_EQ(text.find(std::string("access violation writing 0x00000010 in ") + kPlugInHelperLibraryName + "+0x"), 0u)
        << text;
    EXPECT_NE(text.find(" during a window message (C0000005)"), std::string::npos) << text;
    module.End();
    ASSERT_TRUE(IsWindow(target.Get())) << "the adapter destroyed the host's window";
    EXPECT_EQ(GetWindowLongPtrA(target.Get(), GWLP_WNDPROC), hostProc) << "the helper's procedure outlived its module";
    PostMessageA(target.Get(), kSubclassFaultMessage, 0, 0);
    PostMessageA(target.Get(), kHostPing, 0, 0);
    DispatchWaiting();
    EXPECT_EQ(g_hostPings, 2);
    EXPECT_EQ(healthy.Render(), before);
    EXPECT_EQ(FaultOf(healthy), "");
}

// Its timer, set past the stand-ins, makes a window of its DLL's code; a
// message to it faults inside another module's splash loop. Made there, the
// window is the culprit's by its procedure's image; made in the host's loop,
// no guard of the culprit's runs it, and the fault's address names the culprit.
HWND g_nag = nullptr;
void NagSplashLoop(HWND)
{
    PumpUntil([] { return (g_nag = FindWindowA(kNagWindowClass, nullptr)) != nullptr; });
    PostMessageA(g_nag, kSubclassFaultMessage, 0, 0);
    PumpUntil([] { return !FaultyModules::Host().FaultOf(g_culprit).empty(); });
}

TEST(PluginProcedures, AFaultInAPlugInsDllInsideAnotherModulesCallIsThatPlugInsModules)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    // Made before the DLL's handler scans a catalogue of its own.
    HostedModule innocents[2] = {HostedModule(modules.Make(kEditorStateInstrumentText)), HostedModule(modules.Make(kEditorStateInstrumentText))};
    FaultyInDll plugIn(FaultyClassOf(Fault::kTimerMakesAWindowPastItsImports));
    for (const bool madeInSplash : {true, false}) {
        SCOPED_TRACE(madeInSplash ? "its window made inside the innocent's splash loop" : "its window made in the host's loop");
        HostedModule& innocent = innocents[madeInSplash ? 0 : 1];
        ASSERT_NE(innocent.Get(), nullptr);
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        HostedModule culprit(plugIn.Make());
        ASSERT_NE(culprit.Get(), nullptr);
        g_culprit = culprit.Get();
        g_nag = nullptr;
        if (!madeInSplash) {
            ASSERT_TRUE(PumpUntil([] { return FindWindowA(kNagWindowClass, nullptr) != nullptr; }));
        }
        modules.look.onActivate = &NagSplashLoop;
        // A call the fault came in may end with it; its module goes on.
        const HWND editor = innocent.OpenEditor(hostWindow.Get());
        const std::string text = FaultOf(culprit);
        EXPECT_EQ(text.find("access violation writing 0x00000010 in Quillmere Faulty Instruments.dll+0x"), 0u) << text;
        EXPECT_NE(text.find(madeInSplash ? " during a window message (" : " during Activate ("), std::string::npos) << text;
        EXPECT_EQ(FaultOf(innocent), "") << "the module whose call ran the culprit's code was blamed";
        EXPECT_TRUE(AllZero(culprit.Render()));
        if (editor != nullptr) innocent.CloseEditor();
        modules.look.onActivate = nullptr;
        EXPECT_NE(innocent.OpenEditor(hostWindow.Get()), nullptr) << "the innocent module was silenced";
        innocent.CloseEditor();
        innocent.End();
        culprit.End();
        // A window of the culprit's that no guard took stays the plug-in's.
        if (IsWindow(g_nag)) {
            EXPECT_FALSE(madeInSplash) << "the faulted culprit's window stays";
            DestroyWindow(g_nag);
        }
        EXPECT_EQ(healthy.Render(), before);
        EXPECT_EQ(FaultOf(healthy), "");
    }
}

}  // namespace
