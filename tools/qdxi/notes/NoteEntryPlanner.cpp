/*
 * Groups the events of one frame into note blocks and remembers in live_ which entry started which
 * sounding note. Plan splits the events into runs of ons or offs; Ons fills live_, and Offs uses
 * it to choose between code 255 and the note's own code with velocity 0. live_ carries over from
 * call to call, so frames must be planned in playing order.
 */
#include "NoteEntryPlanner.h"

#include <algorithm>

#include "NoteNames.h"

namespace {
constexpr int kFree = -1;
constexpr int32_t kUnset = -1;
}  // namespace

NoteEntryPlanner::NoteEntryPlanner()
{
    std::fill(std::begin(live_), std::end(live_), kFree);
}

std::vector<NoteEntryPlanner::Block> NoteEntryPlanner::Plan(const NoteSchedule::Event* begin,
                                                            const NoteSchedule::Event* end)
{
    // Runs of one kind, in order, so a note ended and started again at one
    // frame is ended first.
    std::vector<Block> blocks;
    while (begin != end) {
        const NoteSchedule::Event* run = begin;
        while (run != end && run->on == begin->on) ++run;
        blocks.push_back(begin->on ? Ons(begin, run) : Offs(begin, run));
        largestBlock_ = std::max(largestBlock_, blocks.back().codes.size());
        begin = run;
    }
    return blocks;
}

NoteEntryPlanner::Block NoteEntryPlanner::Offs(const NoteSchedule::Event* begin, const NoteSchedule::Event* end)
{
    const size_t n = static_cast<size_t>(end - begin);
    Block block{std::vector<int32_t>(n, kUnset), std::vector<uint32_t>(n, 0)};
    const size_t tracked = std::min(n, kTrackedEntries);
    std::vector<int> byVelocity;
    for (const auto* e = begin; e != end; ++e) {
        size_t j = 0;
        while (j < tracked && !(live_[j] == e->key && block.codes[j] == kUnset)) ++j;
        if (j < tracked) {
            block.codes[j] = kNoteOffCode;
            live_[j] = kFree;
            ++offsAtEntry_;
        } else {
            byVelocity.push_back(e->key);
        }
    }
    // The rest take the entries left, those holding no sounding note first,
    // so as few notes as possible lose their entry.
    for (int pass = 0; pass < 2 && !byVelocity.empty(); ++pass) {
        for (size_t j = 0; j < n && !byVelocity.empty(); ++j) {
            if (block.codes[j] != kUnset) continue;
            const bool holdsLive = j < kTrackedEntries && live_[j] != kFree;
            if (pass == 0 && holdsLive) continue;
            // With entries 0 and 1 holding 60 and 64, a lone off for 64 gets a block of one entry.
            // Entry 0 does not match, so pass 1 sends 64's own code there and frees entry 0; 60
            // must later end by velocity 0 too.
            block.codes[j] = CodeForMidiNote(byVelocity.back());
            byVelocity.pop_back();
            if (j < kTrackedEntries) live_[j] = kFree;
            ++offsByVelocityZero_;
        }
    }
    return block;
}

NoteEntryPlanner::Block NoteEntryPlanner::Ons(const NoteSchedule::Event* begin, const NoteSchedule::Event* end)
{
    Block block;
    for (const auto* e = begin; e != end; ++e) {
        const size_t j = block.codes.size();
        block.codes.push_back(CodeForMidiNote(e->key));
        block.velocities.push_back(e->velocity);
        // A note still held by this entry loses it here and can no longer be ended through it.
        if (j < kTrackedEntries) live_[j] = e->key;
        ++noteOns_;
    }
    return block;
}
