// A window of the test's own, as a host's window would be.
#pragma once

#include <windows.h>

#include "OwnedWindow.h"

// A hidden top-level window.
inline OwnedWindow TopLevelTestWindow(const char* title)
{
    return OwnedWindow(CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW, 40, 30, 640, 480, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr));
}
