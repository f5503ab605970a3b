// The host's port registry as the instrument's process gives it to its
// module: it keeps the two handlers the module registers.
#pragma once

#include <cstdint>

#include "HostContract.h"

#define ISOLATED_EMPTY_SLOT(n) \
    void Unused##n() override {}

class PortCapture final : public HostPortRegistry {
public:
    ISOLATED_EMPTY_SLOT(0) ISOLATED_EMPTY_SLOT(1) ISOLATED_EMPTY_SLOT(2) ISOLATED_EMPTY_SLOT(3)
    ISOLATED_EMPTY_SLOT(4) ISOLATED_EMPTY_SLOT(5) ISOLATED_EMPTY_SLOT(6) ISOLATED_EMPTY_SLOT(7)
    ISOLATED_EMPTY_SLOT(8) ISOLATED_EMPTY_SLOT(9) ISOLATED_EMPTY_SLOT(10) ISOLATED_EMPTY_SLOT(11)
    ISOLATED_EMPTY_SLOT(12) ISOLATED_EMPTY_SLOT(13) ISOLATED_EMPTY_SLOT(14) ISOLATED_EMPTY_SLOT(15)
    ISOLATED_EMPTY_SLOT(16) ISOLATED_EMPTY_SLOT(17) ISOLATED_EMPTY_SLOT(18) ISOLATED_EMPTY_SLOT(19)
    ISOLATED_EMPTY_SLOT(20) ISOLATED_EMPTY_SLOT(21) ISOLATED_EMPTY_SLOT(22) ISOLATED_EMPTY_SLOT(23)
    ISOLATED_EMPTY_SLOT(24) ISOLATED_EMPTY_SLOT(25)
    int32_t RegisterPort(const char* name, uint32_t word, PortHandler handler) override;

    PortHandler audio = nullptr;
    PortHandler notes = nullptr;
};

#undef ISOLATED_EMPTY_SLOT
