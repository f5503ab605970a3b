/*
 * Builds a MIDI file in memory and saves it to disk. Track calls append delta-timed events to a
 * byte list and return the track, so they chain; File then puts the header in front and gives each
 * track its length, and Write stores the result. A track has an end-of-track event only where the
 * caller added one.
 */
#include "SmfBuilder.h"

#include <fstream>

namespace {
// Highest byte first, so 6 in four bytes becomes 00 00 00 06.
void Big(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

// Seven bits per byte, with the high bit set on all but the last: 200 leaves 0x48, then 1 goes in
// front as 0x81, giving 81 48. Zero still yields one byte.
std::vector<uint8_t> SmfBuilder::VariableLength(uint32_t value)
{
    std::vector<uint8_t> out = {static_cast<uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

SmfBuilder::Track& SmfBuilder::Track::At(uint32_t delta, std::initializer_list<uint8_t> event)
{
    const auto d = VariableLength(delta);
    bytes.insert(bytes.end(), d.begin(), d.end());
    bytes.insert(bytes.end(), event);
    return *this;
}

SmfBuilder::Track& SmfBuilder::Track::Tempo(uint32_t delta, uint32_t tempo)
{
    return At(delta, {0xFF, 0x51, 3, static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
                      static_cast<uint8_t>(tempo)});
}

SmfBuilder::Track& SmfBuilder::Track::End(uint32_t delta)
{
    return At(delta, {0xFF, 0x2F, 0});
}

std::vector<uint8_t> SmfBuilder::File(uint16_t format, uint16_t division, const std::vector<Track>& tracks)
{
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
    Big(out, 6, 4);
    Big(out, format, 2);
    Big(out, static_cast<uint32_t>(tracks.size()), 2);
    Big(out, division, 2);
    for (const Track& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        Big(out, static_cast<uint32_t>(t.bytes.size()), 4);
        out.insert(out.end(), t.bytes.begin(), t.bytes.end());
    }
    return out;
}

bool SmfBuilder::Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
