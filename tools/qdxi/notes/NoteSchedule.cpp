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

void NoteSchedule::Add(uint64_t frame, bool on, int channel, uint8_t key, uint8_t velocity)
{
    int& count = onKey_[channel * 128 + key];
    if (on) {
        ++count;
        mostSounding_ = std::max(mostSounding_, ++sounding_);
    } else if (count == 0) {
        ++strayOffs_;
        return;
    } else {
        --count;
        --sounding_;
    }
    events_.push_back({frame, on, key, velocity});
}

void NoteSchedule::EndAll(uint64_t frame)
{
    for (auto& [channelKey, count] : onKey_) {
        for (; count > 0; --count) {
            events_.push_back({frame, false, static_cast<uint8_t>(channelKey % 128), 0});
            --sounding_;
            ++endedAtTheEnd_;
        }
    }
}

bool NoteSchedule::FromMidi(const MidiFile& file, const std::set<int>& tracks, const std::set<int>& channels,
                            std::string& error)
{
    struct Timed {
        uint32_t tick;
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
                merged.push_back({e.tick, &e});
            }
        }
    }
    for (int track : tracks) {
        if (track < 1 || track > static_cast<int>(all.size())) {
            error = "--tracks names track " + std::to_string(track) + ", the file has " + std::to_string(all.size());
            return false;
        }
    }
    // Tracks merged by time. Every channel plays on the instrument's one, so
    // at one tick the note-offs go first: a note-off ends the note that
    // sounded before the tick, never one another track starts at it.
    // Otherwise, the earlier track first and each track in file order.
    const auto startsNote = [](const MidiFile::Event& e) {
        return e.kind == MidiFile::Event::Kind::kChannel && (e.status & 0xF0) == 0x90 && e.data2 > 0;
    };
    std::stable_sort(merged.begin(), merged.end(), [&startsNote](const Timed& a, const Timed& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        return !startsNote(*a.event) && startsNote(*b.event);
    });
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
        if (type == 0x90 && e.data2 > 0) {
            Add(frame, true, channel, e.data1, e.data2);
        } else if (type == 0x80 || type == 0x90) {
            // A note-on with velocity 0 is a note-off.
            Add(frame, false, channel, e.data1, 0);
        } else if (const char* name = IgnoredName(e.status)) {
            ++ignored_[name];
        }
    }
    EndAll(endFrame_);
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
        for (int32_t code : codes) Add(frame, true, 1, static_cast<uint8_t>(MidiNoteForCode(code)), velocity);
    }
    endFrame_ = static_cast<uint64_t>(std::llround(static_cast<double>(step) * stepMs * kRate / 1000.0));
    EndAll(endFrame_);
    endedAtTheEnd_ = 0;  // the last step ends by design, not by omission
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
