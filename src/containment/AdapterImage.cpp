/*
 * Keeps one instance handle for the library, null until set.
 */
#include "containment/AdapterImage.h"

namespace {
HINSTANCE g_instance = nullptr;
}

HINSTANCE LibraryInstance() { return g_instance; }
void SetLibraryInstance(HINSTANCE instance) { g_instance = instance; }
