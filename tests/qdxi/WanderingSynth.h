// A test instrument that moves the process's current folder to its own
// DLL's folder when it is made and in every render, as old plug-ins do to
// find their files: the sample synth otherwise.
#pragma once

#include "SampleSynth.h"

// {0D0D0D0D-1414-4141-8E0E-000000000026}
inline constexpr CLSID CLSID_WanderingSynth = {0x0D0D0D0D, 0x1414, 0x4141, {0x8E, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26}};

class WanderingSynth final : public SampleSynth {
public:
    static HRESULT Create(REFIID iid, void** out) noexcept;

protected:
    void RenderFrames(float* out, WORD channels, LONG frames) noexcept override;

private:
    WanderingSynth() noexcept;
    ~WanderingSynth() override = default;
    static void Wander() noexcept;
};
