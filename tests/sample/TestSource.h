// A filter with one output pin that feeds the synth's input pin from the test.
#pragma once

#include "CBaseFilter.h"
#include "TestSourcePin.h"

class TestSource final : public CBaseFilter {
public:
    // With one reference, the caller's.
    static ComPtr<IBaseFilter> Create(TestSource** self);

    int GetPinCount() noexcept override { return 1; }
    CBasePin* GetPin(int index) noexcept override { return index == 0 ? &pin_ : nullptr; }
    TestSourcePin& Pin() { return pin_; }

private:
    TestSource() noexcept;

    CCritSec lock_;
    TestSourcePin pin_;
};
