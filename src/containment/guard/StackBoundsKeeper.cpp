/*
 * Registers a vectored handler for as long as the object lives. On an exception it compares the
 * current guard frame's address with the stack bounds at fs:4 and fs:8, and stretches them where
 * the frame falls outside. It handles nothing itself: every path lets the search go on.
 */
#include "containment/guard/StackBoundsKeeper.h"

#include <cstdint>

#include "containment/guard/GuardAssembly.h"
#include "containment/guard/GuardSlot.h"

StackBoundsKeeper::StackBoundsKeeper() noexcept : handler_(AddVectoredExceptionHandler(1, &StackBoundsKeeper::Widen)) {}

StackBoundsKeeper::~StackBoundsKeeper()
{
    if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
}

LONG CALLBACK StackBoundsKeeper::Widen(EXCEPTION_POINTERS*)
{
    const auto* frame = static_cast<const PluginGuardFrame*>(GuardSlot::Get());
    if (frame == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    uintptr_t base;
    uintptr_t limit;
    asm volatile("movl %%fs:4, %0\n\tmovl %%fs:8, %1" : "=r"(base), "=r"(limit));
    const auto at = reinterpret_cast<uintptr_t>(frame);
    if (at >= limit && at + sizeof *frame <= base) return EXCEPTION_CONTINUE_SEARCH;
    // Each bound only moves outward, so the stack in use stays inside too.
    const uintptr_t wideBase = frame->savedStackBase > base ? frame->savedStackBase : base;
    const uintptr_t wideLimit = frame->savedStackLimit < limit ? frame->savedStackLimit : limit;
    asm volatile("movl %0, %%fs:4\n\tmovl %1, %%fs:8" : : "r"(wideBase), "r"(wideLimit) : "memory");
    return EXCEPTION_CONTINUE_SEARCH;
}
