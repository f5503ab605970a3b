// Note-ons and note-offs of one instant turned into host note blocks for the
// adapter's "notes" port.
//
// Every entry of a block becomes one message, so a block of n entries always
// touches entries 0 to n-1. A note-off therefore goes as code 255 at the entry
// that started its note when that entry falls inside the block (the adapter
// then names the note); otherwise, as the note's own code with velocity 0,
// the note-off form every MIDI instrument takes. Nothing else is ever sent,
// so no note is started or ended by the way.
#pragma once

#include <cstdint>
#include <vector>

#include "NoteSchedule.h"

class NoteEntryPlanner {
public:
    struct Block {
        std::vector<int32_t> codes;
        std::vector<uint32_t> velocities;
    };

    NoteEntryPlanner();

    // The blocks for events that share one frame, to be sent in order.
    std::vector<Block> Plan(const NoteSchedule::Event* begin, const NoteSchedule::Event* end);

    long long NoteOns() const { return noteOns_; }
    long long OffsAtTheirEntry() const { return offsAtEntry_; }
    long long OffsByVelocityZero() const { return offsByVelocityZero_; }
    size_t LargestBlock() const { return largestBlock_; }

    // The adapter remembers the note started at each of its first 256 entries.
    static constexpr size_t kTrackedEntries = 256;

private:
    Block Offs(const NoteSchedule::Event* begin, const NoteSchedule::Event* end);
    Block Ons(const NoteSchedule::Event* begin, const NoteSchedule::Event* end);

    int live_[kTrackedEntries];  // the sounding note each entry started, or -1
    long long noteOns_ = 0;
    long long offsAtEntry_ = 0;
    long long offsByVelocityZero_ = 0;
    size_t largestBlock_ = 0;
};
