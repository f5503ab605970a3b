// What the adapter learns of an instrument that harmed a host's process:
// its module faulted there, or was alive when that process ended without
// ending it. From its next module on such an instrument runs isolated,
// unless the user's own value for it says otherwise. Kept under the current
// user's key, one REG_SZ value per CLSID text ("what happened; when"), and
// written only when a module is made or ended, never on the audio path.
// A REG_DWORD Learn of 0 under the adapter's key turns it off; the
// environment variable QDXI_LEARN=0 has a process (and what it starts)
// teach nothing, while what was learned still holds there (the validator,
// test rigs).
#pragma once

#include <cstddef>
#include <cstdint>

class LearnedIsolation {
public:
    static constexpr char kKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Learned";
    // The modules alive in host processes, one value each, gone at their end.
    static constexpr char kAliveKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Learned\\Alive";
    static constexpr char kAdapterKeyPath[] = "Software\\Quillmere\\DXi Adapter";
    static constexpr char kLearnValue[] = "Learn";
    static constexpr char kLearnVariable[] = "QDXI_LEARN";

    // Whether what was learned holds, and whether this process teaches.
    static bool Enabled() noexcept;
    static bool Teaching() noexcept;
    // True when the instrument was learned to run isolated, with why into text.
    static bool Learned(const char* clsidText, char* why = nullptr, size_t capacity = 0) noexcept;

    // A module of the instrument is made in this process: what modules of
    // other processes left alive is learned first, then this one is noted.
    // The token names it at its end.
    static uint32_t ModuleMade(const char* clsidText) noexcept;
    // Its end; fault, when not null, is what it faulted with in this process.
    static void ModuleEnded(uint32_t token, const char* clsidText, const char* fault) noexcept;

private:
    static void Learn(const char* clsidText, const char* what) noexcept;
    // Alive values whose process is gone become what was learned.
    static void LearnFromTheEnded() noexcept;
};
