// The processes a test process started, as the platform lists them.
#pragma once

#include <windows.h>

#include <set>
#include <vector>

// The processes whose parent is parent, and, when program is given, that run it.
std::vector<DWORD> ChildrenOf(DWORD parent, const char* program = nullptr);

// How many instrument processes of isolated modules this process runs (-1
// when the platform cannot list them); the first one's id into first.
int IsolatedChildren(DWORD* first = nullptr);
// The same processes by id, for tests that follow which one is which (empty
// when the platform cannot list them).
std::set<DWORD> IsolatedProcesses();

// Of the processes given, the one started first (0 when none can be opened).
DWORD StartedFirst(const std::set<DWORD>& processes);
// The threads of a process (-1 when the platform cannot list them).
int ThreadsOf(DWORD process);

// Ends the process as from outside, with the exit code given, and waits
// until it has gone; only a hang reaches the bound. False when it could not
// be ended or did not go.
bool EndFromOutside(DWORD process, UINT code);
