// The host's data stream: bytes in process heap memory with a read cursor,
// counting the calls the module makes on it.
#pragma once

#include "HostTables.h"

class MemoryDataStream : public HostDataStream {
public:
    MemoryDataStream() = default;
    ~MemoryDataStream();
    MemoryDataStream(const MemoryDataStream&) = delete;
    MemoryDataStream& operator=(const MemoryDataStream&) = delete;

    int32_t StoredBytes() override { return size_; }
    // Past the end it stores 0, as a host reading beyond its data would.
    void ReadByte(uint8_t* out) override;
    void Append(const uint8_t* data, int32_t count) override;

    bool SameBytes(const MemoryDataStream& other) const;

    const uint8_t* Bytes() const { return bytes_; }
    int32_t Reads() const { return reads_; }
    int32_t Appends() const { return appends_; }
    int32_t LargestAppend() const { return largestAppend_; }

private:
    bool Reserve(int32_t capacity);

    uint8_t* bytes_ = nullptr;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    int32_t cursor_ = 0;
    int32_t reads_ = 0;
    int32_t appends_ = 0;
    int32_t largestAppend_ = 0;
};
