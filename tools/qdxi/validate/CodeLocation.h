// Where a code address lies: the module holding it, by file name, and the
// offset into it, and whether that module is the platform's or a C runtime.
// Read without allocating, so a crash handler can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CodeLocation {
    char module[64] = {};  // file name; empty when no module holds the address
    uintptr_t address = 0;
    uintptr_t offset = 0;
    bool system = false;   // loaded from the Windows folder
    bool runtime = false;  // a C runtime's DLL, wherever it lies

    static CodeLocation Of(const void* address) noexcept;

    // A thread that starts here was started by the plug-in: its own code, or
    // a C runtime it called; the platform's own threads start elsewhere.
    bool PluginStarted() const noexcept { return !system || runtime; }
    // "x.dll+0x1234", or the bare address when no module holds it.
    void Format(char* text, size_t capacity) const noexcept;
    std::string Text() const;
};
