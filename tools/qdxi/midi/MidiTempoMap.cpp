/*
 * Converts MIDI ticks to 44100 Hz frames in integer arithmetic. The constructor either reduces an
 * SMPTE division to a fixed ratio or builds segments of constant tempo, sorted by tick, each
 * storing the tick-times-tempo sum before it. FrameAt finds the segment holding a tick, adds the
 * part inside it and rounds up once.
 */
#include "MidiTempoMap.h"

#include <algorithm>

namespace {
constexpr uint64_t kRate = 44100;
constexpr uint32_t kDefaultTempo = 500000;  // 120 quarter notes a minute
constexpr uint64_t kMicroseconds = 1000000;

// a * b / c rounded up, for a * b beyond 64 bits when c is large: the whole
// quotient and the remainder are taken apart first.
uint64_t MulDivUp(uint64_t a, uint64_t b, uint64_t c)
{
    // For 10 * 3 / 4, whole is 2 and rest is 2, giving 6 + (6 + 3) / 4 = 8, which is 7.5 rounded
    // up.
    const uint64_t whole = a / c;
    const uint64_t rest = a % c;
    return whole * b + (rest * b + c - 1) / c;
}
}  // namespace

MidiTempoMap::MidiTempoMap(uint32_t division, std::vector<Change> changes)
{
    if ((division & 0x8000) != 0) {
        smpte_ = true;
        const int framesCode = -static_cast<int8_t>(division >> 8);
        const uint64_t ticksPerFrame = std::max<uint32_t>(1, division & 0xFF);
        // 29 is 30 frames counted as drop-frame: 29.97 frames a second.
        secondDenominator_ = framesCode == 29 ? 30000 * ticksPerFrame : framesCode * ticksPerFrame;
        secondNumerator_ = framesCode == 29 ? 1001 : 1;
        if (secondDenominator_ == 0) secondDenominator_ = 30 * ticksPerFrame;
        return;
    }
    ticksPerQuarter_ = std::max<uint32_t>(1, division);
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.tick < b.tick; });
    // The segment at tick 0 gives FrameAt a predecessor for every tick; a change at tick 0
    // replaces its tempo.
    segments_.push_back({0, kDefaultTempo, 0});
    for (const Change& c : changes) {
        Segment& last = segments_.back();
        if (c.tick == last.tick) {
            last.tempo = c.tempo;
            continue;
        }
        const uint64_t micro = last.microTicks + static_cast<uint64_t>(c.tick - last.tick) * last.tempo;
        segments_.push_back({c.tick, c.tempo, micro});
    }
}

uint64_t MidiTempoMap::FromMicroTicks(uint64_t microTicks) const
{
    // One quarter note at 480 ticks and the default tempo: 480 * 500000 over 480 * 1000000 is half
    // a second, frame 22050.
    return MulDivUp(microTicks, kRate, ticksPerQuarter_ * kMicroseconds);
}

uint64_t MidiTempoMap::FrameAt(uint32_t tick) const
{
    if (smpte_) return MulDivUp(static_cast<uint64_t>(tick) * secondNumerator_, kRate, secondDenominator_);
    auto next = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                 [](uint32_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *(next - 1);
    return FromMicroTicks(s.microTicks + static_cast<uint64_t>(tick - s.tick) * s.tempo);
}
