// A hidden top-level window of the validator's, which editors open inside,
// and the message pump that keeps them alive.
#pragma once

#include <windows.h>

class ValidateHostWindow {
public:
    ValidateHostWindow();
    ~ValidateHostWindow();
    ValidateHostWindow(const ValidateHostWindow&) = delete;
    ValidateHostWindow& operator=(const ValidateHostWindow&) = delete;

    HWND Get() const { return window_; }
    // Dispatches whatever is queued on this thread.
    static void Pump();

private:
    HWND window_ = nullptr;
};
