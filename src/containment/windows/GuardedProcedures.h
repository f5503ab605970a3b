// The procedures of ours that stand on top of a module's windows and run
// the plug-in's below them under its module's guard: its window and dialog
// procedures, its comctl32 subclasses, and, on a window of the host's, the
// host's own procedure below the plug-in's, run as the host's. Outside any
// guarded call (the host's loop dispatching) each puts back what a slot
// puts back around the plug-in's code: apartment, current directory, error
// mode, unhandled-exception filter and the C runtime's locale.
#pragma once

#include <windows.h>

class GuardedProcedures {
public:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data);
};
