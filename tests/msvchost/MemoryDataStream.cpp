/*
 * Appends grow one heap block and reads walk it with a separate cursor, so a saved state can be
 * loaded back from its first byte. Each ReadByte and Append is counted on entry, even when it
 * transfers nothing, so the counters show what the module asked for.
 */
#include "MemoryDataStream.h"

MemoryDataStream::~MemoryDataStream()
{
    if (bytes_ != nullptr) HeapFree(GetProcessHeap(), 0, bytes_);
}

void MemoryDataStream::ReadByte(uint8_t* out)
{
    ++reads_;
    if (out == nullptr) return;
    *out = cursor_ < size_ ? bytes_[cursor_++] : 0;
}

void MemoryDataStream::Append(const uint8_t* data, int32_t count)
{
    ++appends_;
    if (count > largestAppend_) largestAppend_ = count;
    // Comparing count with the room left below 16 MiB comes first, so size_ + count cannot
    // overflow. A refused append leaves the bytes unchanged.
    if (data == nullptr || count <= 0 || count > 0x1000000 - size_ || !Reserve(size_ + count)) return;
    __builtin_memcpy(bytes_ + size_, data, static_cast<uint32_t>(count));
    size_ += count;
}

bool MemoryDataStream::SameBytes(const MemoryDataStream& other) const
{
    if (size_ != other.size_) return false;
    for (int32_t i = 0; i < size_; ++i) {
        if (bytes_[i] != other.bytes_[i]) return false;
    }
    return true;
}

bool MemoryDataStream::Reserve(int32_t capacity)
{
    if (capacity <= capacity_) return true;
    int32_t grown = capacity_ < 256 ? 256 : capacity_ * 2;
    if (grown < capacity) grown = capacity;
    auto* bigger = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<uintptr_t>(grown)));
    if (bigger == nullptr) return false;
    if (size_ > 0) __builtin_memcpy(bigger, bytes_, static_cast<uint32_t>(size_));
    if (bytes_ != nullptr) HeapFree(GetProcessHeap(), 0, bytes_);
    bytes_ = bigger;
    capacity_ = grown;
    return true;
}
