#include "isolation/instrumentprocess/RecordedSave.h"

void RecordedSave::ReadByte(uint8_t* out)
{
    if (out != nullptr) *out = 0;
}

void RecordedSave::Append(const uint8_t* data, int32_t count)
{
    if (data == nullptr || count < 0) return;
    try {
        bytes.insert(bytes.end(), data, data + count);
        appends.push_back(static_cast<uint32_t>(count));
    } catch (...) {
        lost = true;  // out of memory: the save is no state any more
    }
}
