// Ticks to frames: exact at every tempo change and after an hour of them.
#include <gtest/gtest.h>

#include "MidiTempoMap.h"

namespace {

TEST(MidiTempoMap, FramesFollowEveryTempoChange)
{
    // 96 ticks a quarter: 120, then 90 from tick 192, then 200 from tick 384.
    const MidiTempoMap map(96, {{384, 300000}, {192, 666667}});
    const struct {
        uint32_t tick;
        uint64_t frame;
    } cases[] = {
        {0, 0},
        {96, 22050},      // half a second
        {192, 44100},     // one second
        {384, 102901},    // 1 s + 192 x 666667 us / 96 = 2.33333 s, rounded up
        {576, 129361},    // and 0.6 s more, rounded up
        {577, 129498},
    };
    for (const auto& c : cases) EXPECT_EQ(map.FrameAt(c.tick), c.frame) << c.tick;
}

TEST(MidiTempoMap, NoDriftOverALongSongOfTempoChanges)
{
    // A tempo change every quarter for an hour, alternating 500000 and 500001
    // microseconds: the frame is the exact time, not a sum of rounded steps.
    std::vector<MidiTempoMap::Change> changes;
    const uint32_t ppq = 960;
    const uint32_t quarters = 7200;
    for (uint32_t q = 0; q < quarters; ++q) changes.push_back({q * ppq, q % 2 == 0 ? 500000u : 500001u});
    const MidiTempoMap map(ppq, changes);
    // 3600 quarters of each: 3600 x 1000001 microseconds = 3600.0036 s.
    const uint64_t micro = 3600ull * 1000001ull;
    EXPECT_EQ(map.FrameAt(quarters * ppq), (micro * 44100 + 999999) / 1000000);
    EXPECT_EQ(map.FrameAt(quarters * ppq), 158760159u);
}

TEST(MidiTempoMap, SmpteDivisionsCountRealTime)
{
    const struct {
        int framesPerSecond;
        uint8_t ticksPerFrame;
        uint32_t tick;
        uint64_t frame;
    } cases[] = {
        {24, 40, 960, 44100},
        {25, 40, 1000, 44100},
        {30, 80, 1200, 22050},
        {29, 100, 2997, 44100},  // 29.97 frames a second
    };
    for (const auto& c : cases) {
        const uint32_t division = (static_cast<uint32_t>(static_cast<uint8_t>(-c.framesPerSecond)) << 8) | c.ticksPerFrame;
        // Tempo changes do not move SMPTE time.
        const MidiTempoMap map(division, {{0, 250000}});
        EXPECT_EQ(map.FrameAt(c.tick), c.frame) << c.framesPerSecond;
    }
}

}  // namespace
