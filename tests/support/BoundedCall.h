// Runs a step that a broken adapter would never return from on a thread of
// its own, and waits for it a bounded time. A step that overruns ends the
// test program at once: the stuck thread may hold locks its exit would need.
#pragma once

#include <windows.h>

#include <functional>

// Whether step returned within millis; it fails the test (and ends the
// program) when it did not.
bool CallWithin(DWORD millis, const char* what, std::function<void()> step);
