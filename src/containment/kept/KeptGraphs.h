// The filter graphs this process keeps because their plug-in would not leave
// them. A graph manager whose removal of a filter failed retries it for ever
// when it is released, so such a graph is never released: it stays, with
// what it holds, for the rest of the process. Export 6 tells of them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

class KeptGraphs {
public:
    // One more kept graph; the plug-in's image names it, answer is what its
    // removal returned.
    static void Keep(uintptr_t pluginImage, HRESULT answer) noexcept;
    // "kept 1 filter graph whose plug-in would not leave it: faulty.dll (its
    // removal answered 0x80004005)", cut to fit and terminated; false, with
    // an empty text, when none was kept.
    static bool Describe(char* text, size_t capacity) noexcept;
};
