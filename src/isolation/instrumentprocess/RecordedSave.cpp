/*
 * Records a save as one run of bytes plus each append's length, and answers reads with zero.
 */
#include "isolation/instrumentprocess/RecordedSave.h"

void RecordedSave::ReadByte(uint8_t* out)
{
    if (out != nullptr) *out = 0;
}

void RecordedSave::Append(const uint8_t* data, int32_t count)
{
    // A count of 0 passes and is recorded as an append of its own.
    if (data == nullptr || count < 0 || lost) return;
    try {
        appends.push_back(static_cast<uint32_t>(count));
        bytes.Append(data, static_cast<size_t>(count));
    } catch (...) {
        lost = true;  // out of memory: the save is no state any more
    }
}

void RecordedSave::Clear() noexcept
{
    bytes.Clear();
    appends.clear();
    appends.shrink_to_fit();
    lost = false;
}
