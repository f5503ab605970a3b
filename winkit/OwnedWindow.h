// A window this code created, destroyed when the holder goes unless it was
// handed on first or is already gone (a parent takes its children along).
#pragma once

#include <windows.h>

#include <utility>

class OwnedWindow {
public:
    OwnedWindow() = default;
    explicit OwnedWindow(HWND window) noexcept : window_(window) {}
    ~OwnedWindow() { Reset(); }
    OwnedWindow(OwnedWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
    OwnedWindow& operator=(OwnedWindow&& other) noexcept
    {
        if (this != &other) Reset(std::exchange(other.window_, nullptr));
        return *this;
    }
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;

    HWND Get() const noexcept { return window_; }
    // Destroys the window held, if it still exists, and holds the one given.
    void Reset(HWND window = nullptr) noexcept
    {
        if (window_ != nullptr && window_ != window && IsWindow(window_)) DestroyWindow(window_);
        window_ = window;
    }
    // Hands the window on; its destruction is no longer ours.
    HWND Release() noexcept { return std::exchange(window_, nullptr); }

private:
    HWND window_ = nullptr;
};
