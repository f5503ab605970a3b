// A window a test owns: destroyed with the holder unless something destroyed
// it first (a parent takes its children along).
#pragma once

#include <windows.h>

#include <utility>

class TestWindow {
public:
    TestWindow() = default;
    explicit TestWindow(HWND window) : window_(window) {}
    ~TestWindow() { Destroy(); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    TestWindow(TestWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
    TestWindow& operator=(TestWindow&& other) noexcept
    {
        if (this != &other) {
            Destroy();
            window_ = std::exchange(other.window_, nullptr);
        }
        return *this;
    }

    // A hidden top-level window, as a host's own window would be.
    static TestWindow TopLevel(const char* title)
    {
        return TestWindow(CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW, 40, 30, 640, 480, nullptr, nullptr,
                                          GetModuleHandleA(nullptr), nullptr));
    }

    HWND Get() const { return window_; }
    void Destroy()
    {
        if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
    }

private:
    HWND window_ = nullptr;
};
