// A global memory block this code allocated, freed when the holder goes
// unless it was handed on first.
#pragma once

#include <windows.h>

#include <utility>

class GlobalMemory {
public:
    explicit GlobalMemory(HGLOBAL block) noexcept : block_(block) {}
    ~GlobalMemory()
    {
        if (block_ != nullptr) GlobalFree(block_);
    }
    GlobalMemory(const GlobalMemory&) = delete;
    GlobalMemory& operator=(const GlobalMemory&) = delete;

    HGLOBAL Get() const noexcept { return block_; }
    // Hands the block on; freeing it is no longer ours.
    HGLOBAL Release() noexcept { return std::exchange(block_, nullptr); }

private:
    HGLOBAL block_;
};
