// CLSIDs and their registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <windows.h>

// Text (8-bit, ANSI code page) to CLSID through UTF-16; false when either
// conversion fails or text is null.
bool ClsidFromText(const char* text, CLSID* out);

// Writes the 38-character upper-case registry form and a terminator (39 bytes).
void FormatClsid(const CLSID& clsid, char* out);
