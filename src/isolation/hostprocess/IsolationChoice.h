// Whether the user asked for an instrument to run in a process of its own:
// read, never written, from the current user's key, per CLSID text with a
// default under "*". Off unless a value says otherwise.
#pragma once

class IsolationChoice {
public:
    static constexpr char kKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
    static constexpr char kDefaultValue[] = "*";

    // The instrument's own value when it has one, else the default's.
    static bool IsIsolated(const char* clsidText) noexcept;
};
