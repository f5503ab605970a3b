// Each guarded window's record, found from its handle on every message to
// it: a window property would cost a server call each time (18 µs here,
// against 0.7 µs for the whole of a message sent on the thread). Its lock is
// a leaf: nothing else is taken while it is held.
#pragma once

#include <windows.h>

struct WindowRecord;

class WindowTable {
public:
    static WindowRecord* Find(HWND window) noexcept;
    // False when there was no memory for it: then the window stays unguarded.
    static bool Remember(HWND window, WindowRecord* record) noexcept;
    static void Forget(HWND window) noexcept;
};
