#include "containment/windows/PluginWindows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "containment/AdapterImage.h"
#include "containment/guard/CodeAddress.h"
#include "containment/guard/PluginGuard.h"
#include "containment/windows/CreationHooks.h"
#include "containment/windows/GuardedProcedures.h"
#include "containment/windows/PluginHooks.h"
#include "containment/windows/PluginImports.h"
#include "containment/windows/PluginTimers.h"
#include "containment/windows/SubclassTable.h"
#include "containment/windows/WatchedModules.h"
#include "containment/windows/WindowStandIns.h"
#include "containment/windows/WindowTable.h"

namespace {

constexpr char kDialogClass[] = "#32770";

// The image holding address, from the memory's own description: no module
// lookup, which would wait for the loader lock inside a window hook.
HMODULE ImageAt(const void* address) noexcept
{
    uintptr_t base = 0;
    uintptr_t end = 0;
    if (address == nullptr || !CodeAddress::ImageOf(reinterpret_cast<uintptr_t>(address), base, end)) return nullptr;
    return reinterpret_cast<HMODULE>(base);
}

// Code of the Windows folder's: the platform's, never the plug-in's.
bool IsPlatform(const void* address) noexcept
{
    return address != nullptr && CodeAddress::IsPlatform(reinterpret_cast<uintptr_t>(address));
}

bool IsDialog(HWND window) noexcept
{
    char name[sizeof kDialogClass + 1] = {};
    return GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, kDialogClass) == 0;
}

LONG_PTR ReadLong(HWND window, int index, bool unicode) noexcept
{
    return WindowStandIns::ReadLong(window, index, unicode);
}
LONG_PTR WriteLong(HWND window, int index, LONG_PTR value, bool unicode) noexcept
{
    return WindowStandIns::WriteLong(window, index, value, unicode);
}
LONG_PTR GuardedWindowProcedure() noexcept
{
    return reinterpret_cast<LONG_PTR>(&GuardedProcedures::WindowProc);
}

}  // namespace

PluginWindows::PluginWindows(PluginGuard& guard) noexcept : guard_(guard)
{
    CreationHooks::SetListener(&PluginWindows::OnWindowMade);
    WatchedModules::Add(this, &guard);
}

PluginWindows::~PluginWindows()
{
    LetGo();
}

void PluginWindows::WatchThread() noexcept
{
    const DWORD thread = GetCurrentThreadId();
    if (WatchedModules::WatchesThread(this, thread) || !CreationHooks::Use()) return;
    // Each thread watched holds one use of its thread's hook.
    if (!WatchedModules::AddThread(this, thread)) CreationHooks::Unuse(thread);
}

void PluginWindows::Adopt(IUnknown* object) noexcept
{
    if (object == nullptr) {
        return;
    }
    // The object's table lies in the module that holds its code.
    AdoptImage(ImageAt(*reinterpret_cast<void* const*>(object)));
}

void PluginWindows::AdoptImage(HMODULE image) noexcept
{
    if (image == nullptr || image == LibraryInstance() || IsPlatform(image) || !WatchedModules::AddImage(this, image)) {
        return;
    }
    size_t count = 0;
    const PluginImports::Replacement* const table = WindowStandIns::Table(count);
    PluginImports::Patch(image, table, count);
}

void PluginWindows::OnWindowMade(HWND window, HINSTANCE instance) noexcept
{
    PluginWindows* const calling = WatchedModules::Calling();
    // The platform's own windows, made on the way (a thread's first window
    // brings its input-method window, COM its apartment's), are never the
    // plug-in's; nor is a control whose procedure is all the platform's,
    // until the plug-in's code subclasses it. A dialog's procedure comes later.
    if (calling == nullptr || window == nullptr || WindowTable::Find(window) != nullptr || IsPlatform(instance)) {
        return;
    }
    const bool unicode = IsWindowUnicode(window) != FALSE;
    const bool dialog = IsDialog(window);
    const LONG_PTR proc = ReadLong(window, GWLP_WNDPROC, unicode);
    const auto* const code = reinterpret_cast<const void*>(proc);
    if (!dialog && IsPlatform(code)) {
        return;
    }
    // A window whose procedure is another module's plug-in's is that one's,
    // whoever's call made it.
    PluginWindows* const owner = dialog ? calling : WatchedModules::OwnerOfCode(code);
    // Made in the constructor, before the instrument's code was adopted: its
    // window's procedure names the module, unless that is the host's own.
    const HMODULE image = ImageAt(code);
    if (!dialog && image != GetModuleHandleW(nullptr)) {
        owner->AdoptImage(image);
    }
    owner->TakeMadeWindow(window, unicode, dialog, proc);
}

void PluginWindows::TakeMadeWindow(HWND window, bool unicode, bool dialog, LONG_PTR proc) noexcept
{
    std::unique_ptr<WindowRecord> made(new (std::nothrow) WindowRecord{this, window, true, unicode, dialog});
    if (!made) {
        return;
    }
    made->windowProc = reinterpret_cast<WNDPROC>(proc);
    WindowRecord* const record = made.get();
    if (!WindowTable::Remember(window, record)) return;
    if (!KeepRecord(std::move(made))) {
        WindowTable::Forget(window);
        return;
    }
    WriteLong(window, GWLP_WNDPROC, GuardedWindowProcedure(), unicode);
}

bool PluginWindows::KeepRecord(std::unique_ptr<WindowRecord> record) noexcept
{
    AcquireSRWLockExclusive(&windowsLock_);
    bool kept = true;
    try {
        windows_.push_back(std::move(record));
    } catch (...) {
        kept = false;
    }
    ReleaseSRWLockExclusive(&windowsLock_);
    return kept;
}

void PluginWindows::LayerDialog(WindowRecord* record) noexcept
{
    const LONG_PTR proc = ReadLong(record->window, DWLP_DLGPROC, record->unicode);
    if (proc == 0 || proc == reinterpret_cast<LONG_PTR>(&GuardedProcedures::DialogProc)) {
        return;
    }
    // Looked at once: a message box's procedure is the platform's.
    record->dialogSeen = true;
    if (IsPlatform(reinterpret_cast<const void*>(proc))) {
        return;
    }
    record->dialogProc = reinterpret_cast<DLGPROC>(proc);
    record->dialogUnicode = record->unicode;
    WriteLong(record->window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&GuardedProcedures::DialogProc), record->unicode);
}

WindowRecord* PluginWindows::HostRecord(HWND window, LONG_PTR plugInProc, bool unicode) noexcept
{
    DWORD process = 0;
    if (!IsWindow(window) || GetWindowThreadProcessId(window, &process) == 0 || process != GetCurrentProcessId()) {
        return nullptr;
    }
    std::unique_ptr<WindowRecord> made(new (std::nothrow) WindowRecord{this, window, false, unicode, false});
    if (!made) {
        return nullptr;
    }
    WindowRecord* const record = made.get();
    record->windowProc = reinterpret_cast<WNDPROC>(plugInProc);
    record->hostUnicode = unicode;
    if (!WindowTable::Remember(window, record)) return nullptr;
    if (!KeepRecord(std::move(made))) {
        WindowTable::Forget(window);
        return nullptr;
    }
    // The host's procedure is read as ours goes on, so none slips in between.
    record->hostProc = reinterpret_cast<WNDPROC>(WriteLong(window, GWLP_WNDPROC, GuardedWindowProcedure(), unicode));
    return record;
}

void PluginWindows::TakeOut(WindowRecord* record) noexcept
{
    const HWND window = record->window;
    // When something sits above ours, ours stays and calls the host's alone.
    if (IsWindow(window) && WindowTable::Find(window) == record &&
        ReadLong(window, GWLP_WNDPROC, record->unicode) == GuardedWindowProcedure()) {
        WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->hostProc), record->hostUnicode);
        Forget(record);
        return;
    }
    record->silenced = true;
}

void PluginWindows::ReleaseHostWindows() noexcept
{
    const DWORD thread = GetCurrentThreadId();
    std::vector<WindowRecord*> hosts;
    AcquireSRWLockExclusive(&windowsLock_);
    try {
        for (const std::unique_ptr<WindowRecord>& record : windows_) {
            if (!record->made && GetWindowThreadProcessId(record->window, nullptr) == thread) hosts.push_back(record.get());
        }
    } catch (...) {
        // Out of memory: each goes at its next message instead.
    }
    ReleaseSRWLockExclusive(&windowsLock_);
    for (WindowRecord* record : hosts) TakeOut(record);
    for (SubclassRecord* entry : SubclassTable::Of(this)) {
        const WindowRecord* const record = WindowTable::Find(entry->window);
        if ((record == nullptr || !record->made) && GetWindowThreadProcessId(entry->window, nullptr) == thread) {
            // comctl32 lets a subclass go while it runs.
            WindowStandIns::PlatformRemoveSubclass(entry->window, &GuardedProcedures::SubclassProc,
                                                   reinterpret_cast<UINT_PTR>(entry));
            SubclassTable::Remove(entry);
        }
    }
}

void PluginWindows::LetGoOfSubclasses(bool faulted) noexcept
{
    for (const std::unique_ptr<SubclassRecord>& entry : SubclassTable::TakeAll(this)) {
        const HWND window = entry->window;
        if (!IsWindow(window)) {
            continue;
        }
        const WindowRecord* const record = WindowTable::Find(window);
        const bool giveBack = !faulted && record != nullptr && record->made;
        WindowStandIns::WithoutLayer(window, [&] {
            // A healthy plug-in's own window keeps its subclass, now without ours.
            if (giveBack) WindowStandIns::PlatformSetSubclass(window, entry->proc, entry->id, entry->data);
            return WindowStandIns::PlatformRemoveSubclass(window, &GuardedProcedures::SubclassProc,
                                                          reinterpret_cast<UINT_PTR>(entry.get()));
        });
    }
}

void PluginWindows::LetGo() noexcept
{
    // Out of the list first: no stand-in or hook gives it anything more.
    const WatchedModules::Removed removed = WatchedModules::Remove(this);
    for (const DWORD thread : removed.threads) CreationHooks::Unuse(thread);
    PluginTimers::LetGo(this);
    PluginHooks::LetGo(this);
    // A faulted plug-in's code is never called again, not even by its windows.
    const bool faulted = guard_.Faulted();
    LetGoOfSubclasses(faulted);
    // Taken out of the list first: destroying a window destroys its children,
    // whose records are in it too.
    std::vector<std::unique_ptr<WindowRecord>> records;
    AcquireSRWLockExclusive(&windowsLock_);
    records.swap(windows_);
    ReleaseSRWLockExclusive(&windowsLock_);
    for (std::unique_ptr<WindowRecord>& record : records) {
        if (!LetGoOfWindow(record.get(), faulted)) static_cast<void>(record.release());
    }
    records.clear();
    size_t count = 0;
    const PluginImports::Replacement* const table = WindowStandIns::Table(count);
    for (HMODULE image : removed.images) PluginImports::Unpatch(image, table, count);
}

bool PluginWindows::LetGoOfWindow(WindowRecord* record, bool faulted) noexcept
{
    const HWND window = record->window;
    if (!IsWindow(window) || WindowTable::Find(window) != record) {
        // Gone without our seeing it (its thread ended, say).
        if (WindowTable::Find(window) == record) WindowTable::Forget(window);
        return true;
    }
    const bool onTop = ReadLong(window, GWLP_WNDPROC, record->unicode) == GuardedWindowProcedure();
    if (!record->made) {
        // The plug-in's procedure leaves a window it did not make, faulted or not.
        if (onTop) {
            WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->hostProc), record->hostUnicode);
            WindowTable::Forget(window);
            return true;
        }
        record->owner = nullptr;
        record->silenced = true;
        return false;
    }
    if (!faulted && record->windowProc != nullptr && onTop) {
        WriteLong(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->windowProc), record->unicode);
        record->windowProc = nullptr;
    }
    if (!faulted && record->dialogProc != nullptr &&
        ReadLong(window, DWLP_DLGPROC, record->dialogUnicode) ==
            reinterpret_cast<LONG_PTR>(&GuardedProcedures::DialogProc)) {
        WriteLong(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(record->dialogProc), record->dialogUnicode);
        record->dialogProc = nullptr;
    }
    if (record->windowProc == nullptr && record->dialogProc == nullptr) {
        WindowTable::Forget(window);
        return true;
    }
    // Another procedure sits on top of ours, or the plug-in faulted: the
    // window keeps its record, which no longer names this module.
    record->owner = nullptr;
    record->silenced = faulted;
    if (!faulted) {
        return false;
    }
    // A faulted plug-in's window is dead, and it calls into the adapter,
    // which the host may unload once its modules are gone: it goes now,
    // its messages answered by the system's defaults alone.
    if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    } else if (record->windowProc != nullptr) {
        DestroyWindow(window);  // its WM_NCDESTROY frees the record
    } else if (DestroyWindow(window)) {
        WindowTable::Forget(window);
        return true;  // its window procedure is no longer ours
    }
    return false;
}

void PluginWindows::Forget(WindowRecord* record) noexcept
{
    WindowTable::Forget(record->window);
    PluginWindows* const owner = record->owner;
    if (owner == nullptr) {
        delete record;
        return;
    }
    std::unique_ptr<WindowRecord> freed;  // after the lock
    AcquireSRWLockExclusive(&owner->windowsLock_);
    auto& windows = owner->windows_;
    const auto found = std::find_if(windows.begin(), windows.end(),
                                    [record](const std::unique_ptr<WindowRecord>& w) { return w.get() == record; });
    if (found != windows.end()) {
        freed = std::move(*found);
        windows.erase(found);
    }
    ReleaseSRWLockExclusive(&owner->windowsLock_);
}
