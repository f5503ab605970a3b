#include "HostWindow.h"

HostWindow::HostWindow()
    // A system class: the host needs no window procedure of its own.
    : window_(CreateWindowExA(0, "STATIC", "Quillmere MSVC host", kWsOverlappedWindow, 0, 0, 640, 480, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr))
{
}

HostWindow::~HostWindow()
{
    if (window_ != nullptr) DestroyWindow(window_);
}

void HostWindow::PumpMessages()
{
    WindowMessage message;
    while (PeekMessageA(&message, nullptr, 0, 0, kPmRemove)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
