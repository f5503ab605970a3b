// A state's bytes as either side of the channel holds them while they
// cross: in pieces of a megabyte, so that a large state takes no room twice
// while it grows and needs no single block of address space as large as itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace channel {

class StateBytes {
public:
    static constexpr size_t kPieceBytes = 1024 * 1024;

    // Throws std::bad_alloc when no memory is left; what was added stays.
    void Append(const uint8_t* data, size_t count);
    size_t Size() const noexcept { return size_; }
    // Count bytes from at into out; only what lies within Size.
    void CopyOut(size_t at, uint8_t* out, size_t count) const noexcept;
    // The bytes from at, when all count of them lie in one piece; else null.
    const uint8_t* Within(size_t at, size_t count) const noexcept;
    // Everything given back.
    void Clear() noexcept;
    void Swap(StateBytes& other) noexcept
    {
        pieces_.swap(other.pieces_);
        std::swap(size_, other.size_);
    }

private:
    std::vector<std::vector<uint8_t>> pieces_;
    size_t size_ = 0;
};

}  // namespace channel
