// Notes of a MIDI file or a step sequence as the render sends them.
#include <gtest/gtest.h>

#include "MidiFile.h"
#include "NoteSchedule.h"
#include "SmfBuilder.h"

namespace {

using Event = NoteSchedule::Event;

NoteSchedule FromFile(const std::vector<uint8_t>& bytes, std::set<int> tracks = {}, std::set<int> channels = {},
                      uint64_t minimumFrames = 0)
{
    MidiFile file;
    std::string error;
    NoteSchedule schedule(minimumFrames);
    EXPECT_TRUE(file.Parse(bytes, error)) << error;
    EXPECT_TRUE(schedule.FromMidi(file, tracks, channels, error)) << error;
    return schedule;
}

std::string Show(const std::vector<Event>& events)
{
    std::string text;
    for (const auto& e : events) {
        text += std::to_string(e.frame) + (e.on ? " on " : " off ") + std::to_string(e.key) +
                (e.on ? "/" + std::to_string(e.velocity) : "") + "; ";
    }
    return text;
}

// A format 1 file: tempo in the first track, notes in two more, one of them on
// channel 10; 96 ticks a quarter at 120, so 96 ticks are 22050 frames.
std::vector<uint8_t> ThreeTracks()
{
    SmfBuilder::Track tempo, melody, drums;
    tempo.Tempo(0, 500000).Tempo(192, 250000).End();
    melody.At(0, {0x90, 60, 100}).At(96, {64, 80}).At(0, {60, 0}).At(96, {0x80, 64, 0}).At(0, {0xB0, 7, 90}).At(0, {0xB0, 10, 64}).End();
    drums.At(96, {0x99, 36, 127}).At(0, {0xC9, 1}).At(192, {0x89, 36, 0}).End();
    return SmfBuilder::File(1, 96, {tempo, melody, drums});
}

TEST(NoteSchedule, Format1TracksMergeInTimeWithTheTempoOfTheFirst)
{
    const NoteSchedule s = FromFile(ThreeTracks());
    // Tick 288 is 192 ticks at 120 (44100 frames) and 96 at 240 (11025).
    EXPECT_EQ(Show(s.Events()), "0 on 60/100; 22050 off 60; 22050 on 64/80; 22050 on 36/127; 44100 off 64; 55125 off 36; ");
    EXPECT_EQ(s.MostSounding(), 2);  // 60 ends before the drum starts
    EXPECT_EQ(s.IgnoredText(), "2 controller changes, 1 program change");
    EXPECT_EQ(s.EndFrame(), 55125u);
}

TEST(NoteSchedule, TracksAndChannelsChooseTheNotes)
{
    EXPECT_EQ(Show(FromFile(ThreeTracks(), {3}).Events()), "22050 on 36/127; 55125 off 36; ");
    EXPECT_EQ(Show(FromFile(ThreeTracks(), {}, {1}).Events()), "0 on 60/100; 22050 off 60; 22050 on 64/80; 44100 off 64; ");
    // The tempo track's changes still apply with only the drums played.
    EXPECT_EQ(FromFile(ThreeTracks(), {3}).EndFrame(), 55125u);
}

// Every channel plays on the instrument's one: where one track ends a pitch
// at the tick another starts it, the note-off must end the old note, not the
// new one, whichever track comes first in the file.
TEST(NoteSchedule, AtOneTickAPitchEndsBeforeItIsStruckAgain)
{
    SmfBuilder::Track tempo, first, second;
    tempo.Tempo(0, 500000).End();
    first.At(96, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    second.At(0, {0x91, 60, 90}).At(96, {0x91, 60, 0}).At(0, {0x91, 62, 80}).At(96, {0x81, 62, 0}).End();
    EXPECT_EQ(Show(FromFile(SmfBuilder::File(1, 96, {tempo, first, second})).Events()),
              "0 on 60/90; 22050 off 60; 22050 on 60/100; 22050 on 62/80; 44100 off 60; 44100 off 62; ");
    // One track's note-on before its note-off at one tick: the off ends the
    // older note, which then ends before the new one starts.
    SmfBuilder::Track one;
    one.At(0, {0x90, 60, 100}).At(96, {60, 90}).At(0, {60, 0}).At(96, {0x80, 60, 0}).End();
    EXPECT_EQ(Show(FromFile(SmfBuilder::File(0, 96, {one})).Events()), "0 on 60/100; 22050 off 60; 22050 on 60/90; 44100 off 60; ");
}

TEST(NoteSchedule, OverlappingNotesOnOneKeySoundUntilTheLastEndsAndStrayOffsAreDropped)
{
    SmfBuilder::Track t;
    t.At(0, {0x90, 60, 100}).At(96, {60, 90}).At(96, {0x80, 60, 0}).At(0, {0x80, 61, 0}).At(96, {0x90, 60, 0}).At(0, {60, 0}).End();
    const NoteSchedule s = FromFile(SmfBuilder::File(0, 96, {t}));
    // The second note-on strikes the sounding pitch again; the pitch ends with its last note.
    EXPECT_EQ(Show(s.Events()), "0 on 60/100; 22050 on 60/90; 66150 off 60; ");
    EXPECT_EQ(s.MostSounding(), 2);
    EXPECT_EQ(s.StrayOffs(), 2);  // key 61 never sounded; the last off of 60 found none left
}

// How notes pair and how long they last: a note-off ends the oldest
// sounding note of its own track, channel and key; the instrument's one
// channel hears a pitch end when the last of its notes ends; a note shorter
// than the minimum (here 441 frames, 10 ms) lasts the minimum. 96 ticks are
// 22050 frames.
TEST(NoteSchedule, NotesPairByTrackChannelAndKeyAndLastAtLeastTheMinimum)
{
    SmfBuilder::Track tempo, bass, drums, a, b;
    tempo.Tempo(0, 500000).End();
    // C-2 held on channel 9 while channel 10 strikes and ends the same key.
    bass.At(0, {0x98, 36, 100}).At(192, {0x88, 36, 0}).End();
    drums.At(48, {0x99, 36, 120}).At(48, {0x89, 36, 0}).End();
    // One key on one channel in two tracks: each track ends its own note.
    a.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    b.At(48, {0x90, 60, 90}).At(96, {0x80, 60, 0}).End();
    SmfBuilder::Track zero, twice, tiny;
    zero.At(0, {0x90, 60, 100}).At(0, {0x80, 60, 0}).At(96, {0x90, 62, 100}).At(0, {62, 0}).End(96);
    // Two notes of one key in one track: the first note-off ends the older.
    twice.At(0, {0x90, 60, 100}).At(96, {60, 90}).At(96, {0x80, 60, 0}).At(96, {0x80, 60, 0}).End();
    // One tick at 120 is 229 frames, shorter than the minimum.
    tiny.At(0, {0x99, 42, 100}).At(1, {0x89, 42, 0}).At(95, {0x99, 42, 100}).At(96, {0x89, 42, 0}).End();
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        uint64_t minimum;
        const char* events;
        long long lengthened;
        int neverEnded;
    } cases[] = {
        {"a drum's note-off leaves the bass's note of its key sounding", SmfBuilder::File(1, 96, {tempo, bass, drums}), 0,
         "0 on 36/100; 11025 on 36/120; 44100 off 36; ", 0, 0},
        {"two tracks' notes of one key sound to the later end", SmfBuilder::File(1, 96, {tempo, a, b}), 0,
         "0 on 60/100; 11025 on 60/90; 33075 off 60; ", 0, 0},
        {"zero-length notes last the minimum and are no notes left sounding", SmfBuilder::File(0, 96, {zero}), 441,
         "0 on 60/100; 441 off 60; 22050 on 62/100; 22491 off 62; ", 2, 0},
        {"zero-length notes with no minimum start and end at one frame", SmfBuilder::File(0, 96, {zero}), 0,
         "0 on 60/100; 0 off 60; 22050 on 62/100; 22050 off 62; ", 0, 0},
        {"the oldest note of a key ends first", SmfBuilder::File(0, 96, {twice}), 441,
         "0 on 60/100; 22050 on 60/90; 66150 off 60; ", 0, 0},
        {"a note of one tick lasts the minimum", SmfBuilder::File(0, 96, {tiny}), 441,
         "0 on 42/100; 441 off 42; 22050 on 42/100; 44100 off 42; ", 1, 0},
    };
    for (const auto& c : cases) {
        const NoteSchedule s = FromFile(c.file, {}, {}, c.minimum);
        EXPECT_EQ(Show(s.Events()), c.events) << c.name;
        EXPECT_EQ(s.Lengthened(), c.lengthened) << c.name;
        EXPECT_EQ(s.EndedAtTheEnd(), c.neverEnded) << c.name;
        EXPECT_EQ(s.StrayOffs(), 0) << c.name;
    }
}

TEST(NoteSchedule, ChannelTensNotesAreCountedAsDrums)
{
    EXPECT_EQ(FromFile(ThreeTracks()).DrumNotes(), 1);
    EXPECT_EQ(FromFile(ThreeTracks(), {}, {1}).DrumNotes(), 0);
}

TEST(NoteSchedule, NotesTheFileNeverEndsEndAtItsEnd)
{
    SmfBuilder::Track t;
    t.At(0, {0x90, 60, 100}).At(0, {67, 100}).End(192);
    const NoteSchedule s = FromFile(SmfBuilder::File(0, 96, {t}));
    EXPECT_EQ(Show(s.Events()), "0 on 60/100; 0 on 67/100; 44100 off 60; 44100 off 67; ");
    EXPECT_EQ(s.EndedAtTheEnd(), 2);
}

TEST(NoteSchedule, StepsLastUntilTheNextStepUnlessHeld)
{
    const struct {
        const char* notes;
        const char* events;
        uint64_t end;
    } cases[] = {
        {"C-4 E-4", "0 on 60/90; 4410 off 60; 4410 on 64/90; 8820 off 64; ", 8820},
        {"C-4 - E-4", "0 on 60/90; 8820 off 60; 8820 on 64/90; 13230 off 64; ", 13230},
        {"C-4,E-4 off G-4 -", "0 on 60/90; 0 on 64/90; 4410 off 60; 4410 off 64; 8820 on 67/90; 17640 off 67; ", 17640},
        {"C-4 C-4", "0 on 60/90; 4410 off 60; 4410 on 60/90; 8820 off 60; ", 8820},
        {"- off", "", 8820},
    };
    for (const auto& c : cases) {
        NoteSchedule s;
        std::string error;
        ASSERT_TRUE(s.FromSteps(c.notes, 100.0, 90, error)) << c.notes << ": " << error;
        EXPECT_EQ(Show(s.Events()), c.events) << c.notes;
        EXPECT_EQ(s.EndFrame(), c.end) << c.notes;
    }
}

}  // namespace
