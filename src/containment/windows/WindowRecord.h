// One window with a procedure of ours on top: what ours calls below it and
// whose guard runs it. WindowTable finds it from the handle; its module's
// PluginWindows owns it until the window is destroyed or the module ends. A
// record whose module ended while another procedure sat on top of ours is
// the window's own from then on (owner null), freed at its WM_NCDESTROY.
#pragma once

#include <windows.h>

class PluginWindows;

struct WindowRecord {
    PluginWindows* owner;  // null once the module let go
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
