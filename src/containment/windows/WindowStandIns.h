// The stand-ins a plug-in's import table is pointed at for the window
// functions through which it subclasses windows or ends the host's loop,
// and the table that names them beside the platform's (the timer and hook
// stand-ins among them). On its own windows a new procedure goes in below
// the guard, which stays outermost; on a window it did not make, the
// plug-in's procedure is guarded and the host's below it runs as the host's.
// A subclass or a quit is the module's whose code calls, on any thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstddef>

#include "containment/windows/PluginImports.h"
#include "containment/windows/WindowRecord.h"
#include "containment/windows/WindowTable.h"

class WindowStandIns {
public:
    // The replacements, each platform function found once its DLL is
    // loaded (comctl32's when the plug-in brings it); count entries.
    static const PluginImports::Replacement* Table(size_t& count) noexcept;

    // comctl32's own subclass functions; FALSE or 0 while it is not loaded.
    static BOOL PlatformSetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data) noexcept;
    static BOOL PlatformRemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id) noexcept;
    static LRESULT PlatformDefSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

    // Read and written in the character set given: the other one would hand
    // out the platform's conversion handle instead of the procedure itself.
    static LONG_PTR ReadLong(HWND window, int index, bool unicode) noexcept
    {
        return unicode ? GetWindowLongPtrW(window, index) : GetWindowLongPtrA(window, index);
    }
    static LONG_PTR WriteLong(HWND window, int index, LONG_PTR value, bool unicode) noexcept
    {
        return unicode ? SetWindowLongPtrW(window, index, value) : SetWindowLongPtrA(window, index, value);
    }

    // Runs change with ours off the window's top and puts it back above
    // whatever the change left there, so comctl32 keeps its chain below ours.
    template <class F>
    static BOOL WithoutLayer(HWND window, F&& change) noexcept
    {
        WindowRecord* const record = WindowTable::Find(window);
        if (!OursOnTop(record, GWLP_WNDPROC)) return change();
        WriteLong(window, GWLP_WNDPROC, ProcedureBelowOurs(record, GWLP_WNDPROC), record->unicode);
        const BOOL result = change();
        record->unicode = IsWindowUnicode(window) != FALSE;
        record->windowProc = reinterpret_cast<WNDPROC>(ReadLong(window, GWLP_WNDPROC, record->unicode));
        WriteLong(window, GWLP_WNDPROC, GuardedProcedureAt(GWLP_WNDPROC), record->unicode);
        return result;
    }

private:
    static LONG_PTR GuardedProcedureAt(int index) noexcept;
    // The procedure ours calls at that index, and its character set.
    static LONG_PTR ProcedureBelowOurs(const WindowRecord* record, int index) noexcept
    {
        return index == GWLP_WNDPROC ? reinterpret_cast<LONG_PTR>(record->windowProc)
                                     : reinterpret_cast<LONG_PTR>(record->dialogProc);
    }
    static void SetProcedureBelowOurs(WindowRecord* record, int index, LONG_PTR proc) noexcept;
    static bool& BelowOursIsUnicode(WindowRecord* record, int index) noexcept
    {
        return index == GWLP_WNDPROC ? record->unicode : record->dialogUnicode;
    }
    // Ours stands on top of the window's procedure at that index.
    static bool OursOnTop(WindowRecord* record, int index) noexcept;
    static bool IsProcIndex(int index) noexcept { return index == GWLP_WNDPROC || index == DWLP_DLGPROC; }

    static LONG Set(HWND window, int index, LONG value, bool unicode, const void* caller) noexcept;
    static LONG Get(HWND window, int index, bool unicode) noexcept;
    static LONG WINAPI SetLongA(HWND window, int index, LONG value);
    static LONG WINAPI SetLongW(HWND window, int index, LONG value);
    static LONG WINAPI GetLongA(HWND window, int index);
    static LONG WINAPI GetLongW(HWND window, int index);
    static void WINAPI PostQuit(int exitCode);
    static BOOL WINAPI SetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR data);
    static BOOL WINAPI RemoveSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id);
    static BOOL WINAPI GetSubclass(HWND window, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* data);
    static LRESULT WINAPI DefSubclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
