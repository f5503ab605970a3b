// A hook this code set, taken off again when the holder goes.
#pragma once

#include <windows.h>

#include <utility>

class WindowsHook {
public:
    WindowsHook() = default;
    explicit WindowsHook(HHOOK hook) noexcept : hook_(hook) {}
    ~WindowsHook() { Reset(); }
    // Emptying the source leaves one owner, so its destructor finds null and unhooks nothing.
    WindowsHook(WindowsHook&& other) noexcept : hook_(std::exchange(other.hook_, nullptr)) {}
    WindowsHook& operator=(WindowsHook&& other) noexcept
    {
        if (this != &other) Reset(std::exchange(other.hook_, nullptr));
        return *this;
    }
    WindowsHook(const WindowsHook&) = delete;
    WindowsHook& operator=(const WindowsHook&) = delete;

    // Lends the handle without giving it up; the holder still unhooks it later.
    HHOOK Get() const noexcept { return hook_; }
    void Reset(HHOOK hook = nullptr) noexcept
    {
        // Resetting to the handle already held must not unhook it, or hook_ would keep a dead
        // handle.
        if (hook_ != nullptr && hook_ != hook) UnhookWindowsHookEx(hook_);
        hook_ = hook;
    }

private:
    HHOOK hook_ = nullptr;
};
