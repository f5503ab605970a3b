// qdxi's test instruments: the sample synth with one trait of an old or
// careless plug-in each. The wandering kind moves the process's current
// folder to its own DLL's folder when made and in every render, as old
// plug-ins do to find their files; the clamping kind is sixteen times louder
// and clamped at full scale, so its loud passages sit exactly there.
#pragma once

#include "SampleSynth.h"

// {0D0D0D0D-1414-4141-8E0E-000000000026}
inline constexpr CLSID CLSID_WanderingSynth = {0x0D0D0D0D, 0x1414, 0x4141, {0x8E, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26}};
// {0D0D0D0D-1414-4141-8E0E-000000000027}
inline constexpr CLSID CLSID_ClampingSynth = {0x0D0D0D0D, 0x1414, 0x4141, {0x8E, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27}};

class QdxiTestSynth final : public SampleSynth {
public:
    // clsid: one of the two above.
    static HRESULT Create(REFCLSID clsid, REFIID iid, void** out) noexcept;

protected:
    void RenderFrames(float* out, WORD channels, LONG frames) noexcept override;

private:
    explicit QdxiTestSynth(REFCLSID clsid) noexcept;
    ~QdxiTestSynth() override = default;
    static void Wander() noexcept;

    const bool wandering_;
};
