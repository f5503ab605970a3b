// Note blocks for the adapter's notes port: every entry is one message, so a
// block carries exactly the instant's note-ons or note-offs, and a note-off is
// code 255 at its note's own entry whenever that entry is in the block.
#include <gtest/gtest.h>

#include "NoteEntryPlanner.h"
#include "NoteNames.h"

namespace {

using Event = NoteSchedule::Event;

std::string Show(const std::vector<NoteEntryPlanner::Block>& blocks)
{
    std::string text;
    for (const auto& b : blocks) {
        text += "[";
        for (size_t i = 0; i < b.codes.size(); ++i) {
            if (i > 0) text += " ";
            text += b.codes[i] == kNoteOffCode ? std::string("off") : std::to_string(MidiNoteForCode(b.codes[i])) + "/" + std::to_string(b.velocities[i]);
        }
        text += "]";
    }
    return text;
}

std::string Plan(NoteEntryPlanner& planner, std::vector<Event> events)
{
    return Show(planner.Plan(events.data(), events.data() + events.size()));
}

Event On(uint8_t key, uint8_t velocity = 100) { return {0, true, key, velocity}; }
Event Off(uint8_t key) { return {0, false, key, 0}; }

TEST(NoteEntryPlanner, AChordEndsAtItsOwnEntries)
{
    NoteEntryPlanner p;
    EXPECT_EQ(Plan(p, {On(60), On(64), On(67)}), "[60/100 64/100 67/100]");
    EXPECT_EQ(Plan(p, {Off(67), Off(60), Off(64)}), "[off off off]");
    EXPECT_EQ(p.OffsAtTheirEntry(), 3);
    EXPECT_EQ(p.OffsByVelocityZero(), 0);
}

TEST(NoteEntryPlanner, ANoteWhoseEntryIsOutsideTheBlockEndsByVelocityZero)
{
    NoteEntryPlanner p;
    EXPECT_EQ(Plan(p, {On(60), On(64)}), "[60/100 64/100]");
    // 64 started at entry 1: a block of one entry cannot reach it, and a
    // 255 at entry 0 would end 60 instead.
    EXPECT_EQ(Plan(p, {Off(64)}), "[64/0]");
    // That message took entry 0, so the adapter no longer names 60 there.
    EXPECT_EQ(Plan(p, {Off(60)}), "[60/0]");
    EXPECT_EQ(p.OffsAtTheirEntry(), 0);
    EXPECT_EQ(p.OffsByVelocityZero(), 2);
}

TEST(NoteEntryPlanner, OffsComeBeforeOnsAtOneInstantInTheirOrder)
{
    NoteEntryPlanner p;
    Plan(p, {On(60)});
    EXPECT_EQ(Plan(p, {Off(60), On(60, 80), On(62)}), "[off][60/80 62/100]");
    // Entry 0 now names the new 60: its off is a 255 again.
    EXPECT_EQ(Plan(p, {Off(60), Off(62)}), "[off off]");
}

TEST(NoteEntryPlanner, OverlappingNotesOnOneKeyEachSendAnOff)
{
    NoteEntryPlanner p;
    Plan(p, {On(60)});
    Plan(p, {On(60, 90)});
    EXPECT_EQ(Plan(p, {Off(60)}), "[off]");
    EXPECT_EQ(Plan(p, {Off(60)}), "[60/0]");
}

TEST(NoteEntryPlanner, MoreThanTheAdaptersEntriesAtOnce)
{
    NoteEntryPlanner p;
    std::vector<Event> ons, offs;
    for (int i = 0; i < 300; ++i) {
        ons.push_back(On(static_cast<uint8_t>(i % 128)));
        offs.push_back(Off(static_cast<uint8_t>(i % 128)));
    }
    const auto started = p.Plan(ons.data(), ons.data() + ons.size());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].codes.size(), 300u);
    const auto ended = p.Plan(offs.data(), offs.data() + offs.size());
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_EQ(ended[0].codes.size(), 300u);
    // The adapter names the notes of its first 256 entries; past them a 255
    // would name note 0, so those end by velocity 0.
    for (size_t i = 256; i < 300; ++i) EXPECT_NE(ended[0].codes[i], kNoteOffCode) << i;
    EXPECT_EQ(p.OffsAtTheirEntry(), 256);
    EXPECT_EQ(p.OffsByVelocityZero(), 44);
    EXPECT_EQ(p.LargestBlock(), 300u);
}

}  // namespace
