// The hooks a plug-in's code sets on threads of this process, through the
// SetWindowsHookEx and UnhookWindowsHookEx stand-ins of its import table:
// the platform is given a procedure of ours, which runs the plug-in's under
// its module's guard, and the module's hooks are taken off at its end or its
// fault. A hook on every thread of the desktop (thread 0) is the plug-in's
// as it set it, for its procedure must lie in its DLL to run in other
// processes; it is only taken off with its module.
#pragma once

#include <windows.h>

class PluginWindows;

class PluginHooks {
public:
    static const void* SetHookStandIn(bool unicode) noexcept;
    static const void* UnhookStandIn() noexcept;
    // Takes off every hook of the module's.
    static void LetGo(const PluginWindows* owner) noexcept;

    // The procedure of ours in slot N of the pool; public for the table
    // that names them all.
    template <int N>
    static LRESULT CALLBACK Slot(int code, WPARAM wParam, LPARAM lParam);

private:
    static HHOOK Set(int type, HOOKPROC proc, HINSTANCE instance, DWORD thread, bool unicode, const void* caller) noexcept;
    static HHOOK WINAPI SetA(int type, HOOKPROC proc, HINSTANCE instance, DWORD thread);
    static HHOOK WINAPI SetW(int type, HOOKPROC proc, HINSTANCE instance, DWORD thread);
    static BOOL WINAPI Unhook(HHOOK hook);
    static LRESULT Run(int slot, int code, WPARAM wParam, LPARAM lParam) noexcept;
};
