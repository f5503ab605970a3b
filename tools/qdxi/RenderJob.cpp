/*
 * Reads the render options and plays a phrase of note steps through a module into a WAV file.
 * RunRenderJob parses all the steps before it opens the file, so a bad note leaves no output
 * behind. It then alternates between sending the steps that are due and rendering a block up to
 * the next one, measuring peak and RMS on the same samples it writes.
 */
#include "RenderJob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ModuleSession.h"
#include "NoteNames.h"
#include "WavWriter.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kChannels = 2;

// Takes the text only if all of it is a number within low and high; out is untouched otherwise.
// Empty text needs its own test, since strtod would leave end on the terminator and give 0. The
// range test is written so that NaN fails it too.
bool ParseNumber(const std::string& text, double low, double high, double& out)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(v >= low && v <= high)) return false;
    out = v;
    return true;
}

}  // namespace

// Full scale 1.0 is 0 dB and 0.5 about -6 dB; silence gives minus infinity, as the logarithm of 0
// is not taken.
double ToDecibels(double level)
{
    return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY;
}

bool ParseRenderOptions(const Args& args, RenderOptions& o, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        double v = 0.0;
        if (a == "--float") {
            o.floatSamples = true;
        } else if (!hasValue) {
            // Also met by an unknown word in last place, since this test comes before the names
            // are compared.
            error = "option " + a + " needs a value";
            return false;
        } else if (a == "--notes") {
            o.notes = args[++i];
        } else if (a == "--out") {
            o.out = args[++i];
        } else if (a == "--step-ms") {
            // The comma sets the message, then returns false.
            if (!ParseNumber(args[++i], 1.0, 60000.0, v)) return error = "--step-ms takes 1 to 60000", false;
            o.stepMs = v;
        } else if (a == "--seconds") {
            // A negative length is refused, so the default of -1 can only mean that none was
            // given.
            if (!ParseNumber(args[++i], 0.0, 3600.0, v)) return error = "--seconds takes 0 to 3600", false;
            o.seconds = v;
        } else if (a == "--frames") {
            if (!ParseNumber(args[++i], 1.0, 8192.0, v) || v != std::floor(v)) {
                return error = "--frames takes a whole number from 1 to 8192", false;
            }
            o.blockFrames = static_cast<int>(v);
        } else if (a == "--velocity") {
            if (!ParseNumber(args[++i], 0.0, 127.0, v)) return error = "--velocity takes 0 to 127", false;
            o.velocity = static_cast<unsigned>(v);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (o.out.empty()) {
        error = "--out FILE.wav is needed";
        return false;
    }
    return true;
}

bool RunRenderJob(ModuleSession& module, const RenderOptions& o, RenderResult& result, std::string& error)
{
    std::vector<std::vector<int32_t>> steps;
    std::istringstream words(o.notes);
    std::string token;
    while (words >> token) {
        std::vector<int32_t> codes;
        if (!ParseStep(token, codes, error)) return false;
        steps.push_back(codes);
    }
    // 250 ms make 11025 frames. The shortest step the options allow, 1 ms, still makes 44, so
    // steps never share a frame.
    const long long stepFrames = std::llround(o.stepMs * kRate / 1000.0);
    // Four steps of 250 ms with no length given make 2.0 seconds, or 88200 frames.
    const double seconds = o.seconds >= 0.0 ? o.seconds : steps.size() * o.stepMs / 1000.0 + 1.0;
    const long long total = std::llround(seconds * kRate);

    WavWriter wav;
    if (!wav.Open(o.out, kChannels, o.floatSamples, error)) return false;

    std::vector<double> block(static_cast<size_t>(o.blockFrames) * kChannels);
    size_t chord = 1;  // entries of the last chord, each stopped by its own note-off
    size_t next = 0;
    double sumSquares = 0.0;
    double peak = 0.0;
    int shownTenth = 0;
    for (long long done = 0; done < total;) {
        while (next < steps.size() && static_cast<long long>(next) * stepFrames <= done) {
            std::vector<int32_t> codes = steps[next++];
            // A lone note-off is repeated for each entry of the last chord: after a chord of
            // three, three go out. chord keeps its value, so a second note-off step does the same.
            if (codes.size() == 1 && codes[0] == kNoteOffCode) {
                codes.assign(chord, kNoteOffCode);
            } else {
                chord = codes.size();
            }
            module.SendNotes(codes, std::vector<uint32_t>(codes.size(), o.velocity));
        }
        // Blocks end at the next step, so notes start on their frame.
        long long n = std::min<long long>(o.blockFrames, total - done);
        // The loop above has sent every step that was due, so the next one lies ahead and n is at
        // least 1. With 11025-frame steps and 256-frame blocks, the 44th block is cut to 17
        // frames.
        if (next < steps.size()) n = std::min<long long>(n, static_cast<long long>(next) * stepFrames - done);
        module.Render(block.data(), static_cast<int32_t>(n), kChannels);
        for (long long i = 0; i < n * kChannels; ++i) {
            // The module's samples are on a 16-bit scale; the division brings full scale to 1.0
            // for the level only, and the file gets them undivided.
            const double v = block[i] / 32767.0;
            sumSquares += v * v;
            peak = std::max(peak, std::fabs(v));
        }
        wav.Write(block.data(), static_cast<size_t>(n * kChannels));
        done += n;
        const int tenth = static_cast<int>(done * 10 / total);
        // Progress appears only for renders of 20 seconds or more, at most once for each tenth.
        if (seconds >= 20.0 && tenth > shownTenth) {
            shownTenth = tenth;
            std::fprintf(stderr, "  %3d%%  %.1f s\n", tenth * 10, done / kRate);
        }
    }
    if (!wav.Close(error)) return false;
    result.frames = total;
    result.peak = peak;
    // The mean is over the samples of both channels; a render of no frames has no mean and gives
    // 0.
    result.rms = total > 0 ? std::sqrt(sumSquares / (total * kChannels)) : 0.0;
    return true;
}
