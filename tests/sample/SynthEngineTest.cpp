#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SynthEngine.h"

namespace {

constexpr long kSecond = 44100;

std::vector<float> RenderMono(SynthEngine& engine, long frames)
{
    std::vector<float> out(static_cast<size_t>(frames));
    engine.Render(out.data(), 1, frames);
    return out;
}

float Peak(const std::vector<float>& values)
{
    float peak = 0.0f;
    for (float v : values) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Given the last sample of the preceding block as previous, it also measures the seam between two
// blocks: previous 0.2 with values 0.5, 0.4 gives 0.3.
float LargestStep(float previous, const std::vector<float>& values)
{
    float step = 0.0f;
    for (float v : values) {
        step = std::max(step, std::fabs(v - previous));
        previous = v;
    }
    return step;
}

int UpwardZeroCrossings(const std::vector<float>& values)
{
    int count = 0;
    // Only the way up counts, so a cycle counts once: -0.1, 0.0, 0.2, -0.3, 0.1 gives 2. A
    // crossing that falls between two blocks is missed, which the tolerance of one around 440
    // absorbs.
    for (size_t i = 1; i < values.size(); ++i) count += values[i - 1] < 0.0f && values[i] >= 0.0f;
    return count;
}

SynthEngine SineEngine(uint32_t attackMs = 1, uint32_t releaseMs = 5)
{
    SynthEngine engine;
    SynthParameters parameters;
    parameters.waveform = Waveform::Sine;
    parameters.attackMs = attackMs;
    parameters.releaseMs = releaseMs;
    parameters.volumePercent = 100;
    EXPECT_TRUE(engine.SetParameters(parameters));
    return engine;
}

// A full-scale 440 Hz sine at the voice gain moves at most this far per sample;
// a jump of the envelope would move much further.
constexpr float kSmoothStep = SynthVoice::kFullVelocityGain * 6.2832f * 440.0f / 44100.0f + 0.01f;

TEST(SynthEngine, HeldNoteSoundsAtItsPitchForEveryWaveform)
{
    for (uint32_t w = 0; w < SynthParameters::kWaveformCount; ++w) {
        SynthEngine engine;
        SynthParameters parameters;
        parameters.waveform = static_cast<Waveform>(w);
        parameters.volumePercent = 100;
        ASSERT_TRUE(engine.SetParameters(parameters));
        engine.NoteOn(69, 127);
        RenderMono(engine, kSecond / 10);  // past the attack
        const auto second = RenderMono(engine, kSecond);
        EXPECT_NEAR(UpwardZeroCrossings(second), 440, 1) << "waveform " << w;
        EXPECT_GT(Peak(second), 0.8f * SynthVoice::kFullVelocityGain) << "waveform " << w;
        EXPECT_LE(Peak(second), 1.0f) << "waveform " << w;
    }
}

TEST(SynthEngine, NoteStartsAndEndsWithoutJumpAndEndsInSilence)
{
    for (uint32_t releaseMs : {5u, 300u}) {
        SynthEngine engine = SineEngine(1, releaseMs);
        engine.NoteOn(69, 127);
        const auto held = RenderMono(engine, kSecond / 4);
        EXPECT_LE(LargestStep(0.0f, held), kSmoothStep) << releaseMs;
        engine.NoteOff(69);
        // A millisecond is 44.1 frames, so a 300 ms release takes 13230. This renders 300 * 44 +
        // 100 = 13300, which puts the last frame past the end of the release.
        const auto released = RenderMono(engine, static_cast<long>(releaseMs) * 44 + 100);
        EXPECT_LE(LargestStep(held.back(), released), kSmoothStep) << releaseMs;
        EXPECT_EQ(released.back(), 0.0f) << releaseMs;
        EXPECT_EQ(engine.SoundingVoiceCount(), 0) << releaseMs;
        EXPECT_EQ(Peak(RenderMono(engine, 1000)), 0.0f) << releaseMs;
    }
}

TEST(SynthEngine, SixteenVoicesThenTheOldestIsStolenWithoutJump)
{
    SynthEngine engine = SineEngine(1, 2000);
    for (int note = 40; note < 56; ++note) engine.NoteOn(note, 100);
    EXPECT_EQ(engine.SoundingVoiceCount(), 16);
    auto before = RenderMono(engine, 2000);

    // A held note played again keeps its voice and becomes the newest.
    engine.NoteOn(40, 100);
    // From oldest to newest the voices are now 41, 42 and so on up to 55, then 40, so the next
    // three notes must take 41, 42 and 43.
    EXPECT_EQ(engine.SoundingVoiceCount(), 16);

    struct Steal {
        int played;
        int stolen;
    };
    for (const Steal& s : {Steal{60, 41}, Steal{61, 42}, Steal{62, 43}}) {
        engine.NoteOn(s.played, 100);
        EXPECT_TRUE(engine.IsSounding(s.played)) << s.played;
        // Asked before anything is rendered: a stolen note stops being reported at once, even
        // though its sound still has to fade in the next block.
        EXPECT_FALSE(engine.IsSounding(s.stolen)) << s.played;
        EXPECT_EQ(engine.SoundingVoiceCount(), 16) << s.played;
    }
    EXPECT_TRUE(engine.IsSounding(40));
    EXPECT_TRUE(engine.IsSounding(44));

    // Sixteen voices at once stay within full scale, and the steals fade.
    const auto after = RenderMono(engine, 4000);
    EXPECT_LE(Peak(after), 1.0f);
    // The steps of sixteen voices add up, so the limit is three times that of a single note, about
    // 0.077.
    EXPECT_LE(LargestStep(before.back(), after), 3 * kSmoothStep);
}

// At its default settings a dozen notes of velocity 100 (a General MIDI
// song's thick moment) stay below full scale, and all sixteen voices at full
// velocity and volume are bent below it, never cut off at it.
TEST(SynthEngine, PolyphonyHasHeadroomAndTheMixIsNeverClamped)
{
    const struct {
        int notes;
        int velocity;
        uint32_t volumePercent;
        float below;  // the peak stays under this
    } cases[] = {
        {12, 100, SynthParameters().volumePercent, 0.9f},
        {16, 127, 100, 1.0f},
    };
    for (const auto& c : cases) {
        SynthEngine engine;
        SynthParameters parameters;
        parameters.volumePercent = c.volumePercent;
        ASSERT_TRUE(engine.SetParameters(parameters));
        // Notes an octave apart line up the saws' edges: the worst case.
        for (int i = 0; i < c.notes; ++i) engine.NoteOn(24 + 12 * (i % 8) + i / 8, c.velocity);
        const auto out = RenderMono(engine, kSecond);
        EXPECT_LT(Peak(out), c.below) << c.notes << " notes";
        EXPECT_GT(Peak(out), 0.3f) << c.notes << " notes";
        EXPECT_EQ(std::count_if(out.begin(), out.end(), [](float v) { return std::fabs(v) >= 1.0f; }), 0) << c.notes << " notes";
    }
}

TEST(SynthEngine, MidiMessagesAreReadAsNoteOnAndNoteOff)
{
    struct Case {
        const char* name;
        uint32_t message;
        // Whether note 0x45, started before the message, still sounds after it. A program change
        // is therefore true: it leaves the held note alone.
        bool sounds;
    };
    const Case cases[] = {
        {"note-on", 0x00644590, true},
        {"note-on on channel 5", 0x00644594, true},
        {"note-on velocity 0 is a note-off", 0x00004590, false},
        {"note-off", 0x00004580, false},
        {"all notes off", 0x00007BB0, false},
        {"other controller", 0x000007B0, true},
        {"program change", 0x00000AC0, true},
    };
    for (const auto& c : cases) {
        SynthEngine engine = SineEngine();
        engine.HandleMidi(0x00644590);  // note 0x45 at velocity 100
        engine.HandleMidi(c.message);
        // These 100 ms outlast the 5 ms release, so an ended note has finished fading when it is
        // asked for.
        RenderMono(engine, kSecond / 10);
        EXPECT_EQ(engine.IsSounding(0x45), c.sounds) << c.name;
    }

    SynthEngine engine = SineEngine();
    // The note byte is 0x95, above the MIDI limit of 127. Cut to seven bits it would start note
    // 21, so the count must stay at zero.
    engine.HandleMidi(0x00649590);  // note 149: not a MIDI note
    EXPECT_EQ(engine.SoundingVoiceCount(), 0);
}

TEST(SynthEngine, OutOfRangeParametersAreRefusedAndChangeNothing)
{
    SynthParameters good;
    good.waveform = Waveform::Square;
    good.attackMs = 50;
    struct Case {
        const char* name;
        void (*spoil)(SynthParameters&);
    };
    const Case cases[] = {
        {"waveform", [](SynthParameters& p) { p.waveform = static_cast<Waveform>(4); }},
        {"attack 0", [](SynthParameters& p) { p.attackMs = 0; }},
        {"attack too long", [](SynthParameters& p) { p.attackMs = SynthParameters::kMaxAttackMs + 1; }},
        {"release too short", [](SynthParameters& p) { p.releaseMs = SynthParameters::kMinReleaseMs - 1; }},
        {"release too long", [](SynthParameters& p) { p.releaseMs = SynthParameters::kMaxReleaseMs + 1; }},
        {"volume", [](SynthParameters& p) { p.volumePercent = 101; }},
    };
    for (const auto& c : cases) {
        SynthEngine engine;
        ASSERT_TRUE(engine.SetParameters(good));
        // Each case spoils one field of a fresh copy, so a refusal can only come from that field,
        // and the comparison with good shows that no part of the refused set was kept.
        SynthParameters bad = good;
        c.spoil(bad);
        EXPECT_FALSE(engine.SetParameters(bad)) << c.name;
        EXPECT_TRUE(engine.Parameters() == good) << c.name;
    }
}

TEST(SynthEngine, VolumeChangeGlidesAndSilenceIsExact)
{
    SynthEngine engine = SineEngine();
    engine.NoteOn(69, 127);
    const auto loud = RenderMono(engine, 4410);
    SynthParameters quiet = engine.Parameters();
    quiet.volumePercent = 0;
    ASSERT_TRUE(engine.SetParameters(quiet));
    const auto fading = RenderMono(engine, 4410);
    EXPECT_LE(LargestStep(loud.back(), fading), kSmoothStep);
    // The note is still held here, so this silence comes from the volume alone, once the glide has
    // ended within the 4410 frames before.
    EXPECT_EQ(Peak(RenderMono(engine, 1000)), 0.0f);
}

}  // namespace
