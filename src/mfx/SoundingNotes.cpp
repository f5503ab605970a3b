/*
 * Keeps one note per entry index in a fixed table: Remember overwrites a slot, Take empties it.
 */
#include "mfx/SoundingNotes.h"

#include <algorithm>
#include <iterator>
#include <utility>

SoundingNotes::SoundingNotes() noexcept
{
    // -1 lies outside the range of uint8_t, so a remembered note 0 stays distinct from an empty
    // slot.
    std::fill(std::begin(notes_), std::end(notes_), static_cast<int16_t>(-1));
}

void SoundingNotes::Remember(int32_t entry, uint8_t note) noexcept
{
    if (entry >= 0 && entry < kTrackedEntries) {
        notes_[entry] = note;
    }
}

uint8_t SoundingNotes::Take(int32_t entry) noexcept
{
    if (entry < 0 || entry >= kTrackedEntries || notes_[entry] < 0) {
        return 0;
    }
    return static_cast<uint8_t>(std::exchange(notes_[entry], static_cast<int16_t>(-1)));
}
