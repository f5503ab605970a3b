// The MIDI file reader on files written byte by byte: what it finds in good
// ones, the byte it names in bad ones, and no fault on any input at all.
#include <gtest/gtest.h>

#include <random>

#include "MidiFile.h"
#include "SmfBuilder.h"

namespace {

using Kind = MidiFile::Event::Kind;

// One track at 96 ticks a quarter. The second and third events have no status byte of their own
// and depend on the 0x90 before them. Key 60 ends by a note-on of velocity 0, key 62 by a true
// note-off.
std::vector<uint8_t> TwoNotes()
{
    SmfBuilder::Track t;
    t.At(0, {0x90, 60, 100}).At(96, {62, 90}).At(96, {60, 0}).At(0, {0x80, 62, 64}).End(10);
    return SmfBuilder::File(0, 96, {t});
}

TEST(MidiFile, RunningStatusCarriesTheStatusToTheNextEvents)
{
    MidiFile file;
    std::string error;
    ASSERT_TRUE(file.Parse(TwoNotes(), error)) << error;
    ASSERT_EQ(file.Tracks().size(), 1u);
    const auto& e = file.Tracks()[0].events;
    // Stops the test on a wrong count, because the loop below indexes four events.
    ASSERT_EQ(e.size(), 4u);
    // The reader must keep a note-on of velocity 0 as 0x90 and not turn it into a note-off. Ticks
    // are absolute: the deltas 0, 96, 96, 0 add up to 0, 96, 192, 192.
    const struct {
        uint32_t tick;
        uint8_t status, data1, data2;
    } expected[] = {{0, 0x90, 60, 100}, {96, 0x90, 62, 90}, {192, 0x90, 60, 0}, {192, 0x80, 62, 64}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].tick, expected[i].tick) << i;
        EXPECT_EQ(e[i].status, expected[i].status) << i;
        EXPECT_EQ(e[i].data1, expected[i].data1) << i;
        EXPECT_EQ(e[i].data2, expected[i].data2) << i;
    }
    // The delta before the end-of-track event counts too: 192 + 10 = 202.
    EXPECT_EQ(file.Tracks()[0].endTick, 202u);
    EXPECT_EQ(file.Division(), 96u);
}

TEST(MidiFile, KeepsTempoAndSysexAndSkipsOtherMetaAndUnknownChunks)
{
    SmfBuilder::Track t;
    t.At(0, {0xFF, 0x03, 4, 'n', 'a', 'm', 'e'}).Tempo(0, 400000).At(5, {0xF0, 3, 1, 2, 0xF7}).At(0, {0xC0, 5}).At(0, {0xE0, 0, 64}).End();
    // The header takes 14 bytes, so an insertion at 14 lands just before the track. The reader has
    // to use the chunk's length of 2 to step over its content and find the track.
    auto bytes = SmfBuilder::File(1, 480, {t});
    // A chunk of a type the reader does not know, before the track.
    bytes.insert(bytes.begin() + 14, {'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 7, 7});
    MidiFile file;
    std::string error;
    ASSERT_TRUE(file.Parse(bytes, error)) << error;
    const auto& e = file.Tracks().at(0).events;
    // Tempo, sysex, program change and pitch bend remain; the track name and the end of track are
    // not kept as events.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].kind, Kind::kTempo);
    EXPECT_EQ(e[0].tempo, 400000u);
    EXPECT_EQ(e[1].kind, Kind::kSysex);
    EXPECT_EQ(e[1].tick, 5u);
    EXPECT_EQ(e[2].status, 0xC0);
    // A program change has one data byte. A reader that took two would swallow the next delta and
    // lose its place before the pitch bend.
    EXPECT_EQ(e[2].data1, 5);
    EXPECT_EQ(e[3].status, 0xE0);
    EXPECT_EQ(e[3].data2, 64);
}

TEST(MidiFile, MalformedFilesNameTheByteWhereTheyGoWrong)
{
    SmfBuilder::Track good;
    good.At(0, {0x90, 60, 100}).At(96, {0x80, 60, 0}).End();
    // The positions expected below follow from this layout: with a one-byte first delta at 22, the
    // first status is at 23 and its data at 24 and 25.
    auto valid = SmfBuilder::File(0, 96, {good});  // track body at 22
    SmfBuilder::Track noEnd;
    noEnd.At(0, {0x90, 60, 100});
    SmfBuilder::Track noStatus;
    noStatus.At(0, {60, 100}).End();
    SmfBuilder::Track longDelta;
    // Four bytes with the continuation bit set force a fifth, one more than the format allows. The
    // insertion needs At to return the track itself, and the C++17 rule that it runs before end()
    // is evaluated; otherwise the iterator could be stale.
    longDelta.At(0, {0x90, 60, 100}).bytes.insert(longDelta.bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    SmfBuilder::Track shortNote;
    shortNote.At(0, {0x90, 60});
    SmfBuilder::Track badMeta;
    badMeta.At(0, {0xFF, 0x01, 50, 'x'});
    SmfBuilder::Track badSysex;
    // The length byte 0x81 announces another byte, but the chunk ends there.
    badSysex.At(0, {0xF0, 0x81});
    SmfBuilder::Track systemCommon;
    systemCommon.At(0, {0xF8}).End();
    auto pastEnd = valid;
    pastEnd[21] = 0x40;  // the track claims 64 more bytes than it has
    auto truncatedHeader = valid;
    truncatedHeader.resize(18);
    // Format 1, because a format 0 file has a single track. Header numbers are stored high byte
    // first: format at 8 and 9, track count at 10 and 11, division at 12 and 13. Changing the low
    // byte is enough to set a small number.
    auto twoTracksClaimed = SmfBuilder::File(1, 96, {good});
    twoTracksClaimed[11] = 2;
    auto format2 = valid;
    format2[9] = 2;
    auto noDivision = valid;
    noDivision[12] = noDivision[13] = 0;

    // Each message is a fragment looked for inside the error, so wording after it may change, but
    // the byte position may not.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "byte 0: not a Standard MIDI File"},
        {"wrong header", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "byte 0: not a Standard MIDI File"},
        {"short header length", {'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 0}, "byte 4: header length 2"},
        {"header past the end", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "byte 4: header claims 6 bytes, but the file ends at byte 10"},
        {"format 2", format2, "byte 8: format 2"},
        {"no division", noDivision, "byte 12: bad time division"},
        {"truncated chunk header", truncatedHeader, "byte 14: truncated chunk header (4 of 8 bytes)"},
        {"length past the end", pastEnd, "byte 14: chunk claims"},
        {"fewer tracks than named", twoTracksClaimed, "the header names 2 tracks, the file holds 1"},
        {"missing end of track", SmfBuilder::File(0, 96, {noEnd}), "byte 26: track 1: no end-of-track event"},
        {"data byte without status", SmfBuilder::File(0, 96, {noStatus}), "byte 23: track 1: data byte 0x3C with no running status"},
        {"delta of five bytes", SmfBuilder::File(0, 96, {longDelta}), "byte 26: track 1: delta time longer than four bytes"},
        {"note cut short", SmfBuilder::File(0, 96, {shortNote}), "byte 25: track 1: channel message runs past"},
        {"meta past its chunk", SmfBuilder::File(0, 96, {badMeta}), "byte 24: track 1: meta event runs past"},
        {"sysex past its chunk", SmfBuilder::File(0, 96, {badSysex}), "byte 24: track 1: sysex length runs past"},
        {"system message in a file", SmfBuilder::File(0, 96, {systemCommon}), "byte 23: track 1: status 0xF8"},
    };
    for (const auto& c : cases) {
        MidiFile file;
        std::string error;
        EXPECT_FALSE(file.Parse(c.bytes, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

// Every prefix of a good file, and random bytes behind a good header, must
// give an answer and no fault.
TEST(MidiFile, AnyInputGivesAnAnswer)
{
    SmfBuilder::Track t;
    t.Tempo(0, 500000).At(0, {0x90, 60, 100}).At(10, {0xB0, 7, 100}).At(5, {0xF0, 2, 1, 0xF7}).At(20, {0x80, 60, 0}).End();
    // Two tracks make every shorter prefix invalid, even one that ends exactly after the first
    // track: the header still names two. The loop stops short of the full size, since the whole
    // file is good.
    const auto valid = SmfBuilder::File(1, 96, {t, t});
    for (size_t n = 0; n < valid.size(); ++n) {
        MidiFile file;
        std::string error;
        EXPECT_FALSE(file.Parse(std::vector<uint8_t>(valid.begin(), valid.begin() + n), error)) << n;
        EXPECT_NE(error.find("byte "), std::string::npos) << n << ": " << error;
    }
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(14);
    for (int round = 0; round < 3000; ++round) {
        auto bytes = valid;
        const int flips = 1 + round % 8;
        // One to eight writes a round, at positions anywhere in the file, the header included. A
        // write may hit the same place twice or leave the value as it was.
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        // Every third round is also cut, to a length from 0 to one byte less than the full size.
        if (round % 3 == 0) bytes.resize(random() % bytes.size());
        MidiFile file;
        std::string error;
        // Success is accepted as well, because a changed velocity, for instance, still leaves a
        // good file. Only a refusal is checked, and it must name a byte.
        if (!file.Parse(bytes, error)) {
            EXPECT_NE(error.find("byte "), std::string::npos) << error;
        }
    }
}

}  // namespace
