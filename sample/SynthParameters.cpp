/*
 * Range check and field-by-field comparison of the synth's settings.
 */
#include "SynthParameters.h"

bool SynthParameters::IsValid() const
{
    // The waveform is compared as a number, because a cast from stored bytes can give it any
    // value.
    return static_cast<uint32_t>(waveform) < kWaveformCount && attackMs >= kMinAttackMs && attackMs <= kMaxAttackMs &&
           releaseMs >= kMinReleaseMs && releaseMs <= kMaxReleaseMs && volumePercent <= kMaxVolumePercent;
}

bool SynthParameters::operator==(const SynthParameters& other) const
{
    return waveform == other.waveform && attackMs == other.attackMs && releaseMs == other.releaseMs &&
           volumePercent == other.volumePercent;
}
