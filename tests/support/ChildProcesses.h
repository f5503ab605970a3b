// The processes a test process started, as the platform lists them.
#pragma once

#include <windows.h>

#include <vector>

// The processes whose parent is parent, and, when program is given, that run it.
std::vector<DWORD> ChildrenOf(DWORD parent, const char* program = nullptr);

// How many instrument processes of isolated modules this process runs (-1
// when the platform cannot list them); the first one's id into first.
int IsolatedChildren(DWORD* first = nullptr);
