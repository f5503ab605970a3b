/*
 * Turns a code address into a module name and an offset, which stays meaningful when the module
 * loads at another base. Of looks up the owning module and classifies it by path and name; Format
 * and Text write the result, falling back to the bare address when no module was found.
 */
#include "CodeLocation.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A text shorter than the prefix fails at its terminator, so nothing past its end is read.
bool StartsWithBlind(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (Lower(*text) != Lower(*prefix)) return false;
    }
    return true;
}

// The names the C runtimes' DLLs go by: msvcrt, the numbered msvcr*, the
// universal runtime and its forwarders, and the compilers' support DLLs.
bool IsRuntimeName(const char* file)
{
    for (const char* prefix : {"msvcr", "ucrtbase", "api-ms-win-crt-", "vcruntime", "crtdll"}) {
        if (StartsWithBlind(file, prefix)) return true;
    }
    return false;
}

}  // namespace

CodeLocation CodeLocation::Of(const void* address) noexcept
{
    CodeLocation location;
    location.address = reinterpret_cast<uintptr_t>(address);
    HMODULE owner = nullptr;
    char path[MAX_PATH] = {};
    // The flags make the lookup go by address and take no reference, so there is nothing to free
    // afterwards.
    if (address == nullptr ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &owner) ||
        GetModuleFileNameA(owner, path, MAX_PATH) == 0) {
        return location;
    }
    // A module handle is the module's base address.
    location.offset = location.address - reinterpret_cast<uintptr_t>(owner);
    char windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    // The prefix must end at a separator: C:\Windows matches C:\Windows\System32 but not
    // C:\WindowsOld.
    location.system = length > 0 && length < MAX_PATH - 1 && StartsWithBlind(path, windows) &&
                      (path[length] == '\\' || windows[length - 1] == '\\');
    const char* slash = std::strrchr(path, '\\');
    const char* file = slash != nullptr ? slash + 1 : path;
    std::snprintf(location.module, sizeof location.module, "%s", file);
    location.runtime = IsRuntimeName(file);
    return location;
}

void CodeLocation::Format(char* text, size_t capacity) const noexcept
{
    if (capacity == 0) return;
    if (module[0] == '\0') {
        std::snprintf(text, capacity, "0x%08lX", static_cast<unsigned long>(address));
    } else {
        std::snprintf(text, capacity, "%s+0x%lX", module, static_cast<unsigned long>(offset));
    }
}

std::string CodeLocation::Text() const
{
    // The 16 extra bytes cover "+0x", up to 8 hex digits and the terminator.
    char text[sizeof module + 16];
    Format(text, sizeof text);
    return text;
}
