#include "NoteSchedule.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "MidiFile.h"
#include "MidiTempoMap.h"
#include "NoteNames.h"

namespace {

constexpr double kRate = 44100.0;

// The names of what the notes port cannot carry, by status.
const char* IgnoredName(uint8_t status)
{
    switch (status & 0xF0) {
    case 0xA0: return "key pressure messages";
    case 0xB0: return "controller changes";
    case 0xC0: return "program changes";
    case 0xD0: return "channel pressure messages";
    case 0xE0: return "pitch bends";
    default: return nullptr;
    }
}

}  // namespace

void NoteSchedule::Start(uint64_t frame, int source, uint8_t key, uint8_t velocity)
{
    sounding_[static_cast<long long>(source) * 128 + key].push_back(notes_.size());
    notes_.push_back({frame, frame, key, velocity});
}

void NoteSchedule::Stop(uint64_t frame, int source, uint8_t key)
{
    const auto found = sounding_.find(static_cast<long long>(source) * 128 + key);
    if (found == sounding_.end() || found->second.empty()) {
        ++strayOffs_;
        return;
    }
    notes_[found->second.front()].end = frame;
    found->second.pop_front();
}

void NoteSchedule::EndAll(uint64_t frame)
{
    for (auto& [sourceKey, notes] : sounding_) {
        for (size_t n : notes) notes_[n].end = frame;
        endedAtTheEnd_ += static_cast<int>(notes.size());
        notes.clear();
    }
}

void NoteSchedule::MakeEvents()
{
    // Where a note starts or ends; at one frame the ends of notes that
    // sounded go first, so a pitch ended and struck again at one instant is
    // ended, then struck; a note of no length ends after it starts.
    enum Kind { kEnds = 0, kStarts = 1, kEndsAsItStarts = 2 };
    struct Point {
        uint64_t frame;
        int kind;
        size_t note;
    };
    std::vector<Point> points;
    points.reserve(notes_.size() * 2);
    for (size_t n = 0; n < notes_.size(); ++n) {
        Note& note = notes_[n];
        if (note.end - note.start < minimumNoteFrames_) {
            note.end = note.start + minimumNoteFrames_;
            ++lengthened_;
        }
        points.push_back({note.start, kStarts, n});
        points.push_back({note.end, note.end == note.start ? kEndsAsItStarts : kEnds, n});
    }
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        return a.kind != b.kind ? a.kind < b.kind : a.note < b.note;
    });
    int perKey[128] = {};
    int sounding = 0;
    events_.clear();
    events_.reserve(points.size());
    for (const Point& p : points) {
        const Note& note = notes_[p.note];
        if (p.kind == kStarts) {
            ++perKey[note.key];
            mostSounding_ = std::max(mostSounding_, ++sounding);
            events_.push_back({p.frame, true, note.key, note.velocity});
        } else {
            --sounding;
            // The instrument's one channel hears a pitch end only when its last note does.
            if (--perKey[note.key] == 0) events_.push_back({p.frame, false, note.key, 0});
        }
    }
    if (!events_.empty()) endFrame_ = std::max(endFrame_, events_.back().frame);
}

bool NoteSchedule::FromMidi(const MidiFile& file, const std::set<int>& tracks, const std::set<int>& channels,
                            std::string& error)
{
    struct Timed {
        uint32_t tick;
        int track;
        const MidiFile::Event* event;
    };
    std::vector<Timed> merged;
    std::vector<MidiTempoMap::Change> tempo;
    uint32_t endTick = 0;
    const auto& all = file.Tracks();
    for (size_t t = 0; t < all.size(); ++t) {
        endTick = std::max(endTick, all[t].endTick);
        const bool kept = tracks.empty() || tracks.count(static_cast<int>(t) + 1) != 0;
        for (const auto& e : all[t].events) {
            // Tempo applies whichever tracks are played.
            if (e.kind == MidiFile::Event::Kind::kTempo) {
                tempo.push_back({e.tick, e.tempo});
            } else if (kept) {
                merged.push_back({e.tick, static_cast<int>(t), &e});
            }
        }
    }
    for (int track : tracks) {
        if (track < 1 || track > static_cast<int>(all.size())) {
            error = "--tracks names track " + std::to_string(track) + ", the file has " + std::to_string(all.size());
            return false;
        }
    }
    // Tracks merged by time, the earlier track first at one tick and each
    // track in its own order: a track's note-on and note-off of one tick
    // make a note of no length, which the minimum then lengthens.
    std::stable_sort(merged.begin(), merged.end(), [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
    const MidiTempoMap map(file.Division(), tempo);
    // A float WAV of 3 hours stays below the 4 GB a RIFF file can hold.
    constexpr uint64_t kLongest = static_cast<uint64_t>(3 * 3600 * kRate);
    endFrame_ = map.FrameAt(endTick);
    if (endFrame_ > kLongest) {
        error = "the song lasts " + std::to_string(endFrame_ / 44100 / 60) + " minutes; qdxi renders at most 3 hours";
        return false;
    }
    for (const Timed& t : merged) {
        const MidiFile::Event& e = *t.event;
        if (e.kind == MidiFile::Event::Kind::kSysex) {
            ++ignored_["sysex messages"];
            continue;
        }
        const int channel = (e.status & 0x0F) + 1;
        if (!channels.empty() && channels.count(channel) == 0) continue;
        const uint8_t type = e.status & 0xF0;
        const uint64_t frame = map.FrameAt(t.tick);
        const int source = t.track * 16 + channel - 1;
        if (type == 0x90 && e.data2 > 0) {
            Start(frame, source, e.data1, e.data2);
            if (channel == 10) ++drumNotes_;
        } else if (type == 0x80 || type == 0x90) {
            // A note-on with velocity 0 is a note-off.
            Stop(frame, source, e.data1);
        } else if (const char* name = IgnoredName(e.status)) {
            ++ignored_[name];
        }
    }
    EndAll(endFrame_);
    MakeEvents();
    return true;
}

bool NoteSchedule::FromSteps(const std::string& notes, double stepMs, uint8_t velocity, std::string& error)
{
    std::istringstream words(notes);
    std::string token;
    std::vector<int32_t> codes;
    std::vector<int> keys;
    uint64_t step = 0;
    uint64_t frame = 0;
    for (; words >> token; ++step) {
        frame = static_cast<uint64_t>(std::llround(static_cast<double>(step) * stepMs * kRate / 1000.0));
        if (token == "-") continue;  // the sounding notes hold through this step
        if (!ParseStep(token, codes, error)) return false;
        EndAll(frame);
        if (codes.size() == 1 && codes[0] == kNoteOffCode) continue;  // a rest
        for (int32_t code : codes) Start(frame, 0, static_cast<uint8_t>(MidiNoteForCode(code)), velocity);
    }
    endFrame_ = static_cast<uint64_t>(std::llround(static_cast<double>(step) * stepMs * kRate / 1000.0));
    EndAll(endFrame_);
    endedAtTheEnd_ = 0;  // the last step ends by design, not by omission
    MakeEvents();
    return true;
}

std::string NoteSchedule::IgnoredText() const
{
    std::string text;
    for (const auto& [name, count] : ignored_) {
        // The names are plurals: one of a kind drops the "s".
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + (count == 1 ? name.substr(0, name.size() - 1) : name);
    }
    return text;
}
