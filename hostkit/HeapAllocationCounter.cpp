/*
 * Routes ntdll's RtlAllocateHeap through CountingAllocate, which counts the calls of one thread
 * and passes every call on. Install patches the entry and must succeed before Start and Stop can
 * measure anything; Uninstall puts the first instruction back. The state is global to the process,
 * so there is one count at a time.
 */
#include "HeapAllocationCounter.h"

#include <cstdint>
#include <cstring>

namespace {

using AllocateFunction = void*(WINAPI*)(HANDLE heap, ULONG flags, SIZE_T size);

BYTE* g_entry = nullptr;
// The original body, entered past its two-byte no-op.
AllocateFunction g_original = nullptr;
volatile bool g_counting = false;
DWORD g_thread = 0;
volatile LONG g_count = 0;

// An allocation made in here would enter this function again, so it must not allocate.
void* WINAPI CountingAllocate(HANDLE heap, ULONG flags, SIZE_T size)
{
    if (g_counting && GetCurrentThreadId() == g_thread) InterlockedIncrement(&g_count);
    return g_original(heap, flags, size);
}

bool HasHotPatchPrologue(const BYTE* entry)
{
    // The five bytes before the entry must be padding (nop or int 3), because Install overwrites
    // them.
    for (int i = -5; i < 0; ++i) {
        if (entry[i] != 0x90 && entry[i] != 0xCC) return false;
    }
    return entry[0] == 0x8B && entry[1] == 0xFF;  // mov edi, edi
}

// One two-byte store, so a thread entering the function sees either instruction whole.
void StoreFirstInstruction(BYTE* entry, uint16_t bytes)
{
    __atomic_store_n(reinterpret_cast<volatile uint16_t*>(entry), bytes, __ATOMIC_SEQ_CST);
}

}  // namespace

bool HeapAllocationCounter::Install() noexcept
{
    if (g_entry != nullptr) return true;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC address = ntdll != nullptr ? GetProcAddress(ntdll, "RtlAllocateHeap") : nullptr;
    if (address == nullptr) return false;
    auto* entry = reinterpret_cast<BYTE*>(reinterpret_cast<void*>(address));
    if (!HasHotPatchPrologue(entry)) return false;
    DWORD old = 0;
    if (!VirtualProtect(entry - 5, 7, PAGE_EXECUTE_READWRITE, &old)) return false;
    // Set before the entry is redirected: another thread may reach CountingAllocate right after
    // the store.
    g_original = reinterpret_cast<AllocateFunction>(reinterpret_cast<void*>(entry + 2));
    // A near jump to the counter in the padding, then the two-byte no-op
    // becomes a short jump back onto it, written in one store.
    const auto relative = static_cast<int32_t>(reinterpret_cast<intptr_t>(&CountingAllocate) -
                                               reinterpret_cast<intptr_t>(entry));
    // E9 is a near jump whose distance counts from its own end. Its five bytes end at entry, so
    // relative is measured from there.
    entry[-5] = 0xE9;
    std::memcpy(entry - 4, &relative, sizeof relative);
    // In memory EB F9: a short jump of -7 from entry + 2, which lands on entry - 5.
    StoreFirstInstruction(entry, 0xF9EB);
    VirtualProtect(entry - 5, 7, old, &old);
    FlushInstructionCache(GetCurrentProcess(), entry - 5, 7);
    g_entry = entry;
    return true;
}

void HeapAllocationCounter::Uninstall() noexcept
{
    if (g_entry == nullptr) return;
    DWORD old = 0;
    if (VirtualProtect(g_entry, 2, PAGE_EXECUTE_READWRITE, &old)) {
        // In memory 8B FF, mov edi, edi again. g_original stays set for a thread still inside
        // CountingAllocate.
        StoreFirstInstruction(g_entry, 0xFF8B);
        VirtualProtect(g_entry, 2, old, &old);
        FlushInstructionCache(GetCurrentProcess(), g_entry, 2);
    }
    g_entry = nullptr;
}

void HeapAllocationCounter::Start() noexcept
{
    // Thread and count are set before counting goes on, so no call is measured against the
    // previous run's values.
    g_thread = GetCurrentThreadId();
    InterlockedExchange(&g_count, 0);
    g_counting = true;
}

long HeapAllocationCounter::Stop() noexcept
{
    g_counting = false;
    return g_count;
}
