// What every module the adapter hands the host is besides its table: one
// that runs its plug-in here, or one whose plug-in runs in a process of its
// own. Export 6 asks it of either.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostContract.h"

class AdapterModule : public VeskModuleBase {
public:
    // The first fault it contained (or the end of its instrument's process),
    // described into capacity bytes; false, with an empty text, when none.
    // After the host's 26 slots in the table: the host never reads past them.
    virtual bool DescribeFault(char* text, size_t capacity) const noexcept = 0;
    // While an audio-path call waits long: where and how long; false, with
    // an empty text, otherwise.
    virtual bool DescribeWait(char* text, size_t capacity) const noexcept = 0;
    // The floating-point mode changes its plug-in made and left, one line
    // each into text (which may be null); their number.
    virtual int32_t DescribeFloatingPointChanges(char* text, size_t capacity) const noexcept = 0;
    // Where its plug-in's deliveries fell short of their blocks, one line
    // each into text (which may be null); their number. None is known of a
    // plug-in in a process of its own.
    virtual int32_t DescribeDeliveries(char* text, size_t capacity) const noexcept
    {
        if (text != nullptr && capacity > 0) text[0] = '\0';
        return 0;
    }

protected:
    AdapterModule() = default;
    ~AdapterModule() = default;
};
