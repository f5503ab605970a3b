#include "CodeLocation.h"

#include <cstdio>

#include "containment/guard/CodeAddress.h"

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

// The adapter's own answer, which reads the memory's description and never
// waits for the loader lock: a crash handler may run while another thread
// of the plug-in holds it.
CodeLocation CodeLocation::Of(const void* address) noexcept
{
    CodeLocation location;
    location.address = reinterpret_cast<uintptr_t>(address);
    if (address == nullptr ||
        !CodeAddress::Name(location.address, location.module, sizeof location.module, location.offset)) {
        location.module[0] = '\0';
        return location;
    }
    location.system = CodeAddress::IsPlatform(location.address);
    location.runtime = IsRuntimeName(location.module);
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
