// The one hook on each thread some module is called on that sees windows
// made there, shared by every module: rare events only (a window made,
// activated, focused), so the host's messages never pass through it. Its
// lock is a leaf: nothing else is taken while it is held, and the hook
// itself runs without it.
#pragma once

#include <windows.h>

class CreationHooks {
public:
    // Each window made on a hooked thread is told to this, with the
    // instance its creation names.
    using Listener = void (*)(HWND window, HINSTANCE instance);
    static void SetListener(Listener listener) noexcept;
    // One more user of the calling thread's hook, set at its first; false
    // when the platform refused it.
    static bool Use() noexcept;
    // One user fewer of that thread's hook, taken off at its last.
    static void Unuse(DWORD thread) noexcept;
};
