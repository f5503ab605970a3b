// A hidden top-level window of the validator's, which editors open inside,
// and the message pump that keeps them alive.
#pragma once

#include <windows.h>

class ValidateHostWindow {
public:
    // Why a check that needs a window is skipped when the host window, ours
    // and no instrument's, cannot be made: a fault of the machine.
    static constexpr char kNoDisplay[] = "this machine cannot show windows (no display driver), so the editor was not tried";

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
