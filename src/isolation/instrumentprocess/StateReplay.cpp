/*
 * Hands out a load's bytes in order, then zeros past the end.
 */
#include "isolation/instrumentprocess/StateReplay.h"

void StateReplay::ReadByte(uint8_t* out)
{
    if (out == nullptr) return;
    *out = cursor < bytes.size() ? bytes[cursor++] : 0;
}
