// The notes of one render, as note-ons and note-offs at frames: from a MIDI
// file (its tracks merged, the chosen tracks and channels kept) or from a
// --notes step sequence. Notes pair as a sequencer pairs them: a note-off
// ends the oldest sounding note of its own track, channel and key. The
// instrument has one channel, so where notes of one pitch overlap there, the
// pitch sounds until the last of them ends, and each note-on strikes it
// again. A note shorter than the minimum is lengthened to it. Every note it
// starts, it ends.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class MidiFile;

class NoteSchedule {
public:
    struct Event {
        uint64_t frame;
        bool on;
        uint8_t key;
        uint8_t velocity;  // 1 to 127 for a note-on
    };

    // minimumNoteFrames: 0 leaves every note its own length.
    explicit NoteSchedule(uint64_t minimumNoteFrames = 0) : minimumNoteFrames_(minimumNoteFrames) {}

    // tracks are counted from 1, channels 1 to 16; an empty set keeps all.
    bool FromMidi(const MidiFile& file, const std::set<int>& tracks, const std::set<int>& channels, std::string& error);
    // Steps of --notes, stepFrames apart: a step's notes last until the next
    // step, "-" holds them one step longer, "off" is a rest.
    bool FromSteps(const std::string& notes, double stepMs, uint8_t velocity, std::string& error);

    // In frame order; at one frame the notes that end go before those that
    // start, and a note of no length starts before it ends.
    const std::vector<Event>& Events() const { return events_; }
    // The song's end: its last event, or the end of its last track.
    uint64_t EndFrame() const { return endFrame_; }
    // Where the last note ends: the music's end, whatever the file adds after it.
    uint64_t LastNoteFrame() const { return events_.empty() ? 0 : events_.back().frame; }
    // Most notes sounding at once.
    int MostSounding() const { return mostSounding_; }
    // What the notes port cannot carry, as "412 controller changes, 3 program changes"; empty for none.
    std::string IgnoredText() const;
    // Note-offs with no note of their track, channel and key sounding, and
    // notes still sounding at the file's end.
    int StrayOffs() const { return strayOffs_; }
    int EndedAtTheEnd() const { return endedAtTheEnd_; }
    // Notes made longer to reach the minimum.
    long long Lengthened() const { return lengthened_; }
    // Notes of MIDI channel 10, General MIDI's drums.
    long long DrumNotes() const { return drumNotes_; }

private:
    struct Note {
        uint64_t start;
        uint64_t end;
        uint8_t key;
        uint8_t velocity;
    };
    // source: the track and channel a note-off must match.
    void Start(uint64_t frame, int source, uint8_t key, uint8_t velocity);
    void Stop(uint64_t frame, int source, uint8_t key);
    void EndAll(uint64_t frame);
    // The notes, lengthened, as the instrument's note-ons and note-offs.
    void MakeEvents();

    uint64_t minimumNoteFrames_;
    std::vector<Note> notes_;
    std::map<long long, std::deque<size_t>> sounding_;  // source x 128 + key: its sounding notes, oldest first
    std::vector<Event> events_;
    uint64_t endFrame_ = 0;
    int mostSounding_ = 0;
    int strayOffs_ = 0;
    int endedAtTheEnd_ = 0;
    long long lengthened_ = 0;
    long long drumNotes_ = 0;
    std::map<std::string, long long> ignored_;
};
