#include "containment/kept/KeptGraphs.h"

#include <cstdio>

#include "containment/guard/CutText.h"

namespace {

volatile LONG g_count = 0;
// The first kept graph's plug-in file and answer, written once by its keeper.
char g_firstFile[64] = {};
HRESULT g_firstAnswer = S_OK;

}  // namespace

void KeptGraphs::Keep(uintptr_t pluginImage, HRESULT answer) noexcept
{
    if (InterlockedIncrement(&g_count) != 1) {
        return;
    }
    g_firstAnswer = answer;
    char path[MAX_PATH] = {};
    // The plug-in's DLL is pinned, so its handle is still good.
    if (pluginImage != 0 && GetModuleFileNameA(reinterpret_cast<HMODULE>(pluginImage), path, MAX_PATH) != 0) {
        const char* name = path;
        for (const char* at = path; *at != '\0'; ++at) {
            if (*at == '\\' || *at == '/') name = at + 1;
        }
        std::snprintf(g_firstFile, sizeof g_firstFile, "%s", name);
    } else {
        std::snprintf(g_firstFile, sizeof g_firstFile, "%s", "its plug-in");
    }
}

bool KeptGraphs::Describe(char* text, size_t capacity) noexcept
{
    if (text != nullptr && capacity > 0) text[0] = '\0';
    const long count = g_count;
    if (count == 0) {
        return false;
    }
    char line[192];
    if (count == 1) {
        std::snprintf(line, sizeof line,
                      "kept 1 filter graph whose plug-in would not leave it: %s (its removal answered 0x%08lX)",
                      g_firstFile, static_cast<unsigned long>(g_firstAnswer));
    } else {
        std::snprintf(line, sizeof line,
                      "kept %ld filter graphs whose plug-ins would not leave them, the first: %s (its removal "
                      "answered 0x%08lX)",
                      count, g_firstFile, static_cast<unsigned long>(g_firstAnswer));
    }
    if (text != nullptr && capacity > 0) {
        CutText out(text, capacity);
        out.Add(line);
    }
    return true;
}
