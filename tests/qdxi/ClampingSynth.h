// A test instrument that limits its own output hard: the sample synth made
// sixteen times louder and clamped at full scale, so its loud passages sit
// exactly there, as an instrument's own clipping does.
#pragma once

#include "SampleSynth.h"

// {0D0D0D0D-1414-4141-8E0E-000000000027}
inline constexpr CLSID CLSID_ClampingSynth = {0x0D0D0D0D, 0x1414, 0x4141, {0x8E, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27}};

class ClampingSynth final : public SampleSynth {
public:
    static HRESULT Create(REFIID iid, void** out) noexcept;

protected:
    void RenderFrames(float* out, WORD channels, LONG frames) noexcept override;

private:
    ClampingSynth() noexcept;
    ~ClampingSynth() override = default;
};
