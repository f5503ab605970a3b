#include "containment/windows/PluginImports.h"

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "containment/AdapterImage.h"

namespace {

// The folder of a module's file, lower-cased for comparing; empty when its
// name cannot be read.
std::wstring FolderOf(HMODULE module)
{
    wchar_t file[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(module, file, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    std::wstring folder(file, length);
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    folder.resize(slash);
    for (wchar_t& c : folder) c = static_cast<wchar_t>(std::towlower(c));
    return folder;
}

// A DLL whose import table holds our stand-ins stays mapped for the rest of
// the process, as the plug-in's own does: its entries are put back later,
// and a call through them must never reach an unloaded adapter's stand-in
// the other way round either.
bool Pin(HMODULE module)
{
    HMODULE pinned = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(module), &pinned) != FALSE;
}

// A module of the plug-in's folder that is neither the adapter nor the
// host's executable: a DLL of the plug-in's own.
struct Sibling {
    HMODULE module;
    std::wstring folder;
};

std::vector<Sibling> LoadedSiblingsOf(HMODULE plugin, const std::wstring& folder)
{
    std::vector<Sibling> found;
    // Code in the host's executable has the host's folder: its DLLs are the host's.
    const HMODULE host = GetModuleHandleW(nullptr);
    if (folder.empty() || plugin == host) return found;
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), bytes, &needed)) return found;
        if (needed <= bytes) break;
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (const HMODULE module : modules) {
        if (module == plugin || module == host || module == LibraryInstance()) continue;
        if (FolderOf(module) == folder && Pin(module)) found.push_back({module, folder});
    }
    return found;
}

// One plug-in module patched with one table, and the DLLs of its folder
// patched with it.
struct Use {
    HMODULE module;
    const PluginImports::Replacement* table;
    size_t count;
    int uses;
    std::wstring folder;
    std::vector<HMODULE> patched;
};

// Patched modules and their users. Plain globals: a function-local static
// would cost the runtime's guard lock, a handle the library never gives back.
// g_lock guards g_uses and every rewrite; a leaf lock: nothing that waits
// for the loader lock (a module's name, the list of modules) runs under it.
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
    try {
        const std::wstring folder = module == GetModuleHandleW(nullptr) ? std::wstring() : FolderOf(module);
        const std::vector<Sibling> siblings = LoadedSiblingsOf(module, folder);
        const Lock lock;
        const auto use = std::find_if(g_uses.begin(), g_uses.end(),
                                      [&](const Use& u) { return u.module == module && u.table == table; });
        if (use != g_uses.end()) {
            ++use->uses;
            return;
        }
        Use made{module, table, count, 1, folder, {module}};
        for (const Sibling& sibling : siblings) made.patched.push_back(sibling.module);
        g_uses.push_back(std::move(made));
        for (const HMODULE patched : g_uses.back().patched) Rewrite(patched, table, count, true);
    } catch (...) {
        // Out of memory: the module goes without its stand-ins.
    }
}

void PluginImports::Unpatch(HMODULE module, const Replacement* table, size_t count) noexcept
{
    const Lock lock;
    const auto use = std::find_if(g_uses.begin(), g_uses.end(),
                                  [&](const Use& u) { return u.module == module && u.table == table; });
    if (use == g_uses.end() || --use->uses > 0) return;
    for (const HMODULE patched : use->patched) Rewrite(patched, table, count, false);
    g_uses.erase(use);
}

void PluginImports::NoteLoaded(HMODULE module) noexcept
{
    if (module == nullptr || module == LibraryInstance() || module == GetModuleHandleW(nullptr)) return;
    try {
        const std::wstring folder = FolderOf(module);
        if (folder.empty()) return;
        {
            const Lock lock;
            if (std::none_of(g_uses.begin(), g_uses.end(), [&](const Use& u) { return u.folder == folder; })) return;
        }
        if (!Pin(module)) return;
        const Lock lock;
        for (Use& use : g_uses) {
            if (use.folder != folder ||
                std::find(use.patched.begin(), use.patched.end(), module) != use.patched.end()) {
                continue;
            }
            use.patched.push_back(module);
            Rewrite(module, use.table, use.count, true);
        }
    } catch (...) {
        // Out of memory: the DLL goes without the stand-ins.
    }
}

size_t PluginImports::PatchedAlongWith(HMODULE dll, HMODULE* plugins, size_t capacity) noexcept
{
    if (dll == nullptr || plugins == nullptr) return 0;
    size_t found = 0;
    const Lock lock;
    for (const Use& use : g_uses) {
        if (use.module == dll || std::find(use.patched.begin(), use.patched.end(), dll) == use.patched.end()) continue;
        if (std::find(plugins, plugins + found, use.module) != plugins + found) continue;
        if (found == capacity) break;
        plugins[found++] = use.module;
    }
    return found;
}

size_t PluginImports::Rewrite(HMODULE module, const Replacement* table, size_t count, bool install) noexcept
{
    size_t rewritten = 0;
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + static_cast<uint32_t>(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return 0;
    }
    const uint32_t size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.VirtualAddress >= size) return 0;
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
                    ++rewritten;
                    break;
                }
            }
        }
    }
    return rewritten;
}
