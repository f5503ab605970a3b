#include "RenderJob.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "InputFile.h"
#include "Interruption.h"
#include "MidiFile.h"
#include "ModuleSession.h"
#include "NoteEntryPlanner.h"
#include "NoteSchedule.h"
#include "OutputFile.h"
#include "PathGuard.h"
#include "PeakEnvelope.h"
#include "WavWriter.h"
#include "WaveformPicture.h"
#include "WideText.h"

namespace {

constexpr double kRate = 44100.0;
// Full scale in the host's blocks: the adapter gives a float 1.0 as this.
constexpr double kFullScale = 32767.0;
constexpr int kChannels = 2;
// The automatic tail ends once the output has been silent this long, or at
// the cap, whichever comes first.
constexpr double kSilenceSeconds = 0.25;
constexpr double kTailCapSeconds = 30.0;
// Renders that take longer than this report progress.
constexpr ULONGLONG kQuietMs = 2000;

// Real songs are a few hundred KB; this many MB of notes is already tens of
// millions of events in memory.
constexpr uint64_t kMidiFileLimit = 16ull << 20;
// A million steps of --notes-file.
constexpr uint64_t kNotesFileLimit = 4ull << 20;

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

// 1 when a file is unreadable or malformed, 2 when an option names what the
// file lacks (a track it does not have).
int BuildSchedule(const RenderOptions& o, NoteSchedule& schedule, std::string& error)
{
    const uint8_t velocity = static_cast<uint8_t>(o.velocity);
    if (!o.notesFile.empty()) {
        std::vector<uint8_t> bytes;
        if (!InputFile::Read(o.notesFile, kNotesFileLimit, "a notes file", bytes, error)) return 1;
        // Steps are text: a song or any other binary file is named as such,
        // not shown byte by byte as a bad note.
        if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd")) {
            error = o.notesFile + " is a MIDI file, not steps: give it with --midi";
            return 2;
        }
        const auto binary = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x20 && b != '\t' && b != '\n' && b != '\r'; });
        if (binary != bytes.end()) {
            error = o.notesFile + " is not a text file of steps (byte " + std::to_string(binary - bytes.begin()) +
                    " is a control code): --notes-file takes steps like C-4 E-4,G-4 - off";
            return 1;
        }
        if (!schedule.FromSteps(std::string(bytes.begin(), bytes.end()), o.stepMs, velocity, error)) {
            error = o.notesFile + ": " + error;
            return 1;
        }
        return 0;
    }
    if (o.midi.empty()) return schedule.FromSteps(o.notes, o.stepMs, velocity, error) ? 0 : 2;
    std::vector<uint8_t> bytes;
    if (!InputFile::Read(o.midi, kMidiFileLimit, "a MIDI file", bytes, error)) return 1;
    MidiFile file;
    if (!file.Parse(bytes, error)) {
        error = o.midi + ": " + error;
        return 1;
    }
    for (int track : o.tracks) {
        if (track > static_cast<int>(file.Tracks().size())) {
            error = "--tracks names track " + std::to_string(track) + ", and " + o.midi + " has " +
                    std::to_string(file.Tracks().size());
            return 2;
        }
    }
    if (!schedule.FromMidi(file, o.tracks, o.channels, error)) {
        error = o.midi + ": " + error;
        return 1;
    }
    return 0;
}

// The one place a render learns whether the instrument faulted while it
// played: the adapter contained the fault and rendered silence from then on,
// which is no result to keep.
bool ModuleStayedHealthy(ModuleSession& module, const std::string& out, std::string& error)
{
    std::string fault;
    if (!module.Fault(fault)) return true;
    error = "the instrument faulted and the adapter silenced it (contained: " + fault + "); " + OutputFile::OldFileFate(out);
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

// An interrupted render: how far it got, and that its outputs' old files
// are as they were (the unfinished ones are removed as they go).
int Interrupted(const RenderOptions& o, long long done, long long expected, std::string& error)
{
    char reached[96];
    std::snprintf(reached, sizeof reached, "after rendering %.1f s of %.1f s", done / kRate, expected / kRate);
    error = std::string("interrupted (") + Interruption::What() + ") " + reached + "; " + OutputFile::OldFileFate(o.out);
    if (!o.waveform.empty()) error += ", " + OutputFile::OldFileFate(o.waveform);
    return Interruption::ExitCode();
}

// "1 note", "2 notes".
std::string Count(long long n, const std::string& thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

}  // namespace

void RenderOptions::AddPaths(PathGuard& guard)
{
    guard.Input("--midi", midi);
    guard.Input("--notes-file", notesFile);
    guard.Output("--out", out, PathGuard::Kind::kWav);
    guard.Output("--waveform", waveform, PathGuard::Kind::kPng);
}

int RunRenderJob(ModuleSession& module, const RenderOptions& o, RenderResult& result, std::string& error)
{
    // The whole file is read and checked before anything is written.
    NoteSchedule schedule(static_cast<uint64_t>(std::llround(o.minNoteMs * kRate / 1000.0)));
    if (const int status = BuildSchedule(o, schedule, error); status != 0) return status;

    // A MIDI file's end-of-track may come long after its last note: the
    // music ends with its last note unless the file's own end is asked for.
    const bool lastNote = !o.midi.empty() && !o.toEndOfTrack;
    const long long end = static_cast<long long>(lastNote ? schedule.LastNoteFrame() : schedule.EndFrame());
    const bool fixed = o.seconds >= 0.0 || o.tail >= 0.0;
    const long long total = o.seconds >= 0.0 ? std::llround(o.seconds * kRate) : end + std::llround(std::max(0.0, o.tail) * kRate);
    const long long limit = fixed ? total : end + static_cast<long long>(kTailCapSeconds * kRate);
    const long long silenceWanted = static_cast<long long>(kSilenceSeconds * kRate);
    // Refused before a byte is written: a RIFF file past 4 GB wraps its sizes.
    const uint64_t most = WavWriter::MaxFrames(kChannels, o.Format());
    if (static_cast<uint64_t>(limit) > most) {
        error = "the render would last up to " + LengthText(static_cast<double>(limit) / kRate) + ", and a " +
                WavWriter::Name(o.Format()) + " WAV file holds at most " +
                LengthText(static_cast<double>(most) / kRate) + " (4 GB): render less" +
                (o.Format() != WavWriter::Format::kPcm16 ? ", or as a 16-bit file" : "");
        return 1;
    }

    // Both files are made before the render, so a path that cannot take
    // one is known before any time is spent.
    WavWriter wav;
    if (!wav.Open(o.out, kChannels, o.Format(), error)) return 1;
    OutputFile picture;
    if (!o.waveform.empty() && !picture.Open(o.waveform, error)) return 1;

    NoteEntryPlanner planner;
    PeakEnvelope envelope(kChannels);
    Progress progress(fixed ? total : end);
    const auto& events = schedule.Events();
    size_t next = 0;
    std::vector<double> block(static_cast<size_t>(o.blockFrames) * kChannels);
    const double gain = std::pow(10.0, o.gainDb / 20.0);
    double sumSquares = 0.0;
    double peak = 0.0;
    // Values the instrument gave at exactly full scale: its own limit.
    long long atFullScale = 0;
    long long silentRun = 0;  // frames at the end so far that are silent in 16 bits
    long long done = 0;
    long long blocks = 0;
    const long long expected = fixed ? total : end;
    while (done < limit && (fixed || done < end || silentRun < silenceWanted) && wav.Ok()) {
        if (Interruption::Requested()) return Interrupted(o, done, expected, error);
        // Every event goes in at its own frame: a block ends where the next
        // event falls, so a note shorter than a block still sounds its length.
        while (next < events.size() && static_cast<long long>(events[next].frame) <= done) {
            size_t last = next;
            while (last < events.size() && events[last].frame == events[next].frame) ++last;
            for (const auto& b : planner.Plan(events.data() + next, events.data() + last)) module.SendNotes(b.codes, b.velocities);
            next = last;
        }
        long long n = std::min<long long>(o.blockFrames, limit - done);
        if (next < events.size()) n = std::min<long long>(n, static_cast<long long>(events[next].frame) - done);
        ++blocks;
        module.Render(block.data(), static_cast<int32_t>(n), kChannels);
        for (long long f = 0; f < n; ++f) {
            bool sound = false;
            for (int c = 0; c < kChannels; ++c) {
                double& value = block[f * kChannels + c];
                if (std::fabs(value) == kFullScale) ++atFullScale;
                value *= gain;
                const double v = value / kFullScale;
                sumSquares += v * v;
                peak = std::max(peak, std::fabs(v));
                sound = sound || std::fabs(value) >= 0.5;
            }
            silentRun = sound ? 0 : silentRun + 1;
        }
        envelope.Add(block.data(), static_cast<size_t>(n));
        wav.Write(block.data(), static_cast<size_t>(n * kChannels));
        done += n;
        progress.Update(done);
    }
    // The WAV and its picture go in place together, once both are written.
    if (Interruption::Requested()) return Interrupted(o, done, expected, error);
    if (!ModuleStayedHealthy(module, o.out, error) || !wav.Finish(error)) return 1;
    if (o.waveform.empty()) {
        if (!wav.File().Commit(error)) return 1;
    } else if (!WaveformPicture::Save(envelope, kRate, picture, error) || !OutputFile::CommitTogether({&wav.File(), &picture}, error)) {
        return 1;
    }

    result.frames = done;
    result.blocks = blocks;
    result.peak = peak;
    result.rms = done > 0 ? std::sqrt(sumSquares / (done * kChannels)) : 0.0;
    result.summary = Count(planner.NoteOns(), "note") + ", at most " + std::to_string(schedule.MostSounding()) +
                     " sounding at once";
    result.details.push_back("note-offs: " + std::to_string(planner.OffsAtTheirEntry()) +
                             " at the entry that started the note, " + std::to_string(planner.OffsByVelocityZero()) +
                             " as velocity-0 note-ons");
    auto& notices = result.notices;
    if (atFullScale > 0) {
        // Samples that sit exactly at full scale were cut off inside the
        // instrument, before any gain of qdxi's: lowering it hides, not mends.
        notices.push_back("the instrument limits its own output: " + Count(atFullScale, "sample") +
                          " sat exactly at full scale as it gave them, cut off inside it; --gain cannot undo that, "
                          "lower the instrument's own level (its editor, or a state)");
    } else if (wav.Clipped() > 0) {
        // The instrument overshot, or the gain took it past full scale.
        // A peak at full scale says only that the instrument clipped: a step
        // below it is the least to take off, from the gain already given.
        const int down = std::max(1, static_cast<int>(std::ceil(ToDecibels(peak) + 1.0)));
        char lower[32];
        std::snprintf(lower, sizeof lower, "--gain %g", std::floor(o.gainDb - down));
        const std::string count = Count(static_cast<long long>(wav.Clipped()), "sample");
        notices.push_back(o.floatSamples ? "over full scale: " + count + " reached it; the float file keeps them, but lower the level with " +
                                               lower + " before making a 16-bit file of it"
                                         : "clipped: " + count + " reached full scale and were cut off; lower the level with " + lower +
                                               ", or keep the peaks with --float");
    }
    if (schedule.MostSounding() > static_cast<int>(NoteEntryPlanner::kTrackedEntries)) {
        notices.push_back("more than " + std::to_string(NoteEntryPlanner::kTrackedEntries) +
                          " notes at once: the adapter follows 256, the notes past them were ended another way (see --verbose)");
    }
    if (schedule.Lengthened() > 0) {
        char shortest[32];
        std::snprintf(shortest, sizeof shortest, "%g ms", o.minNoteMs);
        notices.push_back("lengthened to " + std::string(shortest) + ": " + Count(schedule.Lengthened(), "note") +
                          " shorter than that (--min-note-ms sets the shortest, 0 keeps every length)");
    }
    if (schedule.DrumNotes() > 0) {
        notices.push_back("channel 10 holds General MIDI drums (" + Count(schedule.DrumNotes(), "note") +
                          "), played as pitches on the instrument; --channels 1-9,11-16 leaves it out");
    }
    if (!schedule.IgnoredText().empty()) notices.push_back("not played (only notes reach the instrument): " + schedule.IgnoredText());
    if (schedule.StrayOffs() > 0) notices.push_back("ignored: " + Count(schedule.StrayOffs(), "note-off") + " with no note sounding");
    if (schedule.EndedAtTheEnd() > 0) {
        notices.push_back(Count(schedule.EndedAtTheEnd(), "note") + " the file never ended, ended at its end");
    }
    if (!fixed && done >= limit && silentRun < silenceWanted) {
        notices.push_back("the tail was cut at " + std::to_string(static_cast<int>(kTailCapSeconds)) + " s: the instrument still sounds");
    }
    if (next < events.size()) {
        const long long late = static_cast<long long>(events.size() - next);
        notices.push_back(Count(late, "note event") + " fell after the end of the render and " +
                          (late == 1 ? "was" : "were") + " not played");
    }
    return 0;
}

double ToDecibels(double level)
{
    return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY;
}
