// The sound check: what a listener hears of a fresh module's notes, in
// figures. The onset (a host cannot make up for it: the contract has no
// latency report), a click in the first millisecond, DC against the level,
// each channel's level, a one-channel host's level against a two-channel
// one's, and the pitch of A-4 against 440 Hz. Each figure is in the line;
// from strictness 10 one a listener would hear is a warning.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ModuleSession.h"
#include "NoteNames.h"
#include "ValidateBlocks.h"
#include "ValidateChecks.h"
#include "ValidateHeldNote.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kFullScale = 32767.0;
constexpr int kWarnsFrom = 10;
// A note heard later than this is late against the beat.
constexpr double kLateOnsetMs = 10.0;
// A step this large between two frames is heard as a click.
constexpr double kClickStepDb = -6.0;
// DC within this many dB of the level is an offset, not a rounding error.
constexpr double kDcBelowLevelDb = 20.0;
// Channels this far apart, or a one-channel render this far from the
// two-channel one, sound like a different instrument.
constexpr double kChannelApartDb = 12.0;
constexpr double kMonoApartDb = 6.0;
// Half a semitone off is out of tune with any other instrument.
constexpr double kOutOfTuneCents = 50.0;

std::string Format(const char* format, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double Db(double hostLevel) { return 20.0 * std::log10(std::max(hostLevel, 1e-9) / kFullScale); }

// "-29.0 dBFS", or "silence" below the validator's silence.
std::string Level(double hostLevel)
{
    return hostLevel < ValidateLevels::kSilence ? std::string("silence") : Format("%.1f dBFS", Db(hostLevel));
}

// A fresh module's note, held, in blocks of 256 frames, channels wide.
std::vector<double> Held(const CheckContext& context, int midi, int32_t channels, std::string& problem)
{
    std::vector<double> values;
    auto module = MakeModule(context);
    if (!module) {
        problem = NoModuleMade(context);
        return values;
    }
    ValidateBlocks blocks(*module);
    module->SendNotes({CodeForMidiNote(midi)}, {kHeldNoteVelocity});
    const size_t wanted = kHeldNoteFrames * static_cast<size_t>(channels);
    while (values.size() < wanted && !blocks.TooSlow()) {
        blocks.Render(256, channels);
        values.insert(values.end(), blocks.LastBlock().begin(), blocks.LastBlock().begin() + 256 * channels);
    }
    values.resize(std::min(values.size(), wanted));
    problem = blocks.Problem();
    return values;
}

double Rms(const std::vector<double>& values, size_t from, size_t step)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = from; i < values.size(); i += step, ++count) sum += values[i] * values[i];
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

double Mean(const std::vector<double>& values, size_t from, size_t step)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = from; i < values.size(); i += step, ++count) sum += values[i];
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// The fundamental of a held tone, by the lag of best autocorrelation
// between 110 and 1760 Hz, refined between its neighbours; 0 when none.
double Pitch(const std::vector<double>& stereo, size_t fromFrame)
{
    std::vector<double> mono;
    // The left channel alone: a plug-in whose channels cancel has a pitch still.
    for (size_t i = 2 * fromFrame; i + 1 < stereo.size(); i += 2) mono.push_back(stereo[i]);
    constexpr size_t kShortest = 25;   // 1764 Hz
    constexpr size_t kLongest = 401;   // 110 Hz
    if (mono.size() < 2 * kLongest + 2) return 0.0;
    const size_t span = mono.size() - kLongest - 1;
    std::vector<double> score(kLongest + 2, 0.0);
    for (size_t lag = kShortest - 1; lag <= kLongest + 1; ++lag) {
        double sum = 0.0;
        double a = 0.0;
        double b = 0.0;
        for (size_t i = 0; i < span; ++i) {
            sum += mono[i] * mono[i + lag];
            a += mono[i] * mono[i];
            b += mono[i + lag] * mono[i + lag];
        }
        score[lag] = a > 0.0 && b > 0.0 ? sum / std::sqrt(a * b) : 0.0;
    }
    // The first lag that comes near the best: a multiple of the period
    // scores as well as the period itself.
    double best = 0.0;
    for (size_t lag = kShortest; lag <= kLongest; ++lag) best = std::max(best, score[lag]);
    if (best < 0.5) return 0.0;
    for (size_t lag = kShortest; lag <= kLongest; ++lag) {
        if (score[lag] < 0.9 * best || score[lag] < score[lag - 1] || score[lag] < score[lag + 1]) continue;
        const double left = score[lag - 1];
        const double right = score[lag + 1];
        const double bend = left - 2.0 * score[lag] + right;
        const double shift = bend != 0.0 ? 0.5 * (left - right) / bend : 0.0;
        return kRate / (static_cast<double>(lag) + shift);
    }
    return 0.0;
}

}  // namespace

CheckResult CheckSound(const CheckContext& context)
{
    std::string problem;
    const std::vector<double> stereo = Held(context, kHeldNoteMidi, 2, problem);
    if (!problem.empty()) return CheckFail(problem);
    const std::vector<double> mono = Held(context, kHeldNoteMidi, 1, problem);
    if (!problem.empty()) return CheckFail(problem + " (one channel)");
    const std::vector<double> tuned = Held(context, 69, 2, problem);
    if (!problem.empty()) return CheckFail(problem + " (A-4)");

    size_t onset = 0;
    while (2 * onset + 1 < stereo.size() && std::max(std::fabs(stereo[2 * onset]), std::fabs(stereo[2 * onset + 1])) <=
                                                 ValidateLevels::kSound) {
        ++onset;
    }
    if (2 * onset + 1 >= stereo.size()) return CheckPass("C-4 made no sound to measure");
    const double onsetMs = 1000.0 * static_cast<double>(onset) / kRate;
    double step = 0.0;
    const size_t firstMs = static_cast<size_t>(kRate / 1000.0);
    for (size_t f = onset; f < onset + firstMs && 2 * f + 3 < stereo.size(); ++f) {
        for (size_t c = 0; c < 2; ++c) step = std::max(step, std::fabs(stereo[2 * (f + 1) + c] - stereo[2 * f + c]));
    }
    // After the onset, where the note is held.
    const size_t from = 2 * std::min(stereo.size() / 2, onset + firstMs);
    const std::vector<double> held(stereo.begin() + static_cast<std::ptrdiff_t>(from), stereo.end());
    const double left = Rms(held, 0, 2);
    const double right = Rms(held, 1, 2);
    const double heldLevel = std::sqrt((left * left + right * right) / 2.0);
    const double dc = std::max(std::fabs(Mean(held, 0, 2)), std::fabs(Mean(held, 1, 2)));
    const double monoLevel = Rms(mono, std::min(mono.size(), onset + firstMs), 1);
    const double pitch = Pitch(tuned, 4096);
    const double cents = pitch > 0.0 ? 1200.0 * std::log2(pitch / 440.0) : 0.0;

    const std::string line = "C-4 sounds after " + Format("%.1f ms", onsetMs) + " at " + Level(heldLevel) + "; A-4 " +
                             (pitch > 0.0 ? Format("at %.1f Hz", pitch) + Format(" (%+.0f cents)", cents)
                                          : std::string("of no pitch found"));
    using Json = nlohmann::ordered_json;
    const auto tenth = [](double value) { return std::round(value * 10.0) / 10.0; };
    // A level in dBFS, null where it is silence.
    const auto level = [&tenth](double host) { return host < ValidateLevels::kSilence ? Json(nullptr) : Json(tenth(Db(host))); };
    const Json numbers = {{"onsetMs", tenth(onsetMs)},
                          {"firstMillisecondStepDbfs", tenth(Db(step))},
                          {"levelDbfs", level(heldLevel)},
                          {"dcBelowLevelDb", tenth(Db(heldLevel) - Db(dc))},
                          {"leftDbfs", level(left)},
                          {"rightDbfs", level(right)},
                          {"oneChannelDbfs", level(monoLevel)},
                          {"a4Hz", pitch > 0.0 ? Json(tenth(pitch)) : Json(nullptr)},
                          {"a4Cents", pitch > 0.0 ? Json(std::round(cents)) : Json(nullptr)}};
    const std::string figures = "C-4 sounds after " + Format("%.1f ms", onsetMs) + ", its largest step " +
                                Format("%.1f dBFS", Db(step)) + " in its first millisecond, DC " +
                                Format("%.1f dB", Db(heldLevel) - Db(dc)) + " below its level, left " +
                                Level(left) + " and right " + Level(right) + " RMS, one channel " + Level(monoLevel) +
                                " RMS; A-4 " +
                                (pitch > 0.0 ? Format("at %.1f Hz", pitch) + Format(" (%+.0f cents)", cents)
                                             : std::string("of no pitch found"));
    const auto with = [&](CheckResult result) {
        result.Detail(figures);
        result.Figures(numbers);
        return result;
    };
    std::vector<std::string> heard;
    if (onsetMs > kLateOnsetMs) heard.push_back("sounds " + Format("%.1f ms", onsetMs) + " after its note-on");
    if (Db(step) > kClickStepDb) heard.push_back("a click: a step of " + Format("%.1f dBFS", Db(step)) + " at its start");
    if (Db(dc) > Db(heldLevel) - kDcBelowLevelDb) {
        heard.push_back("a DC offset of " + Format("%.1f dBFS", Db(dc)) + " against a level of " +
                        Format("%.1f dBFS", Db(heldLevel)));
    }
    if (std::fabs(Db(left) - Db(right)) > kChannelApartDb) {
        heard.push_back("the channels far apart: left " + Level(left) + ", right " + Level(right) + " RMS");
    }
    if (std::fabs(Db(monoLevel) - Db(heldLevel)) > kMonoApartDb) {
        heard.push_back("a one-channel host hears " + Level(monoLevel) + " RMS where two channels have " +
                        Level(heldLevel));
    }
    if (pitch > 0.0 && std::fabs(cents) > kOutOfTuneCents) {
        heard.push_back("A-4 at " + Format("%.1f Hz", pitch) + Format(", %.0f cents ", std::fabs(cents)) +
                        (cents < 0.0 ? "flat" : "sharp"));
    }
    if (heard.empty() || context.strictness < kWarnsFrom) return with(CheckPass(line));
    std::string what;
    for (size_t i = 0; i < heard.size(); ++i) what += (i == 0 ? "" : "; ") + heard[i];
    return with(CheckPass(line + " (warning: " + what + ")"));
}
