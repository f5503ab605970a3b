// The synth's private face for its property page: how the page reads and
// changes the sound settings of the filter it was given.
#pragma once

#include <objbase.h>

#include "SynthParameters.h"

inline constexpr GUID IID_ISynthControl = {0xF0D099A1, 0x9C5B, 0x4703, {0xA0, 0xE4, 0xAC, 0x04, 0x0D, 0x49, 0x96, 0x95}};

struct ISynthControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParameters(SynthParameters* parameters) = 0;
    // E_INVALIDARG, and nothing changes, for values out of range.
    virtual HRESULT STDMETHODCALLTYPE SetParameters(const SynthParameters* parameters) = 0;
};
