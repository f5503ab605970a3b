#include "containment/windows/PageWindows.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <unordered_map>

#include "containment/AdapterImage.h"
#include "containment/windows/PluginImports.h"
#include "containment/guard/PluginGuard.h"
#include "WindowsHook.h"

// What marks a host zone on the thread's exception chain.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillHostZoneHandler(EXCEPTION_RECORD* record, void* establisher,
                                                              CONTEXT* context, void* dispatcher);

// One window with a procedure of ours on top. A table finds the record from
// the window's handle; the module's list owns it until
// the window is destroyed or the module ends. A record whose module ended
// while another procedure sat on top of ours is the window's own from then on.
struct PageWindows::Window {
    PageWindows* owner;  // null once the module let go
    HWND window;
    bool made;           // by the plug-in's code; else a window it subclassed
    bool unicode;        // the character set ours was set in, which windowProc takes
    bool dialog;
    WNDPROC windowProc = nullptr;  // what ours calls: the plug-in's, or the top below ours
    DLGPROC dialogProc = nullptr;
    bool dialogUnicode = false;
    bool dialogSeen = false;  // its dialog procedure was considered
    // A window the plug-in did not make: its procedure below the plug-in's.
    WNDPROC hostProc = nullptr;
    bool hostUnicode = false;
    bool silenced = false;  // let go by a faulted module: the plug-in is not called again
};

// A comctl32 subclass the plug-in set, registered with ours in its place.
struct PageWindows::Subclass {
    PageWindows* owner;
    HWND window;
    SUBCLASSPROC proc;
    UINT_PTR id;
    DWORD_PTR data;
};

namespace {

constexpr char kDialogClass[] = "#32770";

// Every module's windows, found from the hook, the stand-ins and the guard
// of the call that runs. Plain globals: a function-local static would cost
// the runtime's guard lock, a handle the library never gives back.
SRWLOCK g_watchLock = SRWLOCK_INIT;
std::vector<PageWindows*> g_watching;

// The hook on each thread some module is called on, shared by them all.
struct ThreadHook {
    DWORD thread;
    int users;
    WindowsHook hook;
};
std::vector<ThreadHook> g_hooks;

class WatchLock {
public:
    WatchLock() noexcept { AcquireSRWLockExclusive(&g_watchLock); }
    ~WatchLock() { ReleaseSRWLockExclusive(&g_watchLock); }
    WatchLock(const WatchLock&) = delete;
    WatchLock& operator=(const WatchLock&) = delete;
};

// comctl32's subclass functions, found once it is loaded; by ordinal, which
// is all some builds of it export them by.
using SetSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR);
using GetSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);
using RemoveSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR);
using DefSubclassFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
SetSubclassFn g_setSubclass = nullptr;
GetSubclassFn g_getSubclass = nullptr;
RemoveSubclassFn g_removeSubclass = nullptr;
DefSubclassFn g_defSubclass = nullptr;

HMODULE ModuleOf(const void* address) noexcept
{
    HMODULE module = nullptr;
    if (address == nullptr ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}

// A module of the Windows folder: the platform's, never the plug-in's.
bool IsPlatformModule(HMODULE module) noexcept
{
    wchar_t folder[MAX_PATH] = {};
    wchar_t file[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (module == nullptr || length == 0 || length >= MAX_PATH || GetModuleFileNameW(module, file, MAX_PATH) == 0) {
        return false;
    }
    return _wcsnicmp(file, folder, length) == 0 && (file[length] == L'\\' || folder[length - 1] == L'\\');
}

// Read and written in the character set given: the other one would hand out
// the platform's conversion handle instead of the procedure itself.
LONG_PTR ReadLong(HWND window, int index, bool unicode) noexcept
{
    return unicode ? GetWindowLongPtrW(window, index) : GetWindowLongPtrA(window, index);
}
LONG_PTR WriteLong(HWND window, int index, LONG_PTR value, bool unicode) noexcept
{
    return unicode ? SetWindowLongPtrW(window, index, value) : SetWindowLongPtrA(window, index, value);
}

bool IsDialog(HWND window) noexcept
{
    char name[sizeof kDialogClass + 1] = {};
    return GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, kDialogClass) == 0;
}

// Each window's record, found on every message to it: a window property
// would cost a server call each time (18 µs here, against 0.7 µs for the
// whole of a message sent on the thread).
SRWLOCK g_recordsLock = SRWLOCK_INIT;
std::unordered_map<HWND, PageWindows::Window*> g_records;

PageWindows::Window* RecordOf(HWND window) noexcept
{
    AcquireSRWLockShared(&g_recordsLock);
    const auto found = g_records.find(window);
    PageWindows::Window* const record = found != g_records.end() ? found->second : nullptr;
    ReleaseSRWLockShared(&g_recordsLock);
    return record;
}

void Remember(HWND window, PageWindows::Window* record) noexcept
{
    AcquireSRWLockExclusive(&g_recordsLock);
    g_records[window] = record;
    ReleaseSRWLockExclusive(&g_recordsLock);
}

void ForgetRecord(HWND window) noexcept
{
    AcquireSRWLockExclusive(&g_recordsLock);
    g_records.erase(window);
    ReleaseSRWLockExclusive(&g_recordsLock);
}

}  // namespace

// The stand-ins the plug-in's import table names, and what they share.
struct Stand {
    using Window = PageWindows::Window;
    using Subclass = PageWindows::Subclass;

    static LONG_PTR Ours(int index) noexcept
    {
        return index == GWLP_WNDPROC ? reinterpret_cast<LONG_PTR>(&PageWindows::GuardedWindowProc)
                                     : reinterpret_cast<LONG_PTR>(&PageWindows::GuardedDialogProc);
    }
    // The procedure ours calls at that index, and its character set.
    static LONG_PTR Below(const Window* record, int index) noexcept
    {
        return index == GWLP_WNDPROC ? reinterpret_cast<LONG_PTR>(record->windowProc)
                                     : reinterpret_cast<LONG_PTR>(record->dialogProc);
    }
    static void SetBelow(Window* record, int index, LONG_PTR proc) noexcept
    {
        if (index == GWLP_WNDPROC) {
            record->windowProc = reinterpret_cast<WNDPROC>(proc);
        } else {
            record->dialogProc = reinterpret_cast<DLGPROC>(proc);
        }
    }
    static bool& BelowUnicode(Window* record, int index) noexcept
    {
        return index == GWLP_WNDPROC ? record->unicode : record->dialogUnicode;
    }
    // Ours stands on top of the window's procedure at that index.
    static bool Layered(Window* record, int index) noexcept
    {
        if (record == nullptr || record->owner == nullptr || Below(record, index) == 0) return false;
        if (index == DWLP_DLGPROC && !record->dialog) return false;
        return ReadLong(record->window, index, BelowUnicode(record, index)) == Ours(index);
    }
    static bool IsProcIndex(int index) noexcept { return index == GWLP_WNDPROC || index == DWLP_DLGPROC; }

    // Runs change with ours off the window's top and puts it back above
    // whatever the change left there, so comctl32 keeps its chain below ours.
    template <class F>
    static BOOL WithoutLayer(HWND window, F&& change) noexcept
    {
        Window* const record = RecordOf(window);
        if (!Layered(record, GWLP_WNDPROC)) return change();
        WriteLong(window, GWLP_WNDPROC, Below(record, GWLP_WNDPROC), record->unicode);
        const BOOL result = change();
        record->unicode = IsWindowUnicode(window) != FALSE;
        record->windowProc = reinterpret_cast<WNDPROC>(ReadLong(window, GWLP_WNDPROC, record->unicode));
        WriteLong(window, GWLP_WNDPROC, Ours(GWLP_WNDPROC), record->unicode);
        return result;
    }

    static LONG Set(HWND window, int index, LONG value, bool unicode) noexcept
    {
        if (!IsProcIndex(index)) return static_cast<LONG>(WriteLong(window, index, value, unicode));
        Window* const record = RecordOf(window);
        if (Layered(record, index)) {
            // The plug-in's procedure goes in below ours; the platform
            // converts between the character sets as it would without us.
            WriteLong(window, index, Below(record, index), BelowUnicode(record, index));
            const LONG_PTR previous = WriteLong(window, index, value, unicode);
            WriteLong(window, index, Ours(index), unicode);
            SetBelow(record, index, value);
            BelowUnicode(record, index) = unicode;
            return static_cast<LONG>(previous);
        }
        if (index == GWLP_WNDPROC && record == nullptr && value != 0) {
            if (PageWindows* const calling = PageWindows::Calling()) {
                if (calling->HostRecord(window, value, unicode) != nullptr) {
                    // What the plug-in calls down to runs the host's procedure as the host's.
                    return static_cast<LONG>(reinterpret_cast<LONG_PTR>(&PageWindows::HostWindowProc));
                }
            }
        }
        return static_cast<LONG>(WriteLong(window, index, value, unicode));
    }

    static LONG Get(HWND window, int index, bool unicode) noexcept
    {
        Window* const record = IsProcIndex(index) ? RecordOf(window) : nullptr;
        if (!Layered(record, index)) return static_cast<LONG>(ReadLong(window, index, unicode));
        const LONG_PTR below = Below(record, index);
        const bool belowUnicode = BelowUnicode(record, index);
        if (belowUnicode == unicode) return static_cast<LONG>(below);
        // The platform's handle for the other character set.
        WriteLong(window, index, below, belowUnicode);
        const LONG_PTR converted = ReadLong(window, index, unicode);
        WriteLong(window, index, Ours(index), belowUnicode);
        return static_cast<LONG>(converted);
    }

    static LONG WINAPI SetLongA(HWND window, int index, LONG value) { return Set(window, index, value, false); }
    static LONG WINAPI SetLongW(HWND window, int index, LONG value) { return Set(window, index, value, true); }
    static LONG WINAPI GetLongA(HWND window, int index) { return Get(window, index, false); }
    static LONG WINAPI GetLongW(HWND window, int index) { return Get(window, index, true); }

    // A quit the plug-in's code posts on a host thread would end the host's loop.
    static void WINAPI PostQuit(int exitCode)
    {
        if (PageWindows::Calling() == nullptr) ::PostQuitMessage(exitCode);
    }

    static Subclass* Find(HWND window, SUBCLASSPROC proc, UINT_PTR id) noexcept
    {
        const WatchLock lock;
        for (PageWindows* watcher : g_watching) {
            for (const std::unique_ptr<Subclass>& entry : watcher->subclasses_) {
                if (entry->window == window && entry->proc == proc && entry->id == id) return entry.get();
            }
        }
        return nullptr;
    }

    static BOOL WINAPI SetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data)
    {
        if (g_setSubclass == nullptr) return FALSE;
        PageWindows* const calling = proc != nullptr ? PageWindows::Calling() : nullptr;
        if (calling == nullptr) return g_setSubclass(window, proc, id, data);
        if (Subclass* const known = Find(window, proc, id)) {
            known->data = data;
            return TRUE;
        }
        std::unique_ptr<Subclass> entry(new (std::nothrow) Subclass{calling, window, proc, id, data});
        if (!entry) return FALSE;
        Subclass* const raw = entry.get();
        const BOOL set = WithoutLayer(window, [&] {
            return g_setSubclass(window, &PageWindows::GuardedSubclassProc, reinterpret_cast<UINT_PTR>(raw),
                                 reinterpret_cast<DWORD_PTR>(raw));
        });
        if (set) {
            const WatchLock lock;
            calling->subclasses_.push_back(std::move(entry));
        }
        return set;
    }

    static BOOL WINAPI RemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id)
    {
        if (g_removeSubclass == nullptr) return FALSE;
        Subclass* const entry = Find(window, proc, id);
        if (entry == nullptr) return g_removeSubclass(window, proc, id);
        const BOOL removed = WithoutLayer(window, [&] {
            return g_removeSubclass(window, &PageWindows::GuardedSubclassProc, reinterpret_cast<UINT_PTR>(entry));
        });
        PageWindows::ForgetSubclass(entry);
        return removed;
    }

    static BOOL WINAPI GetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* data)
    {
        if (g_getSubclass == nullptr) return FALSE;
        Subclass* const entry = Find(window, proc, id);
        if (entry == nullptr) return g_getSubclass(window, proc, id, data);
        if (data != nullptr) *data = entry->data;
        return TRUE;
    }

    // Below the plug-in's subclass on a window it did not make lies the host's code.
    static LRESULT WINAPI DefSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (g_defSubclass == nullptr) return 0;
        const Window* const record = RecordOf(window);
        if (record != nullptr && record->made) return g_defSubclass(window, message, wParam, lParam);
        LRESULT result = 0;
        PluginGuard::ForHost([&] { result = g_defSubclass(window, message, wParam, lParam); });
        return result;
    }
};

namespace {

enum Replaced {
    kSetWindowLongA, kSetWindowLongW, kGetWindowLongA, kGetWindowLongW, kPostQuitMessage,
    kSetWindowSubclass, kGetWindowSubclass, kRemoveWindowSubclass, kDefSubclassProc, kReplacedCount
};

// Filled under the watch lock before any patch; comctl32's entries once it is loaded.
PluginImports::Replacement g_replacements[kReplacedCount] = {};

void ResolveReplacements() noexcept
{
    const WatchLock lock;
    const HMODULE user32 = GetModuleHandleA("user32.dll");
    const auto user = [user32](Replaced at, const char* name, const void* ours) {
        g_replacements[at] = {user32 != nullptr ? reinterpret_cast<const void*>(GetProcAddress(user32, name)) : nullptr, ours};
    };
    user(kSetWindowLongA, "SetWindowLongA", reinterpret_cast<const void*>(&Stand::SetLongA));
    user(kSetWindowLongW, "SetWindowLongW", reinterpret_cast<const void*>(&Stand::SetLongW));
    user(kGetWindowLongA, "GetWindowLongA", reinterpret_cast<const void*>(&Stand::GetLongA));
    user(kGetWindowLongW, "GetWindowLongW", reinterpret_cast<const void*>(&Stand::GetLongW));
    user(kPostQuitMessage, "PostQuitMessage", reinterpret_cast<const void*>(&Stand::PostQuit));
    if (g_setSubclass != nullptr) return;
    const HMODULE comctl32 = GetModuleHandleA("comctl32.dll");
    if (comctl32 == nullptr) return;
    // Through the generic function type, which any function type casts to and from.
    const auto ordinal = [comctl32](WORD number) {
        return reinterpret_cast<void (*)()>(GetProcAddress(comctl32, MAKEINTRESOURCEA(number)));
    };
    const auto getSubclass = reinterpret_cast<GetSubclassFn>(ordinal(411));
    const auto removeSubclass = reinterpret_cast<RemoveSubclassFn>(ordinal(412));
    const auto defSubclass = reinterpret_cast<DefSubclassFn>(ordinal(413));
    const auto setSubclass = reinterpret_cast<SetSubclassFn>(ordinal(410));
    if (setSubclass == nullptr || getSubclass == nullptr || removeSubclass == nullptr || defSubclass == nullptr) return;
    g_getSubclass = getSubclass;
    g_removeSubclass = removeSubclass;
    g_defSubclass = defSubclass;
    g_setSubclass = setSubclass;
    g_replacements[kSetWindowSubclass] = {reinterpret_cast<const void*>(setSubclass),
                                          reinterpret_cast<const void*>(&Stand::SetSubclass)};
    g_replacements[kGetWindowSubclass] = {reinterpret_cast<const void*>(getSubclass),
                                          reinterpret_cast<const void*>(&Stand::GetSubclass)};
    g_replacements[kRemoveWindowSubclass] = {reinterpret_cast<const void*>(removeSubclass),
                                             reinterpret_cast<const void*>(&Stand::RemoveSubclass)};
    g_replacements[kDefSubclassProc] = {reinterpret_cast<const void*>(defSubclass),
                                        reinterpret_cast<const void*>(&Stand::DefSubclass)};
}

}  // namespace

PageWindows::PageWindows(PluginGuard& guard) noexcept : guard_(guard)
{
    const WatchLock lock;
    g_watching.push_back(this);
}

PageWindows::~PageWindows()
{
    LetGo();
}

PageWindows* PageWindows::Calling() noexcept
{
    const auto* frame = static_cast<const PluginGuardFrame*>(GuardSlot::Get());
    if (frame == nullptr || frame->guard == nullptr) {
        return nullptr;
    }
    // Inside the call the adapter may run the host's code, in a zone of its own.
    struct Registration {
        const Registration* next;
        const void* handler;
    };
    // The plug-in may have left the chain wrong: only links on this stack are read.
    const Registration* registration;
    uintptr_t high;
    uintptr_t low;
    asm volatile("movl %%fs:0, %0\n\tmovl %%fs:4, %1\n\tmovl %%fs:8, %2" : "=r"(registration), "=r"(high), "=r"(low));
    for (; reinterpret_cast<uintptr_t>(registration) >= low &&
           reinterpret_cast<uintptr_t>(registration) + sizeof(Registration) <= high &&
           registration != reinterpret_cast<const Registration*>(frame);
         registration = registration->next) {
        if (registration->handler == reinterpret_cast<const void*>(&QuillHostZoneHandler)) return nullptr;
    }
    const WatchLock lock;
    for (PageWindows* watcher : g_watching) {
        if (&watcher->guard_ == frame->guard) return watcher;
    }
    return nullptr;
}

void PageWindows::WatchThread() noexcept
{
    const DWORD thread = GetCurrentThreadId();
    if (std::find(threads_.begin(), threads_.end(), thread) != threads_.end()) {
        return;
    }
    const WatchLock lock;
    const auto hooked = std::find_if(g_hooks.begin(), g_hooks.end(), [thread](const ThreadHook& h) { return h.thread == thread; });
    if (hooked != g_hooks.end()) {
        ++hooked->users;
    } else {
        // Rare events only (a window made, activated, focused): the host's
        // messages never pass through it. One per thread, whatever the modules.
        WindowsHook hook(SetWindowsHookExA(WH_CBT, &PageWindows::OnCbt, nullptr, thread));
        if (hook.Get() == nullptr) return;
        g_hooks.push_back({thread, 1, std::move(hook)});
    }
    threads_.push_back(thread);
}

void PageWindows::Adopt(IUnknown* object) noexcept
{
    if (object == nullptr) {
        return;
    }
    // The object's table lies in the module that holds its code.
    AdoptModule(ModuleOf(*reinterpret_cast<void* const*>(object)));
}

void PageWindows::AdoptModule(HMODULE module) noexcept
{
    if (module == nullptr || module == LibraryInstance() || IsPlatformModule(module) ||
        std::find(modules_.begin(), modules_.end(), module) != modules_.end()) {
        return;
    }
    ResolveReplacements();
    modules_.push_back(module);
    PluginImports::Patch(module, g_replacements, kReplacedCount);
}

void PageWindows::Take(HWND window, HINSTANCE instance) noexcept
{
    // The platform's own windows, made on the way (a thread's first window
    // brings its input-method window, COM its apartment's), are never the
    // plug-in's; nor is a control whose procedure is all the platform's,
    // until the plug-in's code subclasses it. A dialog's procedure comes later.
    if (window == nullptr || RecordOf(window) != nullptr || IsPlatformModule(instance)) {
        return;
    }
    const bool unicode = IsWindowUnicode(window) != FALSE;
    const bool dialog = IsDialog(window);
    const HMODULE code = ModuleOf(reinterpret_cast<const void*>(ReadLong(window, GWLP_WNDPROC, unicode)));
    if (!dialog && IsPlatformModule(code)) {
        return;
    }
    // Made in the constructor, before the instrument's code was adopted: its
    // window's procedure names the module, unless that is the host's own.
    if (!dialog && code != GetModuleHandleA(nullptr)) {
        AdoptModule(code);
    }
    std::unique_ptr<Window> made(new (std::nothrow) Window{this, window, true, unicode, dialog});
    if (!made) {
        return;
    }
    Remember(window, made.get());
    made->windowProc = reinterpret_cast<WNDPROC>(ReadLong(window, GWLP_WNDPROC, unicode));
    WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&GuardedWindowProc), unicode);
    windows_.push_back(std::move(made));
}

// A dialog's procedure is set after its window is made, before its first
// message to the dialog procedure.
void PageWindows::LayerDialog(Window* record) noexcept
{
    const LONG_PTR proc = ReadLong(record->window, DWLP_DLGPROC, record->unicode);
    if (proc == 0 || proc == reinterpret_cast<LONG_PTR>(&GuardedDialogProc)) {
        return;
    }
    // Looked at once: a message box's procedure is the platform's.
    record->dialogSeen = true;
    if (IsPlatformModule(ModuleOf(reinterpret_cast<const void*>(proc)))) {
        return;
    }
    record->dialogProc = reinterpret_cast<DLGPROC>(proc);
    record->dialogUnicode = record->unicode;
    WriteLong(record->window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&GuardedDialogProc), record->unicode);
}

PageWindows::Window* PageWindows::HostRecord(HWND window, LONG_PTR plugInProc, bool unicode) noexcept
{
    DWORD process = 0;
    if (!IsWindow(window) || GetWindowThreadProcessId(window, &process) == 0 || process != GetCurrentProcessId()) {
        return nullptr;
    }
    std::unique_ptr<Window> record(new (std::nothrow) Window{this, window, false, unicode, false});
    if (!record) {
        return nullptr;
    }
    Remember(window, record.get());
    record->hostProc = reinterpret_cast<WNDPROC>(WriteLong(window, GWLP_WNDPROC, plugInProc, unicode));
    record->hostUnicode = unicode;
    record->windowProc = reinterpret_cast<WNDPROC>(plugInProc);
    WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&GuardedWindowProc), unicode);
    windows_.push_back(std::move(record));
    return windows_.back().get();
}

// The host's procedure back on top of a window the plug-in did not make;
// when something sits above ours, ours stays and calls the host's alone.
void PageWindows::TakeOut(Window* record) noexcept
{
    const HWND window = record->window;
    if (IsWindow(window) && RecordOf(window) == record &&
        ReadLong(window, GWLP_WNDPROC, record->unicode) == reinterpret_cast<LONG_PTR>(&GuardedWindowProc)) {
        WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->hostProc), record->hostUnicode);
        Forget(record);
        return;
    }
    record->silenced = true;
}

void PageWindows::ReleaseHostWindows() noexcept
{
    std::vector<Window*> hosts;
    for (const std::unique_ptr<Window>& record : windows_) {
        if (!record->made && GetWindowThreadProcessId(record->window, nullptr) == GetCurrentThreadId()) {
            hosts.push_back(record.get());
        }
    }
    for (Window* record : hosts) TakeOut(record);
    std::vector<Subclass*> entries;
    {
        const WatchLock lock;
        for (const std::unique_ptr<Subclass>& entry : subclasses_) {
            const Window* const record = RecordOf(entry->window);
            if ((record == nullptr || !record->made) &&
                GetWindowThreadProcessId(entry->window, nullptr) == GetCurrentThreadId()) {
                entries.push_back(entry.get());
            }
        }
    }
    for (Subclass* entry : entries) {
        // comctl32 lets a subclass go while it runs.
        g_removeSubclass(entry->window, &GuardedSubclassProc, reinterpret_cast<UINT_PTR>(entry));
        ForgetSubclass(entry);
    }
}

void PageWindows::LetGoOfSubclasses(bool faulted) noexcept
{
    std::vector<std::unique_ptr<Subclass>> entries;
    {
        const WatchLock lock;
        entries.swap(subclasses_);
    }
    for (const std::unique_ptr<Subclass>& entry : entries) {
        const HWND window = entry->window;
        if (!IsWindow(window) || g_removeSubclass == nullptr) {
            continue;
        }
        const Window* const record = RecordOf(window);
        const bool giveBack = !faulted && record != nullptr && record->made;
        Stand::WithoutLayer(window, [&] {
            // A healthy plug-in's own window keeps its subclass, now without ours.
            if (giveBack) g_setSubclass(window, entry->proc, entry->id, entry->data);
            return g_removeSubclass(window, &GuardedSubclassProc, reinterpret_cast<UINT_PTR>(entry.get()));
        });
    }
}

void PageWindows::LetGo() noexcept
{
    {
        const WatchLock lock;
        g_watching.erase(std::remove(g_watching.begin(), g_watching.end(), this), g_watching.end());
    }
    {
        const WatchLock lock;
        for (const DWORD thread : threads_) {
            const auto hooked =
                std::find_if(g_hooks.begin(), g_hooks.end(), [thread](const ThreadHook& h) { return h.thread == thread; });
            if (hooked != g_hooks.end() && --hooked->users == 0) g_hooks.erase(hooked);
        }
        threads_.clear();
    }
    // A faulted plug-in's code is never called again, not even by its windows.
    const bool faulted = guard_.Faulted();
    LetGoOfSubclasses(faulted);
    // Taken out of the list first: destroying a window destroys its children,
    // whose records are in it too.
    std::vector<std::unique_ptr<Window>> records;
    records.swap(windows_);
    for (std::unique_ptr<Window>& record : records) {
        const HWND window = record->window;
        if (!IsWindow(window) || RecordOf(window) != record.get()) {
            // Gone without our seeing it (its thread ended, say).
            if (RecordOf(window) == record.get()) ForgetRecord(window);
            continue;
        }
        const bool onTop =
            ReadLong(window, GWLP_WNDPROC, record->unicode) == reinterpret_cast<LONG_PTR>(&GuardedWindowProc);
        if (!record->made) {
            // The plug-in's procedure leaves a window it did not make, faulted or not.
            if (onTop) {
                WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->hostProc), record->hostUnicode);
                ForgetRecord(window);
                continue;
            }
            Window* const kept = record.release();
            kept->owner = nullptr;
            kept->silenced = true;
            continue;
        }
        if (!faulted && record->windowProc != nullptr && onTop) {
            WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->windowProc), record->unicode);
            record->windowProc = nullptr;
        }
        if (!faulted && record->dialogProc != nullptr &&
            ReadLong(window, DWLP_DLGPROC, record->dialogUnicode) == reinterpret_cast<LONG_PTR>(&GuardedDialogProc)) {
            WriteLong(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(record->dialogProc), record->dialogUnicode);
            record->dialogProc = nullptr;
        }
        if (record->windowProc == nullptr && record->dialogProc == nullptr) {
            ForgetRecord(window);
            continue;
        }
        // Another procedure sits on top of ours, or the plug-in faulted: the
        // window keeps its record, which no longer names this module.
        Window* const kept = record.release();
        kept->owner = nullptr;
        kept->silenced = faulted;
        if (!faulted) {
            continue;
        }
        // A faulted plug-in's window is dead, and it calls into the adapter,
        // which the host may unload once its modules are gone: it goes now,
        // its messages answered by the system's defaults alone.
        if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
            PostMessageA(window, WM_CLOSE, 0, 0);
        } else if (kept->windowProc != nullptr) {
            DestroyWindow(window);  // its WM_NCDESTROY frees the record
        } else if (DestroyWindow(window)) {
            ForgetRecord(window);
            delete kept;  // its window procedure is no longer ours
        }
    }
    records.clear();
    for (HMODULE module : modules_) PluginImports::Unpatch(module, g_replacements, kReplacedCount);
    modules_.clear();
}

void PageWindows::Forget(Window* record) noexcept
{
    ForgetRecord(record->window);
    PageWindows* const owner = record->owner;
    if (owner == nullptr) {
        delete record;
        return;
    }
    auto& windows = owner->windows_;
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [record](const std::unique_ptr<Window>& w) { return w.get() == record; }),
                  windows.end());
}

void PageWindows::ForgetSubclass(Subclass* entry) noexcept
{
    const WatchLock lock;
    PageWindows* const owner = entry->owner;
    if (owner == nullptr) {
        delete entry;
        return;
    }
    auto& entries = owner->subclasses_;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [entry](const std::unique_ptr<Subclass>& e) { return e.get() == entry; }),
                  entries.end());
}

LRESULT CALLBACK PageWindows::OnCbt(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        if (PageWindows* const calling = Calling()) {
            const auto* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
            calling->Take(reinterpret_cast<HWND>(wParam),
                          create != nullptr && create->lpcs != nullptr ? create->lpcs->hInstance : nullptr);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK PageWindows::GuardedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* const record = RecordOf(window);
    if (record == nullptr || record->windowProc == nullptr) {
        // Never so while ours stands in.
        return IsWindowUnicode(window) ? DefWindowProcW(window, message, wParam, lParam)
                                       : DefWindowProcA(window, message, wParam, lParam);
    }
    if (record->made && record->dialog && !record->dialogSeen && record->owner != nullptr) {
        LayerDialog(record);
    }
    // Copied: the message may destroy the window, and its record with it.
    const WNDPROC original = record->windowProc;
    const bool unicode = record->unicode;
    PluginGuard* const guard = record->owner != nullptr ? &record->owner->guard_ : nullptr;
    const auto call = [window, message, wParam, lParam](WNDPROC proc, bool wide) {
        return wide ? CallWindowProcW(proc, window, message, wParam, lParam)
                    : CallWindowProcA(proc, window, message, wParam, lParam);
    };
    LRESULT result = 0;
    if (!record->made) {
        // A window the plug-in did not make: once its module faulted, the
        // host's procedure alone, and back on top.
        const WNDPROC host = record->hostProc;
        const bool hostUnicode = record->hostUnicode;
        if (record->silenced || guard == nullptr || guard->Faulted()) {
            if (guard != nullptr) TakeOut(record);
            result = call(host, hostUnicode);
        } else {
            result = guard->Value("a window message", LRESULT{0}, [&] { return call(original, unicode); });
            if (guard->Faulted()) {
                if (Window* const still = RecordOf(window)) TakeOut(still);
            }
        }
    } else if (record->silenced || (guard != nullptr && guard->Faulted())) {
        result = unicode ? DefWindowProcW(window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
    } else if (guard == nullptr) {
        result = call(original, unicode);
    } else {
        result = guard->Value("a window message", LRESULT{0}, [&] { return call(original, unicode); });
    }
    if (message == WM_NCDESTROY) {
        if (Window* const last = RecordOf(window)) Forget(last);
    }
    return result;
}

INT_PTR CALLBACK PageWindows::GuardedDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* const record = RecordOf(window);
    if (record == nullptr || record->dialogProc == nullptr || record->silenced) {
        return FALSE;  // the dialog's default handling
    }
    const DLGPROC original = record->dialogProc;
    PluginGuard* const guard = record->owner != nullptr ? &record->owner->guard_ : nullptr;
    if (guard == nullptr) {
        return original(window, message, wParam, lParam);
    }
    return guard->Value("a dialog message", INT_PTR{FALSE}, [&] { return original(window, message, wParam, lParam); });
}

LRESULT CALLBACK PageWindows::HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const Window* const record = RecordOf(window);
    if (record == nullptr || record->made || record->hostProc == nullptr) {
        return IsWindowUnicode(window) ? DefWindowProcW(window, message, wParam, lParam)
                                       : DefWindowProcA(window, message, wParam, lParam);
    }
    const WNDPROC host = record->hostProc;
    const bool unicode = record->hostUnicode;
    LRESULT result = 0;
    PluginGuard::ForHost([&] {
        result = unicode ? CallWindowProcW(host, window, message, wParam, lParam)
                         : CallWindowProcA(host, window, message, wParam, lParam);
    });
    return result;
}

LRESULT CALLBACK PageWindows::GuardedSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                                  DWORD_PTR data)
{
    auto* const entry = reinterpret_cast<Subclass*>(data);
    PluginGuard* const guard = entry->owner != nullptr ? &entry->owner->guard_ : nullptr;
    if (guard == nullptr || guard->Faulted()) {
        // Out of the chain, here on the window's own thread, and on to what lies below.
        Stand::WithoutLayer(window, [&] { return g_removeSubclass(window, &GuardedSubclassProc, id); });
        ForgetSubclass(entry);
        return g_defSubclass(window, message, wParam, lParam);
    }
    const SUBCLASSPROC proc = entry->proc;
    const UINT_PTR plugInId = entry->id;
    const DWORD_PTR plugInData = entry->data;
    const LRESULT result = guard->Value("a window message", LRESULT{0}, [&] {
        return proc(window, message, wParam, lParam, plugInId, plugInData);
    });
    if (message == WM_NCDESTROY) {
        g_removeSubclass(window, &GuardedSubclassProc, id);
        ForgetSubclass(entry);
    }
    return result;
}
