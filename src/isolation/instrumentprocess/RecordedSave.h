#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HostContract.h"
#include "isolation/channel/StateBytes.h"

#define ISOLATED_EMPTY_SLOT(n) \
    void Unused##n() override {}

// A save's appends, each kept with its length, so the host's side can make
// the very same appends to the host's stream.
class RecordedSave final : public HostDataStream {
public:

    ISOLATED_EMPTY_SLOT(0) ISOLATED_EMPTY_SLOT(2) ISOLATED_EMPTY_SLOT(3) ISOLATED_EMPTY_SLOT(4)
    ISOLATED_EMPTY_SLOT(5) ISOLATED_EMPTY_SLOT(6) ISOLATED_EMPTY_SLOT(7) ISOLATED_EMPTY_SLOT(8)
    ISOLATED_EMPTY_SLOT(9) ISOLATED_EMPTY_SLOT(10) ISOLATED_EMPTY_SLOT(11) ISOLATED_EMPTY_SLOT(12)
    int32_t StoredBytes() override { return 0; }
    void ReadByte(uint8_t* out) override;
    void Append(const uint8_t* bytes, int32_t count) override;

    // Everything given back.
    void Clear() noexcept;

    channel::StateBytes bytes;
    std::vector<uint32_t> appends;
    bool lost = false;  // an append found no memory
};

#undef ISOLATED_EMPTY_SLOT
