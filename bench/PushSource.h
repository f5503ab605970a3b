// A filter with one output pin, the upstream end of an instrument driven
// without the adapter. It stays stopped: the benchmark delivers for it.
#pragma once

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "PushSourcePin.h"

class PushSource final : public CBaseFilter {
public:
    // With a count of 0; the caller takes the first reference. Null without memory.
    static PushSource* Create() noexcept;

    int GetPinCount() noexcept override { return 1; }
    CBasePin* GetPin(int index) noexcept override { return index == 0 ? &pin_ : nullptr; }

private:
    PushSource() noexcept;

    CCritSec lock_;
    PushSourcePin pin_;
};
