/*
 * A stream for reading back a gathered state; bytes, storedBytes and cursor must be set before the
 * module reads.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "HostContract.h"

#define ISOLATED_EMPTY_SLOT(n) \
    void Unused##n() override {}

// A load's bytes, as the host's stream held them.
class StateReplay final : public HostDataStream {
public:
    ISOLATED_EMPTY_SLOT(0) ISOLATED_EMPTY_SLOT(2) ISOLATED_EMPTY_SLOT(3) ISOLATED_EMPTY_SLOT(4)
    ISOLATED_EMPTY_SLOT(5) ISOLATED_EMPTY_SLOT(6) ISOLATED_EMPTY_SLOT(7) ISOLATED_EMPTY_SLOT(8)
    ISOLATED_EMPTY_SLOT(9) ISOLATED_EMPTY_SLOT(10) ISOLATED_EMPTY_SLOT(11) ISOLATED_EMPTY_SLOT(12)
    int32_t StoredBytes() override { return storedBytes; }
    void ReadByte(uint8_t* out) override;
    void Append(const uint8_t*, int32_t) override {}

    // Comes from the load request and may differ from bytes.size(), which is what bounds the
    // reads.
    int32_t storedBytes = 0;
    std::vector<uint8_t> bytes;
    // Back to 0 before each load.
    size_t cursor = 0;
};

#undef ISOLATED_EMPTY_SLOT
