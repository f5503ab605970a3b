/*
 * Walks a cursor over a slice of a byte vector it only refers to, so the vector must outlive the
 * reader. Fixed-size reads leave the cursor alone on failure; VariableLength keeps the bytes it
 * has consumed.
 */
#include "MidiReader.h"

#include <algorithm>

// begin is clamped too, and end_ is never below at_, so Left cannot wrap.
MidiReader::MidiReader(const std::vector<uint8_t>& bytes, size_t begin, size_t end)
    : bytes_(bytes), at_(std::min(begin, bytes.size())), end_(std::max(at_, std::min(end, bytes.size())))
{
}

bool MidiReader::Byte(uint8_t& out)
{
    if (at_ >= end_) return false;
    out = bytes_[at_++];
    return true;
}

bool MidiReader::Peek(uint8_t& out) const
{
    if (at_ >= end_) return false;
    out = bytes_[at_];
    return true;
}

bool MidiReader::Big16(uint32_t& out)
{
    if (Left() < 2) return false;
    out = (static_cast<uint32_t>(bytes_[at_]) << 8) | bytes_[at_ + 1];
    at_ += 2;
    return true;
}

bool MidiReader::Big32(uint32_t& out)
{
    if (Left() < 4) return false;
    out = (static_cast<uint32_t>(bytes_[at_]) << 24) | (static_cast<uint32_t>(bytes_[at_ + 1]) << 16) |
          (static_cast<uint32_t>(bytes_[at_ + 2]) << 8) | bytes_[at_ + 3];
    at_ += 4;
    return true;
}

MidiReader::Quantity MidiReader::VariableLength(uint32_t& out)
{
    out = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b = 0;
        if (!Byte(b)) return Quantity::kTruncated;
        // Seven bits a byte, highest first: 81 48 gives (1 << 7) | 0x48 = 200.
        out = (out << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return Quantity::kOk;
    }
    return Quantity::kTooLong;
}

bool MidiReader::Skip(size_t count)
{
    if (Left() < count) return false;
    at_ += count;
    return true;
}
