// A top-level window of the host's, the parent of a module's editor;
// destroyed with the object.
#pragma once

#include "Win32Api.h"

class HostWindow {
public:
    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND Get() const { return window_; }
    // Dispatches what is queued for this thread's windows.
    static void PumpMessages();

private:
    HWND window_;
};
