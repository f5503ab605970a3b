// A filter with one output pin, the upstream end of an instrument driven
// without the adapter: its pin pushes samples the caller asks for, or only
// makes the link while the caller hands samples to the instrument itself.
#pragma once

#include "CBaseFilter.h"
#include "CCritSec.h"
#include "PushSourcePin.h"

class PushSource final : public CBaseFilter {
public:
    // With one reference, the caller's; self is the object that reference
    // keeps alive. Empty without memory.
    static ComPtr<IBaseFilter> Create(PushSource** self) noexcept;

    int GetPinCount() noexcept override { return 1; }
    CBasePin* GetPin(int index) noexcept override { return index == 0 ? &pin_ : nullptr; }
    PushSourcePin& Pin() noexcept { return pin_; }

private:
    PushSource() noexcept;

    CCritSec lock_;
    PushSourcePin pin_;
};
