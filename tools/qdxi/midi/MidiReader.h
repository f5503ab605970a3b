// Bounds-checked reads over the bytes of a MIDI file: every read says whether
// it fitted, and the offset of each read is the file's own byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class MidiReader {
public:
    // Reads bytes[begin, end); end is clamped to the data.
    MidiReader(const std::vector<uint8_t>& bytes, size_t begin, size_t end);

    size_t Offset() const { return at_; }
    size_t End() const { return end_; }
    size_t Left() const { return end_ - at_; }

    bool Byte(uint8_t& out);
    bool Peek(uint8_t& out) const;
    bool Big16(uint32_t& out);
    bool Big32(uint32_t& out);
    // A variable-length quantity of at most four bytes (28 bits).
    enum class Quantity { kOk, kTruncated, kTooLong };
    Quantity VariableLength(uint32_t& out);
    bool Skip(size_t count);

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_;
    size_t end_;
};
