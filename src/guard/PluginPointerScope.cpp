#include "guard/PluginPointerScope.h"

#include <cstdint>

#include "guard/PluginGuard.h"

namespace {

// Records further up may be the plug-in's own; only so many are looked at,
// and only while they lie on this thread's stack, so a chain the plug-in
// broke cannot lead the walk astray.
constexpr int kMostRecords = 64;

// The innermost guard frame above this registration, or null.
PluginGuardFrame* EnclosingGuard(const PluginPointerScope::Registration* scope) noexcept
{
    uintptr_t top = 0;
    uintptr_t bottom = 0;
    asm("movl %%fs:4, %0" : "=r"(top));
    asm("movl %%fs:8, %0" : "=r"(bottom));
    auto* record = static_cast<const PluginPointerScope::Registration*>(scope->next);
    for (int i = 0; i < kMostRecords; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(record);
        if (at < bottom || at + sizeof(PluginGuardFrame) > top || (at & 3) != 0) {
            return nullptr;
        }
        if (record->handler == reinterpret_cast<void*>(&QuillGuardHandler)) {
            return reinterpret_cast<PluginGuardFrame*>(const_cast<PluginPointerScope::Registration*>(record));
        }
        record = static_cast<const PluginPointerScope::Registration*>(record->next);
    }
    return nullptr;
}

// Tells the guard which callback saw the exception, then lets the search go
// on: the plug-in's own handlers, then the guard, decide what happens.
extern "C" EXCEPTION_DISPOSITION __cdecl QuillPointerScopeHandler(EXCEPTION_RECORD* record, void* establisher,
                                                                  CONTEXT*, void*)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0) {
        const auto* scope = static_cast<const PluginPointerScope::Registration*>(establisher);
        if (PluginGuardFrame* guard = EnclosingGuard(scope)) {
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
