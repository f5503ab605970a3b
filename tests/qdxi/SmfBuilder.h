// Standard MIDI files written byte by byte for the tests: tracks of events
// with delta times, and the header around them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class SmfBuilder {
public:
    class Track {
    public:
        // An event after delta ticks: its bytes as written (running status is
        // the caller's to use by leaving the status out).
        Track& At(uint32_t delta, std::initializer_list<uint8_t> bytes);
        Track& Tempo(uint32_t delta, uint32_t microsecondsPerQuarter);
        Track& End(uint32_t delta = 0);
        std::vector<uint8_t> bytes;
    };

    static std::vector<uint8_t> VariableLength(uint32_t value);
    // "MThd" with format, track count and division, then each track's "MTrk".
    static std::vector<uint8_t> File(uint16_t format, uint16_t division, const std::vector<Track>& tracks);
    static bool Write(const std::string& path, const std::vector<uint8_t>& bytes);
};
