#pragma once
// Lets a DLL's statically linked C++ runtime give back what it took at load:
// the DLL's entry function calls Detaching at DLL_PROCESS_DETACH.
namespace UnloadableRuntime {

// Called with the entry function's reserved argument: only an unload while
// the process goes on gives memory back (at process exit nothing matters).
void Detaching(void* reserved) noexcept;

}  // namespace UnloadableRuntime
