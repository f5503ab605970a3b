/*
 * Renders one voice sample by sample, with the stage deciding how level_ moves. Begin sets a
 * note's gain and pitch and enters the attack; Start calls it at once, while Steal leaves the new
 * note pending until Render has faded the old one to 0. At level 0 a voice either begins its
 * pending note or becomes free.
 */
#include "SynthVoice.h"

#include <cmath>

namespace {

constexpr double kSampleRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kVoiceGain = SynthVoice::kFullVelocityGain;
// A stolen voice fades in 2 ms: short, yet no jump.
constexpr float kStealStep = static_cast<float>(1.0 / (0.002 * kSampleRate));

// Polynomial correction of a unit step at phase 0, which takes most of the
// aliasing out of the saw and the square.
double Blep(double t, double dt)
{
    // Just after the step the correction climbs from -1 at t = 0 to 0 at t = dt; just before it,
    // the branch below climbs from 0 to 1. Elsewhere it is 0.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

}  // namespace

int SynthVoice::Note() const
{
    if (stage_ == Stage::Free) return -1;
    return stage_ == Stage::Steal ? pendingNote_ : note_;
}

void SynthVoice::Begin(int note, int velocity)
{
    note_ = note;
    targetGain_ = kVoiceGain * static_cast<float>(velocity) / 127.0f;
    // Nothing is heard at level 0, so the gain may jump; a sounding voice keeps its gain and
    // Render glides it to the target.
    if (level_ == 0.0f) gain_ = targetGain_;
    // Cycles per sample: note 69 gives 440 / 44100, about 0.00998, and each 12 notes up double it.
    increment_ = 440.0 * std::pow(2.0, (note - 69) / 12.0) / kSampleRate;
    stage_ = Stage::Attack;
}

void SynthVoice::Start(int note, int velocity, uint64_t serial)
{
    serial_ = serial;
    if (stage_ == Stage::Free) {
        // From level 0, so the attack carries the start whatever the waveform.
        phase_ = 0.0;
        level_ = 0.0f;
    }
    Begin(note, velocity);
}

void SynthVoice::Steal(int note, int velocity, uint64_t serial)
{
    serial_ = serial;
    pendingNote_ = note;
    pendingVelocity_ = velocity;
    stage_ = Stage::Steal;
}

void SynthVoice::Release()
{
    if (stage_ == Stage::Attack || stage_ == Stage::Sustain) {
        stage_ = Stage::Release;
    } else if (stage_ == Stage::Steal) {
        // The new note ended before it began: just finish the fade.
        pendingNote_ = -1;
    }
}

void SynthVoice::Silence()
{
    stage_ = Stage::Free;
    note_ = -1;
    pendingNote_ = -1;
    level_ = 0.0f;
}

float SynthVoice::Oscillate(Waveform waveform)
{
    const double t = phase_;
    const double dt = increment_;
    double value = 0.0;
    switch (waveform) {
    case Waveform::Sine:
        value = std::sin(kTwoPi * t);
        break;
    case Waveform::Saw:
        value = 2.0 * t - 1.0 - Blep(t, dt);
        break;
    case Waveform::Square: {
        double shifted = t + 0.5;
        // The falling edge at t = 0.5 lands on phase 0 here, so the same correction serves it with
        // the opposite sign.
        if (shifted >= 1.0) shifted -= 1.0;
        value = (t < 0.5 ? 1.0 : -1.0) + Blep(t, dt) - Blep(shifted, dt);
        break;
    }
    case Waveform::Triangle:
        value = 1.0 - 4.0 * std::fabs(t - 0.5);
        break;
    }
    phase_ += dt;
    // One subtraction is enough: even note 127 advances only about 0.28 of a cycle per sample.
    if (phase_ >= 1.0) phase_ -= 1.0;
    return static_cast<float>(value);
}

void SynthVoice::Render(float* mono, long frames, Waveform waveform, const Ramps& ramps)
{
    for (long i = 0; i < frames && stage_ != Stage::Free; ++i) {
        switch (stage_) {
        case Stage::Attack:
            level_ += ramps.attackStep;
            if (level_ >= 1.0f) {
                level_ = 1.0f;
                stage_ = Stage::Sustain;
            }
            break;
        case Stage::Release:
        case Stage::Steal:
            // kStealStep is 1 / 88.2, so a fade from full level takes 89 samples.
            level_ -= stage_ == Stage::Steal ? kStealStep : ramps.releaseStep;
            if (level_ <= 0.0f) {
                level_ = 0.0f;
                // Release clears the pending note during a steal, and the voice then goes free
                // instead of starting it.
                if (stage_ == Stage::Steal && pendingNote_ >= 0) {
                    phase_ = 0.0;
                    Begin(pendingNote_, pendingVelocity_);
                    pendingNote_ = -1;
                } else {
                    Silence();
                    continue;
                }
            }
            break;
        default:
            break;
        }
        if (gain_ != targetGain_) {
            const float step = kStealStep * kVoiceGain;
            const float difference = targetGain_ - gain_;
            gain_ = difference > step ? gain_ + step : difference < -step ? gain_ - step : targetGain_;
        }
        mono[i] += gain_ * level_ * Oscillate(waveform);
    }
}
