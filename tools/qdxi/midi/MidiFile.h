// A Standard MIDI File (format 0 or 1) read into its tracks' events with
// absolute tick times. Any input is safe: a malformed file gives a message
// naming the byte offset where it went wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MidiFile {
public:
    struct Event {
        enum class Kind : uint8_t { kChannel, kSysex, kTempo };
        uint32_t tick = 0;
        Kind kind = Kind::kChannel;
        uint8_t status = 0;  // channel messages: the status byte, running status resolved
        uint8_t data1 = 0;
        uint8_t data2 = 0;
        uint32_t tempo = 0;  // microseconds per quarter note
    };
    struct Track {
        std::vector<Event> events;  // in file order, ticks never decreasing
        uint32_t endTick = 0;       // of its end-of-track event
    };

    // False with a message such as "byte 22: ..." for a file that is not a
    // well-formed format 0 or 1 file.
    bool Parse(const std::vector<uint8_t>& bytes, std::string& error);

    int Format() const { return format_; }
    // Bit 15 clear: ticks per quarter note; set: SMPTE frames and ticks per frame.
    uint32_t Division() const { return division_; }
    const std::vector<Track>& Tracks() const { return tracks_; }

private:
    bool ParseTrack(const std::vector<uint8_t>& bytes, size_t begin, size_t end, int number, std::string& error);

    int format_ = 0;
    uint32_t division_ = 0;
    std::vector<Track> tracks_;
};
