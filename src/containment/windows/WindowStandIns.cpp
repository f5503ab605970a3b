/*
 * Builds the table that pairs platform functions with their replacements, and carries out the
 * replacements for window longs, quits and comctl32 subclasses. Table has to run first, with
 * comctl32 loaded, because it fills the pointers the subclass calls go through; until then those
 * return FALSE or 0. Window-long calls meet in Set and Get, which look the window up in
 * WindowTable and, where the guard is its current procedure, work on the procedure kept in the
 * record beneath it. Subclass calls use a SubclassTable record, whose address is both the id and
 * the data comctl32 is given.
 */
#include "containment/windows/WindowStandIns.h"

#include <memory>
#include <new>

#include "containment/guard/PluginGuard.h"
#include "containment/windows/GuardedProcedures.h"
#include "containment/windows/PluginWindows.h"
#include "containment/windows/PluginHooks.h"
#include "containment/windows/PluginTimers.h"
#include "containment/windows/SubclassTable.h"
#include "containment/windows/WatchedModules.h"

namespace {

// comctl32's subclass functions, found once it is loaded; by ordinal, which
// is all some builds of it export them by.
using SetSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR);
using GetSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR*);
using RemoveSubclassFn = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR);
using DefSubclassFn = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

// Each name is its function's slot in g_replacements, so kReplacedCount has to stay last: it sizes
// the array and is the count Table reports.
enum Replaced {
    kSetWindowLongA, kSetWindowLongW, kGetWindowLongA, kGetWindowLongW, kPostQuitMessage,
    kSetTimer, kKillTimer, kSetWindowsHookExA, kSetWindowsHookExW, kUnhookWindowsHookEx,
    kSetWindowSubclass, kGetWindowSubclass, kRemoveWindowSubclass, kDefSubclassProc, kReplacedCount
};

// Filled under g_tableLock, a leaf, before any patch; comctl32's entries and
// functions once it is loaded, each function pointer set once and then only
// read. Plain globals: a function-local static would cost the runtime's
// guard lock, a handle the library never gives back.
SRWLOCK g_tableLock = SRWLOCK_INIT;
// Zeroed at the start, so comctl32's four slots are null on both sides until a call to Table finds
// that DLL loaded.
PluginImports::Replacement g_replacements[kReplacedCount] = {};
SetSubclassFn volatile g_setSubclass = nullptr;
GetSubclassFn volatile g_getSubclass = nullptr;
RemoveSubclassFn volatile g_removeSubclass = nullptr;
DefSubclassFn volatile g_defSubclass = nullptr;

template <class F>
const void* Entry(F* function) noexcept
{
    return reinterpret_cast<const void*>(function);
}

// Runs with g_tableLock held. All four pointers are set or none is: a set of ours beside a
// platform get would fail to match, since comctl32 knows the subclass by our procedure and id, not
// by the plug-in's.
void ResolveComctl32() noexcept
{
    const HMODULE comctl32 = GetModuleHandleA("comctl32.dll");
    // GetModuleHandleA neither loads the DLL nor adds a reference, so a plug-in that has not
    // brought comctl32 leaves everything null and a later call tries again.
    if (g_setSubclass != nullptr || comctl32 == nullptr) return;
    const auto ordinal = [comctl32](WORD number) {
        return reinterpret_cast<void (*)()>(GetProcAddress(comctl32, MAKEINTRESOURCEA(number)));
    };
    const auto setSubclass = reinterpret_cast<SetSubclassFn>(ordinal(410));
    const auto getSubclass = reinterpret_cast<GetSubclassFn>(ordinal(411));
    const auto removeSubclass = reinterpret_cast<RemoveSubclassFn>(ordinal(412));
    const auto defSubclass = reinterpret_cast<DefSubclassFn>(ordinal(413));
    if (setSubclass == nullptr || getSubclass == nullptr || removeSubclass == nullptr || defSubclass == nullptr) return;
    g_getSubclass = getSubclass;
    g_removeSubclass = removeSubclass;
    g_defSubclass = defSubclass;
    // Set last, as it stands for all four: the early return above and Table both test this pointer
    // alone.
    g_setSubclass = setSubclass;
}

}  // namespace

// Hands out the one shared array, never a copy. Each call fills user32's slots again and picks up
// comctl32 if it was loaded since the call before.
const PluginImports::Replacement* WindowStandIns::Table(size_t& count) noexcept
{
    AcquireSRWLockExclusive(&g_tableLock);
    const HMODULE user32 = GetModuleHandleA("user32.dll");
    const auto user = [user32](Replaced at, const char* name, const void* ours) {
        // A name user32 does not export leaves the platform side null while ours is still filled
        // in.
        g_replacements[at] = {user32 != nullptr ? Entry(GetProcAddress(user32, name)) : nullptr, ours};
    };
    user(kSetWindowLongA, "SetWindowLongA", Entry(&SetLongA));
    user(kSetWindowLongW, "SetWindowLongW", Entry(&SetLongW));
    user(kGetWindowLongA, "GetWindowLongA", Entry(&GetLongA));
    user(kGetWindowLongW, "GetWindowLongW", Entry(&GetLongW));
    user(kPostQuitMessage, "PostQuitMessage", Entry(&PostQuit));
    user(kSetTimer, "SetTimer", PluginTimers::SetTimerStandIn());
    user(kKillTimer, "KillTimer", PluginTimers::KillTimerStandIn());
    user(kSetWindowsHookExA, "SetWindowsHookExA", PluginHooks::SetHookStandIn(false));
    user(kSetWindowsHookExW, "SetWindowsHookExW", PluginHooks::SetHookStandIn(true));
    user(kUnhookWindowsHookEx, "UnhookWindowsHookEx", PluginHooks::UnhookStandIn());
    ResolveComctl32();
    if (g_setSubclass != nullptr) {
        g_replacements[kSetWindowSubclass] = {Entry(g_setSubclass), Entry(&SetSubclass)};
        g_replacements[kGetWindowSubclass] = {Entry(g_getSubclass), Entry(&GetSubclass)};
        g_replacements[kRemoveWindowSubclass] = {Entry(g_removeSubclass), Entry(&RemoveSubclass)};
        g_replacements[kDefSubclassProc] = {Entry(g_defSubclass), Entry(&DefSubclass)};
    }
    ReleaseSRWLockExclusive(&g_tableLock);
    // The full size even while comctl32's slots are null, so whoever walks the table meets empty
    // entries.
    count = kReplacedCount;
    return g_replacements;
}

BOOL WindowStandIns::PlatformSetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) noexcept
{
    const SetSubclassFn set = g_setSubclass;
    return set != nullptr ? set(window, proc, id, data) : FALSE;
}

BOOL WindowStandIns::PlatformRemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id) noexcept
{
    const RemoveSubclassFn remove = g_removeSubclass;
    return remove != nullptr ? remove(window, proc, id) : FALSE;
}

LRESULT WindowStandIns::PlatformDefSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    const DefSubclassFn def = g_defSubclass;
    return def != nullptr ? def(window, message, wParam, lParam) : 0;
}

// Any index but GWLP_WNDPROC is taken for the dialog procedure, so callers let IsProcIndex rule
// out the others first.
LONG_PTR WindowStandIns::GuardedProcedureAt(int index) noexcept
{
    return index == GWLP_WNDPROC ? reinterpret_cast<LONG_PTR>(&GuardedProcedures::WindowProc)
                                 : reinterpret_cast<LONG_PTR>(&GuardedProcedures::DialogProc);
}

// Changes the pointer alone; the caller has to set BelowOursIsUnicode to match, or the procedure
// would later be written back in the wrong character set.
void WindowStandIns::SetProcedureBelowOurs(WindowRecord* record, int index, LONG_PTR proc) noexcept
{
    if (index == GWLP_WNDPROC) {
        record->windowProc = reinterpret_cast<WNDPROC>(proc);
    } else {
        record->dialogProc = reinterpret_cast<DLGPROC>(proc);
    }
}

bool WindowStandIns::OursOnTop(WindowRecord* record, int index) noexcept
{
    // No record, a module that let go, or nothing below ours to call: the platform then handles
    // the index unaided.
    if (record == nullptr || record->owner == nullptr || ProcedureBelowOurs(record, index) == 0) return false;
    // On a window that is no dialog, this offset is ordinary window data and not a procedure.
    if (index == DWLP_DLGPROC && !record->dialog) return false;
    // Asks the window itself, as someone may have subclassed above ours since. The read uses the
    // set ours was written in, because the other could return a conversion handle that never
    // compares equal.
    return ReadLong(record->window, index, BelowOursIsUnicode(record, index)) == GuardedProcedureAt(index);
}

LONG WindowStandIns::Set(HWND window, int index, LONG value, bool unicode, const void* caller) noexcept
{
    if (!IsProcIndex(index)) return static_cast<LONG>(WriteLong(window, index, value, unicode));
    WindowRecord* const record = WindowTable::Find(window);
    if (OursOnTop(record, index)) {
        // The plug-in's procedure goes in below ours; the platform
        // converts between the character sets as it would without us.
        WriteLong(window, index, ProcedureBelowOurs(record, index), BelowOursIsUnicode(record, index));
        // With P below ours and Q being set, the window held P for a moment, so this write returns
        // P, or the platform's handle for it if P is of the other character set. Ours then goes
        // back on top and the record keeps Q.
        const LONG_PTR previous = WriteLong(window, index, value, unicode);
        WriteLong(window, index, GuardedProcedureAt(index), unicode);
        SetProcedureBelowOurs(record, index, value);
        BelowOursIsUnicode(record, index) = unicode;
        return static_cast<LONG>(previous);
    }
    // The first procedure set on a window without a record. If no module owns the calling code, or
    // HostRecord gives null, the plain write at the end does the work.
    if (index == GWLP_WNDPROC && record == nullptr && value != 0) {
        // Whichever thread of the plug-in's sets it.
        if (PluginWindows* const owner = WatchedModules::OwnerOfCode(caller)) {
            if (owner->HostRecord(window, value, unicode) != nullptr) {
                // What the plug-in calls down to runs the host's procedure as the host's.
                return static_cast<LONG>(reinterpret_cast<LONG_PTR>(&GuardedProcedures::HostWindowProc));
            }
        }
    }
    return static_cast<LONG>(WriteLong(window, index, value, unicode));
}

LONG WindowStandIns::Get(HWND window, int index, bool unicode) noexcept
{
    // Other indexes skip the lookup; the null record makes OursOnTop false and the platform
    // answers.
    WindowRecord* const record = IsProcIndex(index) ? WindowTable::Find(window) : nullptr;
    if (!OursOnTop(record, index)) return static_cast<LONG>(ReadLong(window, index, unicode));
    const LONG_PTR below = ProcedureBelowOurs(record, index);
    const bool belowUnicode = BelowOursIsUnicode(record, index);
    if (belowUnicode == unicode) return static_cast<LONG>(below);
    // The platform's handle for the other character set.
    WriteLong(window, index, below, belowUnicode);
    const LONG_PTR converted = ReadLong(window, index, unicode);
    // Ours returns in the set the record names, which is the one OursOnTop will read it in.
    WriteLong(window, index, GuardedProcedureAt(index), belowUnicode);
    return static_cast<LONG>(converted);
}

LONG WINAPI WindowStandIns::SetLongA(HWND window, int index, LONG value)
{
    // The return address has to be taken here, in the function the plug-in calls; inside Set it
    // would lie in our own code.
    return Set(window, index, value, false, __builtin_return_address(0));
}
LONG WINAPI WindowStandIns::SetLongW(HWND window, int index, LONG value)
{
    return Set(window, index, value, true, __builtin_return_address(0));
}
LONG WINAPI WindowStandIns::GetLongA(HWND window, int index) { return Get(window, index, false); }
LONG WINAPI WindowStandIns::GetLongW(HWND window, int index) { return Get(window, index, true); }

// A quit the plug-in's code posts on a host thread would end the host's
// loop; on a thread of its own it ends its own loop, as it means to.
void WINAPI WindowStandIns::PostQuit(int exitCode)
{
    PluginWindows* const owner = WatchedModules::OwnerOfCode(__builtin_return_address(0));
    // Calling may name another module than owner: any guarded call on this thread is enough to
    // drop the quit, and so is a thread owner is watched on.
    if (owner != nullptr &&
        (WatchedModules::Calling() != nullptr || WatchedModules::WatchesThread(owner, GetCurrentThreadId()))) {
        return;
    }
    ::PostQuitMessage(exitCode);
}

// comctl32 tells subclasses apart by procedure and id, and every entry of ours has the same
// procedure. The record's address as id keeps them distinct: two plug-ins that both use id 1 on
// one window get two registrations.
BOOL WINAPI WindowStandIns::SetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data)
{
    if (g_setSubclass == nullptr) return FALSE;
    PluginWindows* const owner = proc != nullptr ? WatchedModules::OwnerOfCode(__builtin_return_address(0)) : nullptr;
    if (owner == nullptr) return PlatformSetSubclass(window, proc, id, data);
    // Setting the same subclass again just changes its data, as comctl32 does. It need not be
    // told, since what it holds is the record's address.
    if (SubclassRecord* const known = SubclassTable::Find(window, proc, id)) {
        known->data = data;
        return TRUE;
    }
    std::unique_ptr<SubclassRecord> entry(new (std::nothrow) SubclassRecord{owner, window, proc, id, data});
    if (!entry) return FALSE;
    SubclassRecord* const raw = entry.get();
    // In the table before comctl32 hears of it, so running out of memory here leaves no
    // registration pointing at a freed record.
    if (!SubclassTable::Add(std::move(entry))) return FALSE;
    const BOOL set = WithoutLayer(window, [&] {
        return PlatformSetSubclass(window, &GuardedProcedures::SubclassProc, reinterpret_cast<UINT_PTR>(raw),
                                   reinterpret_cast<DWORD_PTR>(raw));
    });
    // A record left behind would make the next identical call return TRUE with nothing registered.
    if (!set) SubclassTable::Remove(raw);
    return set;
}

BOOL WINAPI WindowStandIns::RemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id)
{
    if (g_removeSubclass == nullptr) return FALSE;
    SubclassRecord* const entry = SubclassTable::Find(window, proc, id);
    if (entry == nullptr) return PlatformRemoveSubclass(window, proc, id);
    // The record's address is the id to remove by, so the record is freed after this call and not
    // before.
    const BOOL removed = WithoutLayer(window, [&] {
        return PlatformRemoveSubclass(window, &GuardedProcedures::SubclassProc, reinterpret_cast<UINT_PTR>(entry));
    });
    SubclassTable::Remove(entry);
    return removed;
}

// Answered from the record, because comctl32 holds the record's address where the plug-in expects
// its own data. A null data pointer just asks whether the subclass exists.
BOOL WINAPI WindowStandIns::GetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* data)
{
    if (g_getSubclass == nullptr) return FALSE;
    const SubclassRecord* const entry = SubclassTable::Find(window, proc, id);
    if (entry == nullptr) return g_getSubclass(window, proc, id, data);
    if (data != nullptr) *data = entry->data;
    return TRUE;
}

// Below the plug-in's subclass on a window it did not make lies the host's code.
LRESULT WINAPI WindowStandIns::DefSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_defSubclass == nullptr) return 0;
    const WindowRecord* const record = WindowTable::Find(window);
    // A window without a record counts as one the plug-in did not make, and takes the host path
    // below.
    if (record != nullptr && record->made) return PlatformDefSubclass(window, message, wParam, lParam);
    LRESULT result = 0;
    PluginGuard::ForHost([&] { result = PlatformDefSubclass(window, message, wParam, lParam); });
    return result;
}
