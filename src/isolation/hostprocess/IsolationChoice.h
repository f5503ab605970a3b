// Whether the user asked for an instrument to run in a process of its own,
// or in the process of a named group: read, never written, from the current
// user's key, per CLSID text with a default under "*". Off unless a value
// says otherwise.
#pragma once

#include <cstddef>

class IsolationChoice {
public:
    static constexpr char kKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
    static constexpr char kDefaultValue[] = "*";
    // Bytes of a group's name, its end included; a longer name counts as no setting.
    static constexpr size_t kGroupBytes = 64;

    // The instrument's own value when it has one, else what was learned of
    // it, else the default's: a REG_DWORD 1 (a process of its own) or a
    // REG_SZ naming a group isolates it; group is then the group's name, or
    // empty for a process of its own.
    static bool IsIsolated(const char* clsidText, char (&group)[kGroupBytes]) noexcept;
};
