/*
 * Turns settings into the 24-byte record and back one byte at a time, so the result depends
 * neither on the machine's byte order nor on alignment. Decode checks length, then magic and
 * version, then ranges, before it writes anything out.
 */
#include "SynthStateFormat.h"

namespace synth_state {

namespace {

void Put(uint8_t* at, uint32_t value)
{
    // Low byte first: 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

void Encode(const SynthParameters& parameters, uint8_t (&bytes)[kSize])
{
    Put(bytes + 0, kMagic);
    Put(bytes + 4, kVersion);
    Put(bytes + 8, static_cast<uint32_t>(parameters.waveform));
    Put(bytes + 12, parameters.attackMs);
    Put(bytes + 16, parameters.releaseMs);
    Put(bytes + 20, parameters.volumePercent);
}

bool Decode(const uint8_t* bytes, size_t size, SynthParameters* out)
{
    // Longer input passes; bytes past the record are ignored.
    if (bytes == nullptr || out == nullptr || size < kSize) return false;
    if (Get(bytes) != kMagic || Get(bytes + 4) != kVersion) return false;
    SynthParameters decoded;
    decoded.waveform = static_cast<Waveform>(Get(bytes + 8));
    decoded.attackMs = Get(bytes + 12);
    decoded.releaseMs = Get(bytes + 16);
    decoded.volumePercent = Get(bytes + 20);
    if (!decoded.IsValid()) return false;
    *out = decoded;
    return true;
}

}  // namespace synth_state
