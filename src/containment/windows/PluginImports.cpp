#include "containment/windows/PluginImports.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

struct Use {
    HMODULE module;
    int count;
};

// Patched modules and their users. Plain globals: a function-local static
// would cost the runtime's guard lock, a handle the library never gives back.
SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<Use> g_uses;

class Lock {
public:
    Lock() noexcept { AcquireSRWLockExclusive(&g_lock); }
    ~Lock() { ReleaseSRWLockExclusive(&g_lock); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// Writes one entry of a table the loader may have left read-only.
void WriteEntry(uintptr_t* entry, uintptr_t value) noexcept
{
    DWORD was = 0;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &was)) return;
    InterlockedExchange(reinterpret_cast<volatile LONG*>(entry), static_cast<LONG>(value));
    VirtualProtect(entry, sizeof *entry, was, &was);
}

}  // namespace

void PluginImports::Patch(HMODULE module, const Replacement* table, size_t count) noexcept
{
    if (module == nullptr) return;
    const Lock lock;
    const auto use = std::find_if(g_uses.begin(), g_uses.end(), [module](const Use& u) { return u.module == module; });
    if (use != g_uses.end()) {
        ++use->count;
        return;
    }
    g_uses.push_back({module, 1});
    Rewrite(module, table, count, true);
}

void PluginImports::Unpatch(HMODULE module, const Replacement* table, size_t count) noexcept
{
    const Lock lock;
    const auto use = std::find_if(g_uses.begin(), g_uses.end(), [module](const Use& u) { return u.module == module; });
    if (use == g_uses.end() || --use->count > 0) return;
    g_uses.erase(use);
    Rewrite(module, table, count, false);
}

void PluginImports::Rewrite(HMODULE module, const Replacement* table, size_t count, bool install) noexcept
{
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + static_cast<uint32_t>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return;
    }
    const uint32_t size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.VirtualAddress >= size) return;
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         reinterpret_cast<uintptr_t>(descriptor + 1) <= base + size && descriptor->Name != 0; ++descriptor) {
        if (descriptor->FirstThunk == 0 || descriptor->FirstThunk >= size) continue;
        for (auto* entry = reinterpret_cast<uintptr_t*>(base + descriptor->FirstThunk);
             reinterpret_cast<uintptr_t>(entry + 1) <= base + size && *entry != 0; ++entry) {
            for (size_t i = 0; i < count; ++i) {
                const auto from = reinterpret_cast<uintptr_t>(install ? table[i].platform : table[i].ours);
                const auto to = reinterpret_cast<uintptr_t>(install ? table[i].ours : table[i].platform);
                if (from != 0 && to != 0 && *entry == from) {
                    WriteEntry(entry, to);
                    break;
                }
            }
        }
    }
}
