/*
 * Keeps the handlers registered under exactly "audio" and "notes"; a later registration replaces
 * the earlier one.
 */
#include "isolation/instrumentprocess/PortCapture.h"

#include <cstring>

int32_t PortCapture::RegisterPort(const char* name, uint32_t, PortHandler handler)
{
    if (name != nullptr && std::strcmp(name, "audio") == 0) audio = handler;
    if (name != nullptr && std::strcmp(name, "notes") == 0) notes = handler;
    return 0;
}
