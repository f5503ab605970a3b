// The sample synth's sound: a fixed set of voices, MIDI-style note input and
// interleaved float output at 44100 Hz. Not thread-safe; its owner locks.
#pragma once

#include <array>
#include <cstdint>

#include "SynthParameters.h"
#include "SynthVoice.h"

class SynthEngine {
public:
    static constexpr int kVoiceCount = 16;
    static constexpr double kSampleRate = 44100.0;

    SynthEngine();

    const SynthParameters& Parameters() const { return parameters_; }
    // Invalid parameters are refused and change nothing.
    bool SetParameters(const SynthParameters& parameters);

    // Notes 0..127; a velocity of 0 is a note-off, as in MIDI.
    void NoteOn(int note, int velocity);
    void NoteOff(int note);
    // Every voice fades out with the release.
    void AllNotesOff();
    // A packed short MIDI message (status in the low byte): note-on, note-off
    // and the all-notes-off controller; anything else is ignored.
    void HandleMidi(uint32_t message);

    // Overwrites frames × channels interleaved values, every channel alike.
    void Render(float* out, int channels, long frames);

    int SoundingVoiceCount() const;
    // True while a voice plays the note or is about to.
    bool IsSounding(int note) const;

private:
    static constexpr long kChunk = 256;

    SynthVoice::Ramps ramps_{};
    SynthParameters parameters_;
    std::array<SynthVoice, kVoiceCount> voices_{};
    std::array<float, kChunk> mix_{};
    uint64_t serial_ = 0;
    // The volume glides to its target so a moved slider does not click.
    float volume_ = 0.0f;
    float targetVolume_ = 0.0f;
};
