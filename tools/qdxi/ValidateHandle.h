// A kernel handle this code opened (process, thread, pipe end), closed when
// the holder goes.
#pragma once

#include <windows.h>

#include <utility>

// Null is the one empty state, so each handle is closed once. Moving empties the source, and
// copying is barred because two holders would close the same handle.
class ValidateHandle {
public:
    ValidateHandle() = default;
    // Some Windows calls report failure as INVALID_HANDLE_VALUE, others as null; both become empty
    // here.
    explicit ValidateHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~ValidateHandle() { Reset(); }
    ValidateHandle(ValidateHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ValidateHandle& operator=(ValidateHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ValidateHandle(const ValidateHandle&) = delete;
    ValidateHandle& operator=(const ValidateHandle&) = delete;

    HANDLE Get() const { return handle_; }
    // For calls that write a handle through a pointer. The old one is closed first, so that it is
    // not lost.
    HANDLE* Put()
    {
        Reset();
        return &handle_;
    }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset()
    {
        if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_ = nullptr;
};
