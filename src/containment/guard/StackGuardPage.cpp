#include "containment/guard/StackGuardPage.h"

#include <windows.h>

#include <algorithm>

namespace {

// Pages left below a re-armed stack guard page, for dispatching the next
// overflow's exception and running our handler.
constexpr uintptr_t kSpareStackPages = 8;

}  // namespace

// The current thread's stack: its reservation's base and its top.
void StackGuardPage::Bounds(uintptr_t& bottom, uintptr_t& top) noexcept
{
    MEMORY_BASIC_INFORMATION here = {};
    VirtualQuery(&here, &here, sizeof here);
    bottom = reinterpret_cast<uintptr_t>(here.AllocationBase);
    // The thread block's StackBase, read straight from fs:[4].
    asm("movl %%fs:4, %0" : "=r"(top));
}

// An overflow used up the stack's guard page: without a new one the next
// overflow would run into the stack's end with nothing to catch it. Set low
// on the stack, with spare committed pages below it for the next dispatch.
void StackGuardPage::Rearm() noexcept
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;
    uintptr_t bottom = 0;
    uintptr_t top = 0;
    Bounds(bottom, top);
    const uintptr_t current = reinterpret_cast<uintptr_t>(&system) & ~(page - 1);

    uintptr_t lowest = bottom;
    MEMORY_BASIC_INFORMATION region = {};
    while (lowest < current && VirtualQuery(reinterpret_cast<void*>(lowest), &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Protect != PAGE_NOACCESS) break;
        lowest = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    if (region.State == MEM_COMMIT && (region.Protect & PAGE_GUARD) != 0) {
        return;  // still armed
    }
    const uintptr_t guard = std::max(lowest, bottom + kSpareStackPages * page);
    if (guard + 2 * page > current) {
        return;  // no room left below the live frames
    }
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(guard), page, PAGE_READWRITE | PAGE_GUARD, &old);
}

