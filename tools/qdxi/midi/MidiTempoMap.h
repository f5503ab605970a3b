// Ticks of a MIDI file turned into frames at 44100 Hz, exactly: each frame
// is computed from the tick's whole time since the start, in integers, so
// no rounding gathers over a long song.
#pragma once

#include <cstdint>
#include <vector>

class MidiTempoMap {
public:
    struct Change {
        uint32_t tick;
        uint32_t tempo;  // microseconds per quarter note
    };

    // division as in the file's header; changes in any order (ties keep
    // their order: the last one at a tick wins). SMPTE divisions ignore tempo.
    MidiTempoMap(uint32_t division, std::vector<Change> changes);

    // The first frame at or after the tick's time.
    uint64_t FrameAt(uint32_t tick) const;

private:
    struct Segment {
        uint32_t tick;
        uint32_t tempo;
        uint64_t microTicks;  // sum of ticks x tempo before this segment
    };

    uint64_t FromMicroTicks(uint64_t microTicks) const;

    bool smpte_ = false;
    uint64_t ticksPerQuarter_ = 480;
    uint64_t secondNumerator_ = 1;  // SMPTE: ticks per second = denominator / numerator
    uint64_t secondDenominator_ = 1;
    std::vector<Segment> segments_;
};
