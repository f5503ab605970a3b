// Note names as qdxi takes them: "C-4", "C#4", "Db4" (C-4 is MIDI note 60,
// A-4 is 440 Hz), "off" for a note-off, and chords joined with ",".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t kNoteOffCode = 255;

// The host's code for a MIDI note: octave and semitone in the high and low
// nibble of code - 1, octaves counted from MIDI note 0.
int32_t CodeForMidiNote(int note);

// One step: the codes to send at once. False with a message for a bad name.
bool ParseStep(const std::string& token, std::vector<int32_t>& codes, std::string& error);

// The MIDI note a code plays, as the adapter reads it.
int MidiNoteForCode(int32_t code);
