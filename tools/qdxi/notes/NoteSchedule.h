// The notes of one render, as note-ons and note-offs at frames: from a MIDI
// file (its tracks merged, the chosen tracks and channels kept) or from a
// --notes step sequence. Every note it starts, it ends.
#pragma once

#include <cstdint>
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

    // tracks are counted from 1, channels 1 to 16; an empty set keeps all.
    bool FromMidi(const MidiFile& file, const std::set<int>& tracks, const std::set<int>& channels, std::string& error);
    // Steps of --notes, stepFrames apart: a step's notes last until the next
    // step, "-" holds them one step longer, "off" is a rest.
    bool FromSteps(const std::string& notes, double stepMs, uint8_t velocity, std::string& error);

    const std::vector<Event>& Events() const { return events_; }
    // The song's end: its last event, or the end of its last track.
    uint64_t EndFrame() const { return endFrame_; }
    // Where the last note ends: the music's end, whatever the file adds after it.
    uint64_t LastNoteFrame() const { return events_.empty() ? 0 : events_.back().frame; }
    // Most notes sounding at once.
    int MostSounding() const { return mostSounding_; }
    // What the notes port cannot carry, as "412 controller changes, 3 program changes"; empty for none.
    std::string IgnoredText() const;
    // Note-offs with no note sounding on their key, and notes the file never ended.
    int StrayOffs() const { return strayOffs_; }
    int EndedAtTheEnd() const { return endedAtTheEnd_; }

private:
    void Add(uint64_t frame, bool on, int channel, uint8_t key, uint8_t velocity);
    void EndAll(uint64_t frame);

    std::vector<Event> events_;
    uint64_t endFrame_ = 0;
    int mostSounding_ = 0;
    int sounding_ = 0;
    int strayOffs_ = 0;
    int endedAtTheEnd_ = 0;
    std::map<int, int> onKey_;  // channel x 128 + key: notes sounding
    std::map<std::string, long long> ignored_;
};
