// Writes a dense General MIDI song for measuring qdxi's render speed: 48 bars
// of drums on channel 10 (sixteenths of hi-hat a tick long, zero-length
// kicks on the bass's pitch, snares, bars of thirty-second ghost notes),
// eighths of bass, tied chords and a lead of sixteenths, with a tempo change
// halfway. Usage: qdxi_dense_song OUT.mid
#include <algorithm>
#include <cstdio>
#include <vector>

#include "SmfBuilder.h"

namespace {

constexpr uint32_t kQuarter = 96;
constexpr uint32_t kBar = 4 * kQuarter;
constexpr uint32_t kBars = 48;

struct Timed {
    uint32_t tick;
    int order;  // file order within a tick
    uint8_t status, key, velocity;
};

class TrackEvents {
public:
    void Note(uint8_t channel, uint32_t tick, uint32_t length, uint8_t key, uint8_t velocity)
    {
        events_.push_back({tick, next_++, static_cast<uint8_t>(0x90 | channel), key, velocity});
        events_.push_back({tick + length, next_++, static_cast<uint8_t>(0x80 | channel), key, 0});
    }
    SmfBuilder::Track Track()
    {
        std::stable_sort(events_.begin(), events_.end(), [](const Timed& a, const Timed& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        SmfBuilder::Track track;
        uint32_t at = 0;
        for (const Timed& e : events_) {
            track.At(e.tick - at, {e.status, e.key, e.velocity});
            at = e.tick;
        }
        track.End(kBar);
        return track;
    }

private:
    std::vector<Timed> events_;
    int next_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qdxi_dense_song OUT.mid\n");
        return 2;
    }
    SmfBuilder::Track tempo;
    tempo.Tempo(0, 500000).Tempo(kBars / 2 * kBar, 454545).End(kBars / 2 * kBar);
    TrackEvents drums, bass, chords, lead;
    constexpr uint8_t kDrums = 9, kBass = 1, kChords = 0, kLead = 2;
    const uint8_t roots[] = {36, 41, 43, 38};
    for (uint32_t bar = 0; bar < kBars; ++bar) {
        const uint32_t start = bar * kBar;
        const uint8_t root = roots[bar % 4];
        for (uint32_t s = 0; s < 16; ++s) drums.Note(kDrums, start + s * 24, 1, 42, s % 4 == 0 ? 100 : 70);
        for (uint32_t beat = 0; beat < 4; ++beat) {
            if (beat % 2 == 0) drums.Note(kDrums, start + beat * kQuarter, 0, 36, 120);
            else drums.Note(kDrums, start + beat * kQuarter, 2, 38, 110);
        }
        if (bar % 4 == 3) {
            for (uint32_t g = 0; g < 32; ++g) drums.Note(kDrums, start + g * 12 + 6, 1, 40, 40);
        }
        for (uint32_t e = 0; e < 8; ++e) bass.Note(kBass, start + e * 48, 40, static_cast<uint8_t>(root + (e % 2) * 12), 100);
        for (uint32_t half = 0; half < 2; ++half) {
            // Held to the next chord's start: a tied pitch ends and starts again at one tick.
            for (uint8_t interval : {24, 28, 31}) chords.Note(kChords, start + half * 2 * kQuarter, 2 * kQuarter, static_cast<uint8_t>(root + interval), 80);
        }
        const uint8_t arpeggio[] = {0, 4, 7, 12, 16, 12, 7, 4};
        for (uint32_t s = 0; s < 16; ++s) lead.Note(kLead, start + s * 24, 20, static_cast<uint8_t>(root + 36 + arpeggio[s % 8]), 90);
    }
    const auto bytes = SmfBuilder::File(1, kQuarter, {tempo, drums.Track(), bass.Track(), chords.Track(), lead.Track()});
    if (!SmfBuilder::Write(argv[1], bytes)) {
        std::fprintf(stderr, "qdxi_dense_song: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
