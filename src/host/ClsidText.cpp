/*
 * Converts CLSIDs to and from their braced text, with no shared state; only parsing reports
 * failure.
 */
#include "host/ClsidText.h"

#include <objbase.h>

#include <cstdio>

bool ClsidFromText(const char* text, CLSID* out)
{
    if (text == nullptr) {
        return false;
    }
    // 42 wide characters: the 38 of the registry form with room to spare.
    wchar_t wide[42] = {};
    // The -1 converts the terminator too, so text over 41 wide characters fails here rather than
    // being cut.
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 42) == 0) {
        return false;
    }
    return SUCCEEDED(CLSIDFromString(wide, out));
}

void FormatClsid(const CLSID& c, char* out)
{
    // Zero padding keeps the length fixed: a Data1 of 0x1A prints as 0000001A.
    std::snprintf(out, 39, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(c.Data1), c.Data2, c.Data3, c.Data4[0], c.Data4[1],
                  c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
}
