// Which note each entry index of the host's note blocks started, so that a
// note-off (code 255) at that index names it. Beyond the first 256 indexes
// nothing is kept, and a note-off names note 0.
#pragma once

#include <cstdint>

class SoundingNotes {
public:
    SoundingNotes() noexcept;

    void Remember(int32_t entry, uint8_t note) noexcept;
    // The note entry started, forgotten once named; 0 when none is known.
    uint8_t Take(int32_t entry) noexcept;

private:
    static constexpr int32_t kTrackedEntries = 256;
    int16_t notes_[kTrackedEntries];  // -1: nothing started at that index
};
