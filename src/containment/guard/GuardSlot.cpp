#include "containment/guard/GuardSlot.h"

#include "containment/guard/StackBoundsKeeper.h"

uint32_t quillGuardSlot = GuardSlot::kNone;

namespace {
// Taken before the entry function runs and given back at unload, so loading
// and unloading the library leaves the process's TLS indexes as they were.
GuardSlot g_slot;
// Here, beside the slot it reads, so every program with the guard has it.
StackBoundsKeeper g_boundsKeeper;
}  // namespace

GuardSlot::GuardSlot() noexcept
{
    const DWORD index = TlsAlloc();
    quillGuardSlot = index == TLS_OUT_OF_INDEXES ? kNone : index;
}

GuardSlot::~GuardSlot()
{
    if (quillGuardSlot != kNone) TlsFree(quillGuardSlot);
    quillGuardSlot = kNone;
}
