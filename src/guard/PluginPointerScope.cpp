#include "guard/PluginPointerScope.h"

#include "guard/PluginGuard.h"

namespace {

// Tells the guard which callback saw the exception, then lets the search go
// on: the plug-in's own handlers, then the guard, decide what happens.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillPointerScopeHandler(EXCEPTION_RECORD* record, void* establisher,
                                                                  CONTEXT*, void*)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0) {
        const auto* scope = static_cast<const PluginPointerScope::Registration*>(establisher);
        // The scope lies inside the thread's innermost guarded call.
        if (auto* guard = static_cast<PluginGuardFrame*>(GuardSlot::Get())) {
            guard->callback = scope->callback;
            guard->callbackAddress = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
            guard->callbackCode = record->ExceptionCode;
        }
    }
    return ExceptionContinueSearch;
}

}  // namespace

PluginPointerScope::PluginPointerScope(const char* callback) noexcept
    : registration_{nullptr, reinterpret_cast<void*>(&QuillPointerScopeHandler), callback}
{
    asm volatile("movl %%fs:0, %0" : "=r"(registration_.next) : : "memory");
    asm volatile("movl %0, %%fs:0" : : "r"(&registration_) : "memory");
}

PluginPointerScope::~PluginPointerScope()
{
    asm volatile("movl %0, %%fs:0" : : "r"(registration_.next) : "memory");
}
