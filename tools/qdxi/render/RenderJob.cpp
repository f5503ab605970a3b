#include "RenderJob.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "InputFile.h"
#include "MidiFile.h"
#include "ModuleSession.h"
#include "NoteEntryPlanner.h"
#include "NoteSchedule.h"
#include "PathGuard.h"
#include "PeakEnvelope.h"
#include "WavWriter.h"
#include "WaveformPicture.h"
#include "WideText.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kChannels = 2;
// The automatic tail ends once the output has been silent this long, or at
// the cap, whichever comes first.
constexpr double kSilenceSeconds = 0.25;
constexpr double kTailCapSeconds = 30.0;
// Renders that take longer than this report progress.
constexpr ULONGLONG kQuietMs = 2000;

bool ParseNumber(const std::string& text, double low, double high, double& out)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !(v >= low && v <= high)) return false;
    out = v;
    return true;
}

// "1,3,5-7" into {1, 3, 5, 6, 7}, each within low to high.
bool ParseList(const std::string& text, int low, int high, std::set<int>& out)
{
    std::stringstream parts(text);
    std::string part;
    out.clear();
    while (std::getline(parts, part, ',')) {
        const size_t dash = part.find('-', 1);
        double first = 0.0, last = 0.0;
        if (!ParseNumber(part.substr(0, dash), low, high, first)) return false;
        last = first;
        if (dash != std::string::npos && !ParseNumber(part.substr(dash + 1), first, high, last)) return false;
        if (first != std::floor(first) || last != std::floor(last)) return false;
        for (int v = static_cast<int>(first); v <= static_cast<int>(last); ++v) out.insert(v);
    }
    return !out.empty();
}

// Real songs are a few hundred KB; this many MB of notes is already tens of
// millions of events in memory.
constexpr uint64_t kMidiFileLimit = 16ull << 20;

// "3 h 22 min", "12.5 s": lengths in messages.
std::string LengthText(double seconds)
{
    char text[48];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 3600.0) {
        std::snprintf(text, sizeof text, "%d min %d s", static_cast<int>(seconds) / 60, static_cast<int>(seconds) % 60);
    } else {
        std::snprintf(text, sizeof text, "%d h %d min", static_cast<int>(seconds) / 3600, static_cast<int>(seconds) % 3600 / 60);
    }
    return text;
}

bool BuildSchedule(const RenderOptions& o, NoteSchedule& schedule, std::string& error)
{
    if (o.midi.empty()) return schedule.FromSteps(o.notes, o.stepMs, static_cast<uint8_t>(o.velocity), error);
    std::vector<uint8_t> bytes;
    if (!InputFile::Read(o.midi, kMidiFileLimit, "a MIDI file", bytes, error)) return false;
    MidiFile file;
    if (!file.Parse(bytes, error) || !schedule.FromMidi(file, o.tracks, o.channels, error)) {
        error = o.midi + ": " + error;
        return false;
    }
    return true;
}

// The one place a render learns whether the instrument faulted while it
// played: the adapter contained the fault and rendered silence from then on,
// which is no result to keep.
bool ModuleStayedHealthy(ModuleSession& module, std::string& error)
{
    std::string fault;
    if (!module.Fault(fault)) return true;
    error = "the instrument faulted and the adapter silenced it (contained: " + fault + "); no file was kept";
    return false;
}

// Progress on stderr, once a second, for renders slow enough to wonder about.
class Progress {
public:
    explicit Progress(long long expected) : start_(GetTickCount64()), expected_(expected) {}
    void Update(long long done)
    {
        const ULONGLONG now = GetTickCount64();
        if (now - start_ < kQuietMs || now - shown_ < 1000) return;
        shown_ = now;
        if (done <= expected_) {
            std::fprintf(stderr, "  %3d%%  %.1f of %.1f s\n", static_cast<int>(done * 100 / std::max(1LL, expected_)),
                         done / kRate, expected_ / kRate);
        } else {
            std::fprintf(stderr, "  tail  %.1f s\n", done / kRate);
        }
        std::fflush(stderr);
    }

private:
    ULONGLONG start_;
    ULONGLONG shown_ = 0;
    long long expected_;
};

// "1 note", "2 notes".
std::string Count(long long n, const std::string& thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

}  // namespace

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
            error = "option " + a + " needs a value";
            return false;
        } else if (a == "--notes") {
            o.notes = args[++i];
        } else if (a == "--midi") {
            o.midi = args[++i];
        } else if (a == "--out") {
            o.out = args[++i];
        } else if (a == "--waveform") {
            o.waveform = args[++i];
        } else if (a == "--tracks") {
            if (!ParseList(args[++i], 1, 65535, o.tracks)) return error = "--tracks takes a list like 1,3-5", false;
        } else if (a == "--channels") {
            if (!ParseList(args[++i], 1, 16, o.channels)) return error = "--channels takes a list of 1 to 16, like 1,10", false;
        } else if (a == "--step-ms") {
            if (!ParseNumber(args[++i], 1.0, 60000.0, v)) return error = "--step-ms takes 1 to 60000", false;
            o.stepMs = v;
        } else if (a == "--seconds") {
            if (!ParseNumber(args[++i], 0.0, 3600.0, v)) return error = "--seconds takes 0 to 3600", false;
            o.seconds = v;
        } else if (a == "--tail") {
            if (!ParseNumber(args[++i], 0.0, 600.0, v)) return error = "--tail takes 0 to 600", false;
            o.tail = v;
        } else if (a == "--frames") {
            if (!ParseNumber(args[++i], 1.0, 8192.0, v) || v != std::floor(v)) {
                return error = "--frames takes a whole number from 1 to 8192", false;
            }
            o.blockFrames = static_cast<int>(v);
        } else if (a == "--velocity") {
            if (!ParseNumber(args[++i], 1.0, 127.0, v)) return error = "--velocity takes 1 to 127", false;
            o.velocity = static_cast<unsigned>(v);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (o.out.empty()) return error = "--out FILE.wav is needed", false;
    if (!o.notes.empty() && !o.midi.empty()) return error = "--notes and --midi do not go together", false;
    if (o.midi.empty() && (!o.tracks.empty() || !o.channels.empty())) {
        return error = "--tracks and --channels choose from a --midi file", false;
    }
    return true;
}

void RenderOptions::AddPaths(PathGuard& guard) const
{
    guard.Input("--midi", midi);
    guard.Output("--out", out);
    guard.Output("--waveform", waveform);
}

bool RunRenderJob(ModuleSession& module, const RenderOptions& o, RenderResult& result, std::string& error)
{
    // The whole file is read and checked before anything is written.
    NoteSchedule schedule;
    if (!BuildSchedule(o, schedule, error)) return false;

    const long long end = static_cast<long long>(schedule.EndFrame());
    const bool fixed = o.seconds >= 0.0 || o.tail >= 0.0;
    const long long total = o.seconds >= 0.0 ? std::llround(o.seconds * kRate) : end + std::llround(std::max(0.0, o.tail) * kRate);
    const long long limit = fixed ? total : end + static_cast<long long>(kTailCapSeconds * kRate);
    const long long silenceWanted = static_cast<long long>(kSilenceSeconds * kRate);
    // Refused before a byte is written: a RIFF file past 4 GB wraps its sizes.
    const uint64_t most = WavWriter::MaxFrames(kChannels, o.floatSamples);
    if (static_cast<uint64_t>(limit) > most) {
        error = "the render would last up to " + LengthText(static_cast<double>(limit) / kRate) + ", and a " +
                (o.floatSamples ? "32-bit float" : "16-bit") + " WAV file holds at most " +
                LengthText(static_cast<double>(most) / kRate) + " (4 GB): render less" +
                (o.floatSamples ? ", or without --float" : "");
        return false;
    }

    WavWriter wav;
    if (!wav.Open(o.out, kChannels, o.floatSamples, error)) return false;

    NoteEntryPlanner planner;
    PeakEnvelope envelope(kChannels);
    Progress progress(fixed ? total : end);
    const auto& events = schedule.Events();
    size_t next = 0;
    std::vector<double> block(static_cast<size_t>(o.blockFrames) * kChannels);
    double sumSquares = 0.0;
    double peak = 0.0;
    long long silentRun = 0;  // frames at the end so far that are silent in 16 bits
    long long done = 0;
    while (done < limit && (fixed || done < end || silentRun < silenceWanted) && wav.Ok()) {
        const long long n = std::min<long long>(o.blockFrames, limit - done);
        // Each note goes in the block its frame falls in.
        while (next < events.size() && static_cast<long long>(events[next].frame) < done + n) {
            size_t last = next;
            while (last < events.size() && events[last].frame == events[next].frame) ++last;
            for (const auto& b : planner.Plan(events.data() + next, events.data() + last)) module.SendNotes(b.codes, b.velocities);
            next = last;
        }
        module.Render(block.data(), static_cast<int32_t>(n), kChannels);
        for (long long f = 0; f < n; ++f) {
            bool sound = false;
            for (int c = 0; c < kChannels; ++c) {
                const double v = block[f * kChannels + c] / 32767.0;
                sumSquares += v * v;
                peak = std::max(peak, std::fabs(v));
                sound = sound || std::fabs(block[f * kChannels + c]) >= 0.5;
            }
            silentRun = sound ? 0 : silentRun + 1;
        }
        envelope.Add(block.data(), static_cast<size_t>(n));
        wav.Write(block.data(), static_cast<size_t>(n * kChannels));
        done += n;
        progress.Update(done);
    }
    // The WAV goes in place only once all of it, and its picture, are written.
    if (!ModuleStayedHealthy(module, error) || !wav.Finish(error)) return false;
    if (!o.waveform.empty() && !WaveformPicture::Save(envelope, kRate, o.waveform, error)) return false;
    if (!wav.Commit(error)) {
        if (!o.waveform.empty()) DeleteFileW(WideText::FromUtf8(o.waveform).c_str());
        return false;
    }

    result.frames = done;
    result.peak = peak;
    result.rms = done > 0 ? std::sqrt(sumSquares / (done * kChannels)) : 0.0;
    auto& notices = result.notices;
    notices.push_back(Count(planner.NoteOns(), "note") + ", at most " + std::to_string(schedule.MostSounding()) +
                      " at once; " + Count(planner.OffsAtTheirEntry(), "note-off") + " at the entry that started the note, " +
                      std::to_string(planner.OffsByVelocityZero()) + " as velocity-0 note-ons");
    if (schedule.MostSounding() > static_cast<int>(NoteEntryPlanner::kTrackedEntries)) {
        notices.push_back("more than " + std::to_string(NoteEntryPlanner::kTrackedEntries) +
                          " notes at once: the adapter tracks 256 entries, the rest were ended as velocity-0 note-ons");
    }
    if (!schedule.IgnoredText().empty()) notices.push_back("ignored: " + schedule.IgnoredText());
    if (schedule.StrayOffs() > 0) notices.push_back("ignored: " + Count(schedule.StrayOffs(), "note-off") + " with no note sounding");
    if (schedule.EndedAtTheEnd() > 0) {
        notices.push_back(Count(schedule.EndedAtTheEnd(), "note") + " the file never ended, ended at its end");
    }
    if (!fixed && done >= limit && silentRun < silenceWanted) {
        notices.push_back("the tail was cut at " + std::to_string(static_cast<int>(kTailCapSeconds)) + " s: the instrument still sounds");
    }
    if (next < events.size()) notices.push_back(Count(static_cast<long long>(events.size() - next), "note event") + " after the end of the render, not sent");
    return true;
}
