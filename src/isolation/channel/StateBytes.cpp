/*
 * Keeps a byte sequence in pieces that are all full except the last, so dividing an offset by
 * kPieceBytes gives its piece and the remainder its place there.
 */
#include "isolation/channel/StateBytes.h"

#include <algorithm>
#include <cstring>

namespace channel {

void StateBytes::Append(const uint8_t* data, size_t count)
{
    while (count > 0) {
        if (pieces_.empty() || pieces_.back().size() == kPieceBytes) {
            pieces_.emplace_back();
            // Room for the whole piece at once, so later inserts into it never move its bytes.
            pieces_.back().reserve(kPieceBytes);
        }
        std::vector<uint8_t>& piece = pieces_.back();
        const size_t part = std::min(count, kPieceBytes - piece.size());
        piece.insert(piece.end(), data, data + part);
        data += part;
        count -= part;
        // Counted after each insert, so size_ matches the bytes held even when a later piece
        // throws.
        size_ += part;
    }
}

void StateBytes::CopyOut(size_t at, uint8_t* out, size_t count) const noexcept
{
    while (count > 0 && at < size_) {
        const std::vector<uint8_t>& piece = pieces_[at / kPieceBytes];
        const size_t within = at % kPieceBytes;
        const size_t part = std::min(count, piece.size() - within);
        std::memcpy(out, piece.data() + within, part);
        out += part;
        at += part;
        count -= part;
    }
}

const uint8_t* StateBytes::Within(size_t at, size_t count) const noexcept
{
    // With at below size_, the subtraction cannot wrap. The last byte decides: from 1048570, 6
    // bytes end at 1048575 in piece 0, while 7 reach piece 1 and give null.
    if (at >= size_ || count > size_ - at || at / kPieceBytes != (at + count - (count > 0 ? 1 : 0)) / kPieceBytes) {
        return nullptr;
    }
    return pieces_[at / kPieceBytes].data() + at % kPieceBytes;
}

void StateBytes::Clear() noexcept
{
    pieces_.clear();
    // Clearing alone would keep the outer vector's own array.
    pieces_.shrink_to_fit();
    size_ = 0;
}

}  // namespace channel
