// A window this code created and destroys when the holder goes.
#pragma once

#include <windows.h>

class OwnedWindow {
public:
    OwnedWindow() = default;
    ~OwnedWindow() { Reset(); }
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;

    HWND Get() const { return window_; }
    void Reset(HWND window = nullptr)
    {
        if (window_ != nullptr && window_ != window) DestroyWindow(window_);
        window_ = window;
    }

private:
    HWND window_ = nullptr;
};
