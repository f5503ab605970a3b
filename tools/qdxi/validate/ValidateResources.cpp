/*
 * Takes a snapshot of three counts for the current process. Now fills them in one after the other;
 * the window count goes through enumeration callbacks that share one WindowCount, passed along as
 * their LPARAM.
 */
#include "ValidateResources.h"

#include <windows.h>

#include "ProcessUse.h"

namespace {

long CountGdiObjects()
{
    const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (counted != 0) return static_cast<long>(counted);
    long count = 0;
    // Slot 0 is left out as the null handle; GetObjectType answers 0 for a value that is no GDI
    // object.
    for (uintptr_t slot = 1; slot < 0x10000; ++slot) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(slot)) != 0) ++count;
    }
    return count;
}

struct WindowCount {
    DWORD process;
    long count;
};

BOOL CALLBACK CountChild(HWND window, LPARAM context)
{
    auto* counted = reinterpret_cast<WindowCount*>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == counted->process) ++counted->count;
    return TRUE;
}

BOOL CALLBACK CountTopLevel(HWND window, LPARAM context)
{
    // EnumChildWindows leaves out the window it starts from, so that one is counted here.
    CountChild(window, context);
    EnumChildWindows(window, CountChild, context);  // every descendant
    return TRUE;
}

long CountWindows()
{
    WindowCount counted = {GetCurrentProcessId(), 0};
    EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&counted));
    // EnumWindows does not list message-only windows. Passing the previous window continues the
    // search after it.
    for (HWND window = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExA(HWND_MESSAGE, window, nullptr, nullptr)) {
        CountTopLevel(window, reinterpret_cast<LPARAM>(&counted));
    }
    return counted.count;
}

}  // namespace

ValidateResources ValidateResources::Now()
{
    ValidateResources now;
    now.handles = ProcessUse::Now().handles;
    now.gdiObjects = CountGdiObjects();
    now.windows = CountWindows();
    return now;
}
