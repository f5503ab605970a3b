// A file qdxi reads whole (a MIDI file, a state, a list of steps): its size
// checked against a limit before a byte is read, and every way it can fail
// said plainly: not there, a folder, too large, unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class InputFile {
public:
    // kind names the file in the size message, as in "a MIDI file".
    static bool Read(const std::string& path, uint64_t limit, const char* kind, std::vector<uint8_t>& bytes,
                     std::string& error);
    // "16 MB", "1.5 KB": sizes in messages.
    static std::string SizeText(uint64_t bytes);
};
