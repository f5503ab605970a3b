#include "editor/PageWindows.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "guard/PluginGuard.h"

// One guarded window. The window holds its record as a property, so the
// guarded procedures find it; the module's list owns it until the window is
// destroyed or the module ends. A record whose module ended while another
// procedure sat on top of ours is the window's own from then on.
struct PageWindows::Window {
    PageWindows* owner;  // null once the module let go
    HWND window;
    bool unicode;
    WNDPROC windowProc = nullptr;  // the plug-in's, while ours stands in for it
    DLGPROC dialogProc = nullptr;
    bool silenced = false;  // let go by a faulted module: the plug-in is not called again
};

namespace {

constexpr char kProperty[] = "QuillGuardedPageWindow";
constexpr char kDialogClass[] = "#32770";

// The modules watching, each on its own thread. The hook procedure has no
// context of its own, and every editor thread may watch at once. Plain
// globals: a function-local static would cost the runtime's guard lock, a
// handle the library never gives back.
SRWLOCK g_watchLock = SRWLOCK_INIT;
std::vector<PageWindows*> g_watching;

// Holds g_watchLock for a scope.
class WatchLock {
public:
    WatchLock() noexcept { AcquireSRWLockExclusive(&g_watchLock); }
    ~WatchLock() { ReleaseSRWLockExclusive(&g_watchLock); }
    WatchLock(const WatchLock&) = delete;
    WatchLock& operator=(const WatchLock&) = delete;
};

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

// Read and written in the window's own character set: the other one would
// hand out the platform's conversion thunk instead of the procedure itself.
LONG_PTR WindowLong(HWND window, bool unicode, int index) noexcept
{
    return unicode ? GetWindowLongPtrW(window, index) : GetWindowLongPtrA(window, index);
}
LONG_PTR SetWindowLong(HWND window, bool unicode, int index, LONG_PTR value) noexcept
{
    return unicode ? SetWindowLongPtrW(window, index, value) : SetWindowLongPtrA(window, index, value);
}

bool IsDialog(HWND window) noexcept
{
    char name[sizeof kDialogClass + 1] = {};
    return GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, kDialogClass) == 0;
}

}  // namespace

PageWindows::PageWindows(PluginGuard& guard) noexcept : guard_(guard) {}

PageWindows::~PageWindows()
{
    LetGo();
}

void PageWindows::Watch(IUnknown* object) noexcept
{
    if (object == nullptr) {
        return;
    }
    // The object's table lies in the module that holds its code.
    const HMODULE module = ModuleOf(*reinterpret_cast<void* const*>(object));
    if (module != nullptr && std::find(modules_.begin(), modules_.end(), module) == modules_.end()) {
        modules_.push_back(module);
    }
    if (modules_.empty()) {
        return;
    }
    const DWORD thread = GetCurrentThreadId();
    if (!hook_.Get() || thread_ != thread) {
        StopWatching();
        hook_.Reset(SetWindowsHookExA(WH_CBT, &PageWindows::OnCbt, nullptr, thread));
        // A dialog's procedure is set only after its window is made: without
        // controls, whose making would show it, WM_INITDIALOG is the first sign.
        messageHook_.Reset(SetWindowsHookExA(WH_CALLWNDPROC, &PageWindows::OnSentMessage, nullptr, thread));
        if (hook_.Get()) {
            thread_ = thread;
            const WatchLock lock;
            g_watching.push_back(this);
        }
    }
    Scan();
}

void PageWindows::StopWatching() noexcept
{
    messageHook_.Reset();
    if (!hook_.Get()) {
        return;
    }
    {
        const WatchLock lock;
        g_watching.erase(std::remove(g_watching.begin(), g_watching.end(), this), g_watching.end());
    }
    hook_.Reset();
    thread_ = 0;
}

void PageWindows::LetGo() noexcept
{
    StopWatching();
    if (windows_.empty()) {
        return;
    }
    // A faulted plug-in's code is never called again, not even by its windows.
    const bool faulted = guard_.Faulted();
    for (std::unique_ptr<Window>& record : windows_) {
        const HWND window = record->window;
        if (!IsWindow(window) || GetPropA(window, kProperty) != record.get()) {
            continue;  // gone without our seeing it
        }
        if (!faulted && record->windowProc != nullptr &&
            WindowLong(window, record->unicode, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&GuardedWindowProc)) {
            SetWindowLong(window, record->unicode, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->windowProc));
            record->windowProc = nullptr;
        }
        if (!faulted && record->dialogProc != nullptr &&
            WindowLong(window, record->unicode, DWLP_DLGPROC) == reinterpret_cast<LONG_PTR>(&GuardedDialogProc)) {
            SetWindowLong(window, record->unicode, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(record->dialogProc));
            record->dialogProc = nullptr;
        }
        if (record->windowProc == nullptr && record->dialogProc == nullptr) {
            RemovePropA(window, kProperty);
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
            delete kept;  // a dialog's record: its window procedure was never ours
        }
    }
    windows_.clear();
}

bool PageWindows::Holds(const void* code) const noexcept
{
    const HMODULE module = ModuleOf(code);
    return module != nullptr && std::find(modules_.begin(), modules_.end(), module) != modules_.end();
}

void PageWindows::Scan() noexcept
{
    EnumThreadWindows(GetCurrentThreadId(), &PageWindows::ConsiderTopLevel, reinterpret_cast<LPARAM>(this));
    // Message-only windows are no thread's top-level windows.
    HWND window = nullptr;
    while ((window = FindWindowExA(HWND_MESSAGE, window, nullptr, nullptr)) != nullptr) {
        ConsiderTopLevel(window, reinterpret_cast<LPARAM>(this));
    }
}

BOOL CALLBACK PageWindows::ConsiderTopLevel(HWND window, LPARAM self)
{
    ConsiderChild(window, self);
    EnumChildWindows(window, &PageWindows::ConsiderChild, self);
    return TRUE;
}

BOOL CALLBACK PageWindows::ConsiderChild(HWND window, LPARAM self)
{
    reinterpret_cast<PageWindows*>(self)->Consider(window);
    return TRUE;
}

PageWindows::Window* PageWindows::RecordFor(HWND window) noexcept
{
    auto* record = static_cast<Window*>(GetPropA(window, kProperty));
    if (record != nullptr) {
        return record->owner == this ? record : nullptr;  // another module's window
    }
    std::unique_ptr<Window> made(new (std::nothrow) Window{this, window, IsWindowUnicode(window) != FALSE});
    if (!made || !SetPropA(window, kProperty, made.get())) {
        return nullptr;
    }
    windows_.push_back(std::move(made));
    return windows_.back().get();
}

void PageWindows::Consider(HWND window) noexcept
{
    if (window == nullptr || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        return;
    }
    const bool unicode = IsWindowUnicode(window) != FALSE;
    const auto windowProc = reinterpret_cast<WNDPROC>(WindowLong(window, unicode, GWLP_WNDPROC));
    // A dialog's window procedure is the system's; its dialog procedure is
    // the page's. Other classes' extra bytes at that offset mean nothing.
    const auto dialogProc =
        IsDialog(window) ? reinterpret_cast<DLGPROC>(WindowLong(window, unicode, DWLP_DLGPROC)) : nullptr;
    const bool guardWindow = Holds(reinterpret_cast<const void*>(windowProc));
    const bool guardDialog = Holds(reinterpret_cast<const void*>(dialogProc));
    if (!guardWindow && !guardDialog) {
        return;
    }
    Window* record = RecordFor(window);
    if (record == nullptr) {
        return;
    }
    if (guardWindow && record->windowProc == nullptr) {
        record->windowProc = windowProc;
        SetWindowLong(window, record->unicode, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&GuardedWindowProc));
    }
    if (guardDialog && record->dialogProc == nullptr) {
        record->dialogProc = dialogProc;
        SetWindowLong(window, record->unicode, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&GuardedDialogProc));
    }
}

void PageWindows::Forget(Window* record) noexcept
{
    RemovePropA(record->window, kProperty);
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

void PageWindows::ConsiderHere(HWND window, HWND parent) noexcept
{
    std::vector<PageWindows*> here;
    {
        const DWORD thread = GetCurrentThreadId();
        const WatchLock lock;
        for (PageWindows* watcher : g_watching) {
            if (watcher->thread_ == thread) here.push_back(watcher);
        }
    }
    for (PageWindows* watcher : here) {
        if (parent != nullptr) watcher->Consider(parent);
        watcher->Consider(window);
    }
}

LRESULT CALLBACK PageWindows::OnCbt(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND || code == HCBT_ACTIVATE || code == HCBT_SETFOCUS) {
        // A dialog's procedure is set after its window is made, before its
        // controls are: the parent of a new control may be a page dialog.
        HWND parent = nullptr;
        if (code == HCBT_CREATEWND) {
            const auto* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
            parent = create != nullptr && create->lpcs != nullptr ? create->lpcs->hwndParent : nullptr;
        }
        ConsiderHere(reinterpret_cast<HWND>(wParam), parent);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK PageWindows::OnSentMessage(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent != nullptr && sent->message == WM_INITDIALOG) {
        ConsiderHere(sent->hwnd, nullptr);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK PageWindows::GuardedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* const record = static_cast<Window*>(GetPropA(window, kProperty));
    if (record == nullptr || record->windowProc == nullptr) {
        return DefWindowProcA(window, message, wParam, lParam);  // never so while ours stands in
    }
    // Copied: the message may destroy the window, and its record with it.
    const WNDPROC original = record->windowProc;
    const bool unicode = record->unicode;
    PluginGuard* const guard = record->owner != nullptr ? &record->owner->guard_ : nullptr;
    const auto plain = [&] {
        return unicode ? CallWindowProcW(original, window, message, wParam, lParam)
                       : CallWindowProcA(original, window, message, wParam, lParam);
    };
    LRESULT result = 0;
    if (record->silenced || (guard != nullptr && guard->Faulted())) {
        result = unicode ? DefWindowProcW(window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
    } else if (guard == nullptr) {
        result = plain();
    } else {
        result = guard->Value("a window message", LRESULT{0}, plain);
    }
    if (message == WM_NCDESTROY) {
        if (Window* const last = static_cast<Window*>(GetPropA(window, kProperty))) Forget(last);
    }
    return result;
}

INT_PTR CALLBACK PageWindows::GuardedDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* const record = static_cast<Window*>(GetPropA(window, kProperty));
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
