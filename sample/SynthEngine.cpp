/*
 * Plays short MIDI messages on a fixed set of voices and renders them as one mono mix copied to
 * each channel. NoteOn picks a voice, NoteOff and AllNotesOff release voices, and Render sums
 * those in use, applies the gliding volume and limits the result. Nothing here locks, so the owner
 * must keep messages, parameter changes and rendering from overlapping.
 */
#include "SynthEngine.h"

#include <algorithm>
#include <cmath>

namespace {

// The whole volume range in 10 ms.
constexpr float kVolumeStep = static_cast<float>(1.0 / (0.010 * SynthEngine::kSampleRate));

// The mix passes unchanged up to the knee and bends smoothly towards full
// scale above it, never reaching it: all sixteen voices at full velocity
// sound louder, not cut off.
constexpr float kKnee = 0.75f;

// A size of 1.0 gives over = 1 and comes out as 0.75 + 0.25 / 2 = 0.875; 1.75 gives 0.95. The
// curve leaves the knee with slope 1, so there is no corner.
float SoftLimit(float value)
{
    const float size = std::fabs(value);
    if (size <= kKnee) return value;
    const float over = (size - kKnee) / (1.0f - kKnee);
    const float limited = kKnee + (1.0f - kKnee) * over / (1.0f + over);
    return std::copysign(limited, value);
}

// The step that covers a range of 1.0 in the given time: at 44100 samples a second, 10 ms gives
// 1/441.
float StepPerSample(uint32_t milliseconds)
{
    return static_cast<float>(1000.0 / (milliseconds * SynthEngine::kSampleRate));
}

}  // namespace

SynthEngine::SynthEngine()
{
    SetParameters(parameters_);
    // Starts at the set volume instead of gliding to it.
    volume_ = targetVolume_;
}

bool SynthEngine::SetParameters(const SynthParameters& parameters)
{
    if (!parameters.IsValid()) return false;
    parameters_ = parameters;
    ramps_.attackStep = StepPerSample(parameters.attackMs);
    ramps_.releaseStep = StepPerSample(parameters.releaseMs);
    // Just the target moves here; Render brings volume_ to it gradually, avoiding a click.
    targetVolume_ = static_cast<float>(parameters.volumePercent) / 100.0f;
    return true;
}

void SynthEngine::NoteOn(int note, int velocity)
{
    if (note < 0 || note > 127) return;
    if (velocity <= 0) {
        NoteOff(note);
        return;
    }
    velocity = std::min(velocity, 127);
    const uint64_t serial = ++serial_;
    for (auto& voice : voices_) {
        // A repeated note restarts its own voice before a free one is sought, so it does not take
        // up a second.
        if (!voice.IsFree() && !voice.IsBeingStolen() && voice.Note() == note) {
            voice.Start(note, velocity, serial);
            return;
        }
    }
    for (auto& voice : voices_) {
        if (voice.IsFree()) {
            voice.Start(note, velocity, serial);
            return;
        }
    }
    // With no voice free, the lowest serial marks the one started longest ago.
    SynthVoice* oldest = &voices_[0];
    for (auto& voice : voices_) {
        if (voice.Serial() < oldest->Serial()) oldest = &voice;
    }
    oldest->Steal(note, velocity, serial);
}

void SynthEngine::NoteOff(int note)
{
    for (auto& voice : voices_) {
        if (voice.Note() == note) voice.Release();
    }
}

void SynthEngine::AllNotesOff()
{
    for (auto& voice : voices_) voice.Release();
}

void SynthEngine::HandleMidi(uint32_t message)
{
    // The channel bits are dropped, so the channels play alike. 0x00643C90 is a note-on for note
    // 60 at velocity 100.
    const uint32_t status = message & 0xF0;
    const int first = static_cast<int>((message >> 8) & 0xFF);
    const int second = static_cast<int>((message >> 16) & 0xFF);
    if (status == 0x90) {
        NoteOn(first, second);
    } else if (status == 0x80) {
        NoteOff(first);
    } else if (status == 0xB0 && (first == 120 || first == 123)) {
        AllNotesOff();
    }
}

void SynthEngine::Render(float* out, int channels, long frames)
{
    if (out == nullptr || channels <= 0) return;
    while (frames > 0) {
        const long count = std::min(frames, kChunk);
        std::fill(mix_.begin(), mix_.begin() + count, 0.0f);
        for (auto& voice : voices_) {
            if (!voice.IsFree()) voice.Render(mix_.data(), count, parameters_.waveform, ramps_);
        }
        for (long i = 0; i < count; ++i) {
            if (volume_ != targetVolume_) {
                const float difference = targetVolume_ - volume_;
                // Within one step the volume lands exactly on the target; otherwise it would swing
                // around it and never settle.
                volume_ = difference > kVolumeStep    ? volume_ + kVolumeStep
                          : difference < -kVolumeStep ? volume_ - kVolumeStep
                                                      : targetVolume_;
            }
            const float value = SoftLimit(mix_[i] * volume_);
            for (int c = 0; c < channels; ++c) *out++ = value;
        }
        frames -= count;
    }
}

int SynthEngine::SoundingVoiceCount() const
{
    return static_cast<int>(std::count_if(voices_.begin(), voices_.end(), [](const SynthVoice& v) { return !v.IsFree(); }));
}

bool SynthEngine::IsSounding(int note) const
{
    return std::any_of(voices_.begin(), voices_.end(), [note](const SynthVoice& v) { return v.Note() == note; });
}
