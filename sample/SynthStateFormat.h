// The sample synth's saved state: a fixed little-endian record, magic and
// version first, so foreign or future bytes are recognised and refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SynthParameters.h"

namespace synth_state {

constexpr uint32_t kMagic = 0x53534D51;  // "QMSS" in file order
constexpr uint32_t kVersion = 1;
// magic, version, waveform, attack ms, release ms, volume percent: six 32-bit words.
constexpr size_t kSize = 24;

void Encode(const SynthParameters& parameters, uint8_t (&bytes)[kSize]);
// False, with out untouched, for anything but a known, in-range record.
bool Decode(const uint8_t* bytes, size_t size, SynthParameters* out);

}  // namespace synth_state
