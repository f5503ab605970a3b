// The figures docs/containment.md gives for the window guard and for the
// exports that answer while the loader lock is held: a window made and
// destroyed on a thread with and without the window guard's hook, and one
// the module's call makes (which the guard takes); a message sent to a plain
// window and to a guarded one; a window property read, which the guard does
// not use; and exports 6 and 7 on a module while another thread holds the
// loader lock, beside the same calls with the lock free.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AdapterExports.h"
#include "BenchContext.h"
#include "HostSession.h"
#include "KernelHandle.h"
#include "Summary.h"
#include "NullInstrument.h"
#include "Timing.h"
#include "containment/guard/PluginGuard.h"
#include "containment/windows/PluginWindows.h"

namespace {

void AddRow(BenchContext& c, const char* section, const std::string& subject, const char* figure, const char* unit,
            const std::vector<double>& values)
{
    c.table->Add({section, subject, 0, figure, unit, Summary::Of(values)});
}

constexpr char kWindowClass[] = "QuillBenchWindow";
enum { kCreateModule = 3, kEndModule = 23 };
constexpr uint32_t kDeleteFlags = 1;
// Longer than any answer that does not wait for the loader lock, however
// busy the machine; an export that waits for it is reported instead.
constexpr DWORD kLoaderLockPatienceMs = 20000;

// The procedure is the host's own code, so a window the module's call makes
// is the module's: the guard never takes one whose procedure is the platform's.
LRESULT CALLBACK BenchWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(window, message, wparam, lparam);
}

ATOM RegisterBenchWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = BenchWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassA(&windowClass);
}

HWND MakeWindow() { return CreateWindowExA(0, kWindowClass, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr); }

void RunWindows(BenchContext& c)
{
    if (RegisterBenchWindow() == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        std::fprintf(stderr, "bench: cannot register the window class\n");
        return;
    }
    // The plain figures first: a thread that no module watches has no hook.
    HWND plain = MakeWindow();
    SetPropA(plain, "QuillBench", reinterpret_cast<HANDLE>(1));
    PluginGuard guard;
    std::vector<std::vector<double>> plainTimes;
    const std::vector<BlockLoop> unwatched = {
        [](int n) {
            for (int i = 0; i < n; ++i) DestroyWindow(MakeWindow());
        },
        [plain](int n) {
            for (int i = 0; i < n; ++i) SendMessageA(plain, WM_USER, 0, 0);
        },
        [plain](int n) {
            for (int i = 0; i < n; ++i) GetPropA(plain, "QuillBench");
        },
    };
    plainTimes = TimeVariants(unwatched, c.repetitions, c.batchMicros);

    std::vector<std::vector<double>> watchedTimes;
    HWND guarded = nullptr;
    {
        PluginWindows windows(guard);
        windows.WatchThread();
        guard.Call("bench", [&] { guarded = MakeWindow(); });
        const bool taken = guarded != nullptr &&
                           GetWindowLongPtrA(guarded, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&BenchWindowProc);
        if (!taken) std::fprintf(stderr, "bench: the window the module's call made was not taken by the guard\n");
        const std::vector<BlockLoop> watched = {
            [](int n) {
                for (int i = 0; i < n; ++i) DestroyWindow(MakeWindow());
            },
            [&guard](int n) {
                for (int i = 0; i < n; ++i) {
                    HWND made = nullptr;
                    guard.Call("bench", [&made] { made = MakeWindow(); });
                    DestroyWindow(made);
                }
            },
            [guarded](int n) {
                for (int i = 0; i < n; ++i) SendMessageA(guarded, WM_USER, 0, 0);
            },
        };
        watchedTimes = TimeVariants(watched, c.repetitions, c.batchMicros);
        DestroyWindow(guarded);
        windows.LetGo();
    }
    DestroyWindow(plain);
    if (guard.Faulted()) std::fprintf(stderr, "bench: a guarded window call faulted\n");

    AddRow(c, "windows", "window made and destroyed", "no hook on the thread", "us/window", plainTimes[0]);
    AddRow(c, "windows", "window made and destroyed", "the guard's hook on the thread", "us/window", watchedTimes[0]);
    AddRow(c, "windows", "window made and destroyed", "made in the module's call (taken)", "us/window",
           watchedTimes[1]);
    AddRow(c, "windows", "window made and destroyed", "overhead hook-none", "us/window",
           Differences(watchedTimes[0], plainTimes[0]));
    AddRow(c, "windows", "window made and destroyed", "overhead taken-none", "us/window",
           Differences(watchedTimes[1], plainTimes[0]));
    AddRow(c, "windows", "message sent on the thread", "plain window", "us/message", plainTimes[1]);
    AddRow(c, "windows", "message sent on the thread", "guarded window", "us/message", watchedTimes[2]);
    AddRow(c, "windows", "message sent on the thread", "overhead guarded-plain", "us/message",
           Differences(watchedTimes[2], plainTimes[1]));
    AddRow(c, "windows", "window property", "GetProp", "us/call", plainTimes[2]);
}

using LoaderLockCall = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using LoaderUnlockCall = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

// Repetitions of export 6 and of export 7 on a module, on a thread of their
// own that started before the loader lock is taken (a thread's start and end
// wait for it): ready set once it runs, then timed once go is set, and done
// set when they are.
using ModuleText = int32_t(__cdecl*)(void* module, char* text, int32_t capacity);
struct ExportTiming {
    int repetitions = 0;
    void* module = nullptr;
    // Taken before: GetProcAddress itself waits for the loader lock.
    ModuleText faultExport = nullptr;
    ModuleText changesExport = nullptr;
    KernelHandle ready{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    KernelHandle go{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    KernelHandle done{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    std::vector<double> fault;
    std::vector<double> changes;
};

DWORD WINAPI TimeExports(void* parameter)
{
    auto* timing = static_cast<ExportTiming*>(parameter);
    SetEvent(timing->ready.Get());
    WaitForSingleObject(timing->go.Get(), INFINITE);
    char text[512];
    timing->fault = TimeCalls([&] { timing->faultExport(timing->module, text, sizeof text); }, timing->repetitions);
    timing->changes = TimeCalls([&] { timing->changesExport(timing->module, text, sizeof text); }, timing->repetitions);
    SetEvent(timing->done.Get());
    return 0;
}

// Holds the loader lock on a thread of its own, as a DLL's entry function
// does while it runs, from when it is made until release is set.
struct LoaderLockHolding {
    LoaderLockCall lock = nullptr;
    LoaderUnlockCall unlock = nullptr;
    KernelHandle held{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    KernelHandle release{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    bool locked = false;
};

DWORD WINAPI HoldLoaderLock(void* parameter)
{
    auto* holding = static_cast<LoaderLockHolding*>(parameter);
    ULONG_PTR cookie = 0;
    holding->locked = holding->lock(0, nullptr, &cookie) >= 0;
    SetEvent(holding->held.Get());
    WaitForSingleObject(holding->release.Get(), INFINITE);
    if (holding->locked) holding->unlock(0, cookie);
    return 0;
}

// The exports timed with the lock free, or held by another thread; false
// when they did not finish within the patience (they waited for the lock).
bool TimeExportsWith(bool lockHeld, ExportTiming& timing)
{
    KernelHandle timer(CreateThread(nullptr, 0, &TimeExports, &timing, 0, nullptr));
    if (!timer || !timing.ready || !timing.go || !timing.done) return false;
    if (WaitForSingleObject(timing.ready.Get(), kLoaderLockPatienceMs) != WAIT_OBJECT_0) {
        SetEvent(timing.go.Get());
        WaitForSingleObject(timer.Get(), INFINITE);
        return false;
    }
    LoaderLockHolding holding;
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    holding.lock = reinterpret_cast<LoaderLockCall>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    holding.unlock =
        reinterpret_cast<LoaderUnlockCall>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    KernelHandle holder;
    if (lockHeld) {
        if (holding.lock == nullptr || holding.unlock == nullptr || !holding.held || !holding.release) return false;
        holder = KernelHandle(CreateThread(nullptr, 0, &HoldLoaderLock, &holding, 0, nullptr));
        if (!holder || WaitForSingleObject(holding.held.Get(), kLoaderLockPatienceMs) != WAIT_OBJECT_0 ||
            !holding.locked) {
            std::fprintf(stderr, "bench: cannot hold the loader lock\n");
            SetEvent(holding.release.Get());
            SetEvent(timing.go.Get());
            if (holder) WaitForSingleObject(holder.Get(), INFINITE);
            WaitForSingleObject(timer.Get(), INFINITE);
            return false;
        }
    }
    SetEvent(timing.go.Get());
    const bool finished = WaitForSingleObject(timing.done.Get(), kLoaderLockPatienceMs) == WAIT_OBJECT_0;
    if (lockHeld) {
        SetEvent(holding.release.Get());
        WaitForSingleObject(holder.Get(), INFINITE);
    }
    // Once the lock is free a waiting export finishes, before its module ends.
    WaitForSingleObject(timer.Get(), INFINITE);
    return finished;
}

void RunExportsUnderLoaderLock(BenchContext& c)
{
    const std::string clsid = ClsidText(CLSID_NullInstrumentDirect);
    void* module = reinterpret_cast<void*>(CallSlot(c.adapter->Handler(), kCreateModule, {Word(clsid.c_str())}));
    if (module == nullptr) {
        std::fprintf(stderr, "bench: cannot make the null instrument's module\n");
        return;
    }
    const HMODULE adapter = GetModuleHandleA(kAdapterFileName);
    const auto exported = [adapter](int ordinal) {
        return reinterpret_cast<ModuleText>(
            reinterpret_cast<void (*)()>(GetProcAddress(adapter, MAKEINTRESOURCEA(ordinal))));
    };
    for (const bool lockHeld : {false, true}) {
        ExportTiming timing;
        timing.repetitions = c.repetitions;
        timing.module = module;
        timing.faultExport = exported(adapter_export::kVeskModuleFault);
        timing.changesExport = exported(adapter_export::kVeskModuleFloatingPointChanges);
        if (timing.faultExport == nullptr || timing.changesExport == nullptr) break;
        if (!TimeExportsWith(lockHeld, timing)) {
            if (lockHeld) std::fprintf(stderr, "bench: an export waited for the loader lock\n");
            continue;
        }
        const char* figure = lockHeld ? "loader lock held by another thread" : "loader lock free";
        AddRow(c, "exports", "6 (fault), healthy module", figure, "us/call", timing.fault);
        AddRow(c, "exports", "7 (changes), healthy module", figure, "us/call", timing.changes);
    }
    CallSlot(module, kEndModule, {kDeleteFlags});
}

}  // namespace

void RunContainment(BenchContext& c)
{
    RunWindows(c);
    RunExportsUnderLoaderLock(c);
}
