/*
 * Takes each message that reaches one of our procedures and sends it to the plug-in's code under
 * its module's guard, to the host's procedure, or to the platform's default handling. The window,
 * dialog and host entry points find their record by window handle, while the subclass entry
 * receives its record as the data argument. A record without an owner yields no guard, and each
 * entry point that runs plug-in code settles that case before using one. Procedures are copied out
 * of the record before they are called, because a message can end the record.
 */
#include "containment/windows/GuardedProcedures.h"

#include "containment/guard/HostThreadState.h"
#include "containment/guard/PluginGuard.h"
#include "containment/windows/PluginWindows.h"
#include "containment/windows/SubclassTable.h"
#include "containment/windows/WindowRecord.h"
#include "containment/windows/WindowStandIns.h"
#include "containment/windows/WindowTable.h"

namespace {

// The character set decides how text in a message is read, WM_SETTEXT's string for one, so callers
// pass the set in which the message arrived.
LRESULT Default(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool unicode) noexcept
{
    return unicode ? DefWindowProcW(window, message, wParam, lParam) : DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK GuardedProcedures::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* const record = WindowTable::Find(window);
    if (record == nullptr || record->windowProc == nullptr) {
        // Never so while ours stands in.
        return Default(window, message, wParam, lParam, IsWindowUnicode(window) != FALSE);
    }
    // The dialog procedure is set only after the window exists, so this is tried on message after
    // message until dialogSeen is set.
    if (record->made && record->dialog && !record->dialogSeen && record->owner != nullptr) {
        PluginWindows::LayerDialog(record);
    }
    // Copied: the message may destroy the window, and its record with it.
    const WNDPROC original = record->windowProc;
    const bool unicode = record->unicode;
    PluginGuard* const guard = record->owner != nullptr ? &record->owner->Guard() : nullptr;
    // CallWindowProc rather than a direct call, since a stored procedure may be the platform's
    // conversion handle and not a code address.
    const auto call = [window, message, wParam, lParam](WNDPROC proc, bool wide) {
        return wide ? CallWindowProcW(proc, window, message, wParam, lParam)
                    : CallWindowProcA(proc, window, message, wParam, lParam);
    };
    // Needs a guard that is not null. The state is built before the guarded call and destroyed
    // after it, so it encloses the whole of the plug-in's run.
    const auto guarded = [&] {
        const HostThreadState state(HostThreadState::Around::kProcedure, guard, "a window message");
        return guard->Value("a window message", LRESULT{0}, [&] { return call(original, unicode); });
    };
    LRESULT result = 0;
    if (!record->made) {
        // A window the plug-in did not make: once its module faulted, the
        // host's procedure alone, and back on top.
        const WNDPROC host = record->hostProc;
        // Read before TakeOut, after which the record may no longer exist.
        const bool hostUnicode = record->hostUnicode;
        if (record->silenced || guard == nullptr || guard->Faulted()) {
            if (guard != nullptr) PluginWindows::TakeOut(record);
            result = call(host, hostUnicode);
        } else {
            result = guarded();
            // A fault during this very message keeps the guarded result; the host's procedure
            // takes over from the next one. The record is looked up again because the call may
            // have ended it.
            if (guard->Faulted()) {
                if (WindowRecord* const still = WindowTable::Find(window)) PluginWindows::TakeOut(still);
            }
        }
    } else if (record->silenced || (guard != nullptr && guard->Faulted())) {
        result = Default(window, message, wParam, lParam, unicode);
    } else if (guard == nullptr) {
        // No owner, yet not silenced: the plug-in's procedure still runs, with no guard around it.
        result = call(original, unicode);
    } else {
        result = guarded();
    }
    // The last message a window gets, so its record ends here. A fresh lookup, as TakeOut or the
    // message itself may have dropped it already.
    if (message == WM_NCDESTROY) {
        if (WindowRecord* const last = WindowTable::Find(window)) PluginWindows::Forget(last);
    }
    return result;
}

INT_PTR CALLBACK GuardedProcedures::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WindowRecord* const record = WindowTable::Find(window);
    if (record == nullptr || record->dialogProc == nullptr || record->silenced) {
        return FALSE;  // the dialog's default handling
    }
    const DLGPROC original = record->dialogProc;
    PluginGuard* const guard = record->owner != nullptr ? &record->owner->Guard() : nullptr;
    if (guard == nullptr) {
        return original(window, message, wParam, lParam);
    }
    const HostThreadState state(HostThreadState::Around::kProcedure, guard, "a dialog message");
    return guard->Value("a dialog message", INT_PTR{FALSE}, [&] { return original(window, message, wParam, lParam); });
}

// Serves calls down from the plug-in's procedure on a window it did not make. Without a host
// procedure on record, the default handling answers.
LRESULT CALLBACK GuardedProcedures::HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WindowRecord* const record = WindowTable::Find(window);
    if (record == nullptr || record->made || record->hostProc == nullptr) {
        return Default(window, message, wParam, lParam, IsWindowUnicode(window) != FALSE);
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

LRESULT CALLBACK GuardedProcedures::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                                 DWORD_PTR data)
{
    auto* const entry = reinterpret_cast<SubclassRecord*>(data);
    PluginGuard* const guard = entry->owner != nullptr ? &entry->owner->Guard() : nullptr;
    if (guard == nullptr || guard->Faulted()) {
        // Out of the chain, here on the window's own thread, and on to what lies below.
        WindowStandIns::WithoutLayer(window, [&] { return WindowStandIns::PlatformRemoveSubclass(window, &SubclassProc, id); });
        // Only after the removal above: until then the chain still holds this entry's address as
        // its data.
        SubclassTable::Remove(entry);
        return WindowStandIns::PlatformDefSubclass(window, message, wParam, lParam);
    }
    // The plug-in's own id and data, as the id and data passed in belong to our registration.
    const SUBCLASSPROC proc = entry->proc;
    const UINT_PTR plugInId = entry->id;
    const DWORD_PTR plugInData = entry->data;
    LRESULT result = 0;
    {
        const HostThreadState state(HostThreadState::Around::kProcedure, guard, "a window message");
        result = guard->Value("a window message", LRESULT{0},
                              [&] { return proc(window, message, wParam, lParam, plugInId, plugInData); });
    }
    if (message == WM_NCDESTROY) {
        WindowStandIns::PlatformRemoveSubclass(window, &SubclassProc, id);
        SubclassTable::Remove(entry);
    }
    return result;
}
