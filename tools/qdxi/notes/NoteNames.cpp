/*
 * Converts between note names, MIDI note numbers and the host's note codes. ParseStep splits a
 * step at its commas, ParseNote turns each name into a MIDI number, and CodeForMidiNote packs that
 * into a code; MidiNoteForCode undoes the packing.
 */
#include "NoteNames.h"

#include <cctype>
#include <sstream>

int32_t CodeForMidiNote(int note)
{
    // Note 60 is octave 5, semitone 0: (5 << 4) + 0 + 1 = 81. Note 127 gives 168, so no MIDI note
    // collides with kNoteOffCode.
    return ((note / 12) << 4) + (note % 12) + 1;
}

int MidiNoteForCode(int32_t code)
{
    return ((code - 1) >> 4) * 12 + ((code - 1) & 15);
}

namespace {

bool ParseNote(const std::string& name, int& midi)
{
    static const int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A to G
    if (name.size() < 2) return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (letter < 'A' || letter > 'G') return false;
    int semitone = kSemitones[letter - 'A'];
    size_t i = 1;
    if (name[i] == '#') {
        ++semitone;
        ++i;
    } else if (name[i] == 'b') {
        --semitone;
        ++i;
    } else if (name[i] == '-' && i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
        ++i;  // "C-4": the dash only pads the name
    }
    // Exactly one digit must remain, so "C-1" means octave 1, note 24, and not a negative octave.
    if (i + 1 != name.size() || !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    const int octave = name[i] - '0';
    // Cb4 has semitone -1 and becomes 59, the B below.
    midi = (octave + 1) * 12 + semitone;
    return midi >= 0 && midi <= 127;
}

}  // namespace

bool ParseStep(const std::string& token, std::vector<int32_t>& codes, std::string& error)
{
    codes.clear();
    if (token == "off") {
        codes.push_back(kNoteOffCode);
        return true;
    }
    std::stringstream parts(token);
    std::string part;
    while (std::getline(parts, part, ',')) {
        int midi = 0;
        if (!ParseNote(part, midi)) {
            error = "bad note \"" + part + "\" (use names like C-4, F#3, Bb2, chords like C-4,E-4,G-4, or off)";
            return false;
        }
        codes.push_back(CodeForMidiNote(midi));
    }
    if (codes.empty()) {
        error = "empty note step";
        return false;
    }
    return true;
}
