// The exception handlers the guard's frames link, and what the assembly
// calls out to: the handler that ends a plug-in's call at its guard frame,
// the host zone's, which marks the host's own exceptions to be passed on, and
// the raise the watchdog points a stuck thread at.
#pragma once

#include <windows.h>

#include <cstdint>

#include "containment/guard/GuardAssembly.h"

extern "C" {
// Back to the frame's QuillGuardedCall, returning kCallFaulted from it; in
// the assembly. Never returns.
[[noreturn]] void QuillGuardResume(PluginGuardFrame* frame);
// The handler every guard frame links.
EXCEPTION_DISPOSITION __cdecl QuillGuardHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                void* dispatcher);
// The handler of a host zone (QuillHostZoneCall).
EXCEPTION_DISPOSITION __cdecl QuillHostZoneHandler(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                                   void* dispatcher);
// The thread's innermost guard frame, for the host zone's assembly.
void* QuillCurrentGuardFrame();
// Where the watchdog points a stuck thread (QuillGuardStuck, in the
// assembly, passes EAX on): raises there, with the address the thread was
// stuck at, so the guard above unwinds the call.
[[noreturn]] void __cdecl QuillGuardRaiseStuck(uintptr_t stuckAt);
void QuillGuardStuck();
// The return address the watchdog puts in place of a platform call's return
// into plug-in code (in the assembly), and what it calls: the plug-in's
// address to go on at, or the raise that ends the call (Watchdog.cpp).
void QuillGuardTrap();
uintptr_t __cdecl QuillGuardTrapped();
}
