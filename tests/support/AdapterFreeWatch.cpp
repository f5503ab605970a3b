/*
 * Redirects one import slot of a loaded module for the lifetime of a watch object. The constructor
 * walks the module's import directory to the slot, keeps the old pointer and writes WatchingFree
 * in its place; the destructor writes the old pointer back. The replacement gets no context
 * argument, so the pointer and the count are globals, and one watch can be active at a time. The
 * two heap checks at the end are independent of it.
 */
#include "AdapterFreeWatch.h"

#include <cstring>

namespace {

using FreeFunction = void(__cdecl*)(void*);

FreeFunction g_original = nullptr;
volatile LONG g_stackFrees = 0;

bool OnThisStack(const void* p)
{
    // The thread's information block names itself at fs:0x18.
    const NT_TIB* tib = nullptr;
    asm("movl %%fs:0x18, %0" : "=r"(tib));
    // The stack grows down: StackLimit is the lowest address in use and StackBase lies just past
    // the highest.
    return p >= tib->StackLimit && p < tib->StackBase;
}

void __cdecl WatchingFree(void* p)
{
    if (p != nullptr && OnThisStack(p)) {
        // Interlocked because calls through the slot can come from several threads.
        InterlockedIncrement(&g_stackFrees);
        return;
    }
    g_original(p);
}

// The import address table slot through which module calls name in dll.
void** ImportSlot(HMODULE module, const char* dll, const char* name)
{
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        // The two arrays run in parallel: the first still holds the names after loading, the
        // second the resolved addresses, so the index of a name is also the index of its slot.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto** slots = reinterpret_cast<void**>(base + d->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) return &slots[i];
        }
    }
    return nullptr;
}

void Store(void** slot, void* value)
{
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    // The last argument may not be null, or the call fails and the protection stays changed.
    VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

AdapterFreeWatch::AdapterFreeWatch(HMODULE adapter)
{
    // A second watch on the same slot would save WatchingFree as the original and recurse without
    // end.
    if (adapter == nullptr || g_original != nullptr) return;
    slot_ = ImportSlot(adapter, "msvcrt.dll", "free");
    if (slot_ == nullptr) return;
    // Set before the slot changes, since a call may arrive through it at once.
    g_original = reinterpret_cast<FreeFunction>(*slot_);
    g_stackFrees = 0;
    Store(slot_, reinterpret_cast<void*>(&WatchingFree));
}

AdapterFreeWatch::~AdapterFreeWatch()
{
    if (slot_ == nullptr) return;
    Store(slot_, reinterpret_cast<void*>(g_original));
    g_original = nullptr;
}

long AdapterFreeWatch::StackFrees()
{
    return g_stackFrees;
}

bool HeapBlockLive(const void* p)
{
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (HeapValidate(heaps[i], 0, p)) return true;
    }
    return false;
}

bool HeapsValid()
{
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapValidate(heaps[i], 0, nullptr)) return false;
    }
    return true;
}
