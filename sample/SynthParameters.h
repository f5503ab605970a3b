// The sound settings of the sample synth: what the page edits and the state keeps.
#pragma once

#include <cstdint>

enum class Waveform : uint32_t { Sine = 0, Saw = 1, Square = 2, Triangle = 3 };

struct SynthParameters {
    static constexpr uint32_t kWaveformCount = 4;
    // A floor on both ramps keeps note starts and ends free of clicks.
    static constexpr uint32_t kMinAttackMs = 1;
    static constexpr uint32_t kMaxAttackMs = 2000;
    static constexpr uint32_t kMinReleaseMs = 5;
    static constexpr uint32_t kMaxReleaseMs = 5000;
    static constexpr uint32_t kMaxVolumePercent = 100;

    Waveform waveform = Waveform::Saw;
    uint32_t attackMs = 10;
    uint32_t releaseMs = 300;
    uint32_t volumePercent = 80;

    bool IsValid() const;
    bool operator==(const SynthParameters& other) const;
    bool operator!=(const SynthParameters& other) const { return !(*this == other); }
};
