// A kernel handle this code opened (process, thread, pipe end), closed when
// the holder goes.
#pragma once

#include <windows.h>

#include <utility>

class KernelHandle {
public:
    KernelHandle() = default;
    // Windows calls report failure as either null or INVALID_HANDLE_VALUE; storing both as null
    // leaves one empty state to test.
    explicit KernelHandle(HANDLE handle) noexcept : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~KernelHandle() { Reset(); }
    KernelHandle(KernelHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    KernelHandle& operator=(KernelHandle&& other) noexcept
    {
        // Without this test, moving a holder onto itself would close its handle.
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    HANDLE Get() const { return handle_; }
    // For calls that return a handle through a pointer, such as CreatePipe. What was held is
    // closed first, or it would leak when overwritten.
    HANDLE* Put()
    {
        Reset();
        return &handle_;
    }
    explicit operator bool() const { return handle_ != nullptr; }
    void Reset()
    {
        // The member is cleared as the handle is closed, so a second Reset or the destructor does
        // not close it again.
        if (handle_ != nullptr) CloseHandle(std::exchange(handle_, nullptr));
    }

private:
    HANDLE handle_ = nullptr;
};
