// Where the user wants an instrument to run, as qdxi reads and writes it:
// the current user's values that the adapter reads (and never writes), one
// per CLSID text and a default named "*", each a REG_DWORD (1: a process of
// its own, 0: the host's) or a REG_SZ naming a group whose instruments share
// one process; and what the adapter
// learned of an instrument that harmed a host (its REG_SZ values under
// Learned, which qdxi reads and clears).
#pragma once

#include <cstddef>
#include <string>

class IsolationSetting {
public:
    // The adapter's program for isolated instruments, beside it.
    static constexpr char kIsolatedProgram[] = "Quillmere DXi Isolated.exe";

    enum class Value { kUnset, kOn, kOff, kGroup };
    // Bytes of a group's name the adapter takes, its end included.
    static constexpr size_t kGroupBytes = 64;

    // kGroup with the group's name in group, when given.
    static Value Own(const std::string& clsid, std::string* group = nullptr);
    static Value Default(std::string* group = nullptr);
    // Why a group's name is not one the adapter takes; empty when it is.
    static std::string GroupNameFault(const std::string& group);
    // What the adapter learned of the instrument ("what happened; when"),
    // empty when nothing; and whether it acts on what it learned.
    static std::string Learned(const std::string& clsid);
    static bool Learning();
    // Forgets what was learned of the instrument.
    static bool ForgetLearned(const std::string& clsid, std::string& error);
    // What the adapter will do: the instrument's own value, else what it
    // learned, else the default's, else in the host's process; group is
    // the group's name where it runs in a group's process, else empty.
    static bool Isolated(const std::string& clsid, std::string* group = nullptr);
    // "in a process of its own (its own setting)", "in the host's process (the default)",
    // "in the process of the group \"strings\" (its own setting)"...
    static std::string Describe(const std::string& clsid);

    // kUnset removes the value. False, with the reason in error, when the key cannot be written.
    static bool SetOwn(const std::string& clsid, Value value, std::string& error);
    static bool SetDefault(Value value, std::string& error);
    // The instrument's own value names the group.
    static bool SetOwnGroup(const std::string& clsid, const std::string& group, std::string& error);
};
