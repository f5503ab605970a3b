/*
 * Keeps the instance handle and one interlocked count in which live objects and server locks weigh
 * the same, so the DLL may unload only at zero.
 */
#include "SampleModule.h"

namespace {
HINSTANCE g_instance = nullptr;
LONG g_liveCount = 0;
}  // namespace

HINSTANCE SampleModule::Instance() { return g_instance; }
void SampleModule::SetInstance(HINSTANCE instance) { g_instance = instance; }
void SampleModule::ObjectCreated() { InterlockedIncrement(&g_liveCount); }
void SampleModule::ObjectDestroyed() { InterlockedDecrement(&g_liveCount); }
void SampleModule::Lock(bool lock) { lock ? InterlockedIncrement(&g_liveCount) : InterlockedDecrement(&g_liveCount); }
// Swapping 0 for 0 changes nothing; it is an atomic read of the count.
bool SampleModule::CanUnload() { return InterlockedCompareExchange(&g_liveCount, 0, 0) == 0; }
