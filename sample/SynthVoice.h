// One voice of the sample synth: an oscillator under a linear attack/release
// envelope. A stolen voice first fades out quickly, then starts its new note,
// so neither end of a note jumps.
#pragma once

#include <cstdint>

#include "SynthParameters.h"

class SynthVoice {
public:
    // A full-velocity voice's peak, of full scale: a tenth, so a dozen loud
    // voices at the default volume still fit below full scale.
    static constexpr float kFullVelocityGain = 0.1f;

    // Per-sample envelope steps, from the parameters and the sample rate.
    struct Ramps {
        float attackStep;
        float releaseStep;
    };

    bool IsFree() const { return stage_ == Stage::Free; }
    // The note this voice plays or is about to play; -1 when free.
    int Note() const;
    bool IsHeld() const { return stage_ == Stage::Attack || stage_ == Stage::Sustain; }
    bool IsBeingStolen() const { return stage_ == Stage::Steal; }
    // When the voice was (re)assigned; smaller is older.
    uint64_t Serial() const { return serial_; }

    // Starts a note on a free voice, or glides a sounding voice of the same
    // note back into its attack from the level it has.
    void Start(int note, int velocity, uint64_t serial);
    // Takes the voice for a new note: fades what sounds, then starts the note.
    void Steal(int note, int velocity, uint64_t serial);
    void Release();
    void Silence();

    // Adds frames of this voice into mono.
    void Render(float* mono, long frames, Waveform waveform, const Ramps& ramps);

private:
    enum class Stage { Free, Attack, Sustain, Release, Steal };

    void Begin(int note, int velocity);
    float Oscillate(Waveform waveform);

    Stage stage_ = Stage::Free;
    int note_ = -1;
    float gain_ = 0.0f;
    // A retriggered voice glides to its new velocity's gain instead of jumping.
    float targetGain_ = 0.0f;
    float level_ = 0.0f;
    double phase_ = 0.0;
    double increment_ = 0.0;
    uint64_t serial_ = 0;
    int pendingNote_ = -1;
    int pendingVelocity_ = 0;
};
