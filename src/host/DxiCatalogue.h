// The process-wide list of installed DXi instruments: descriptions and CLSIDs
// read from HKLM\SOFTWARE\Classes\MfxSoftSynths, sorted by description.
// No lock: the host never scans while the list is read or a module is made.
#pragma once

#include <windows.h>

#include <cstdint>

class DxiCatalogue {
public:
    static constexpr int kMaxEntries = 250;
    static constexpr int kTextCapacity = 128;  // name and description buffers

    // Empties the list and refills it from the registry, then sorts it.
    static void Scan() noexcept;
    static int32_t Count() noexcept;

    // Index outside the list writes an empty text.
    static void DescriptionAt(int32_t index, char* out) noexcept;
    static void ClsidTextAt(int32_t index, char* out) noexcept;

    // The description of the first entry with that CLSID, or "Unknown".
    static void DescriptionOf(const char* clsidText, char* out) noexcept;

    // Index of the first entry whose CLSID equals clsid in all 16 bytes, or -1.
    static int32_t FindByClsid(const CLSID& clsid) noexcept;
    static const char* Description(int32_t index) noexcept;

    // Whether description a sorts after b: case and Latin-1 accents folded,
    // compared over the shorter length only.
    static bool IsAfter(const char* a, const char* b) noexcept;
};
