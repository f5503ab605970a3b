// What every module the adapter hands the host is besides its table: one
// that runs its plug-in here, or one whose plug-in runs in a process of its
// own. Export 6 asks it of either.
#pragma once

#include <cstddef>

#include "HostContract.h"

class AdapterModule : public VeskModuleBase {
public:
    // The first fault it contained (or the end of its instrument's process),
    // described into capacity bytes; false, with an empty text, when none.
    // After the host's 26 slots in the table: the host never reads past them.
    virtual bool DescribeFault(char* text, size_t capacity) const noexcept = 0;

protected:
    AdapterModule() = default;
    ~AdapterModule() = default;
};
