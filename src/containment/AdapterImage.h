// The adapter's own image: the instance handle the entry function is given.
// Windows are made with it, the isolated program is found beside it, and code
// in it is never a plug-in's.
#pragma once

#include <windows.h>

HINSTANCE LibraryInstance();
void SetLibraryInstance(HINSTANCE instance);
