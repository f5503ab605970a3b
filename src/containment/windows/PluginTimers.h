// The timers a plug-in's code sets with a TIMERPROC, through the SetTimer and
// KillTimer stand-ins of its import table: the platform is given a procedure
// of ours, which runs the plug-in's under its module's guard wherever the
// timer fires (the host's loop, another plug-in's), and the module's timers
// go with its end or its fault. A timer with no procedure posts WM_TIMER to
// its window, whose procedure is guarded as the window is.
#pragma once

#include <windows.h>

class PluginWindows;

class PluginTimers {
public:
    static const void* SetTimerStandIn() noexcept;
    static const void* KillTimerStandIn() noexcept;
    // Kills the module's timers; one of another thread's with no window,
    // which only that thread can kill, is killed there at its next firing.
    static void LetGo(PluginWindows* owner) noexcept;

private:
    static UINT_PTR WINAPI SetTimerInstead(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
    static BOOL WINAPI KillTimerInstead(HWND window, UINT_PTR id);
    static void CALLBACK GuardedTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
};
