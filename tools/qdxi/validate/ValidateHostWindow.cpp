/*
 * Makes a plain top-level window that stays hidden until its user shows it and is destroyed with
 * its object; creation and Pump belong on one thread, as Windows queues messages per thread.
 */
#include "ValidateHostWindow.h"

namespace {
constexpr char kClassName[] = "QdxiValidateHost";

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

ValidateHostWindow::ValidateHostWindow()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HostWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);  // fails harmlessly when a second window registers it again
    window_ = CreateWindowExA(0, kClassName, "qdxi validate", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 800, 600,
                              nullptr, nullptr, wc.hInstance, nullptr);
}

ValidateHostWindow::~ValidateHostWindow()
{
    if (window_ != nullptr) DestroyWindow(window_);
}

void ValidateHostWindow::Pump()
{
    MSG msg;
    // The null window takes in the editors' messages too; PeekMessage does not wait, so an empty
    // queue ends the loop.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
