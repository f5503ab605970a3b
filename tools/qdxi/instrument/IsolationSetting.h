// Where the user wants an instrument to run, as qdxi reads and writes it:
// the current user's REG_DWORD values that the adapter reads (and never
// writes), one per CLSID text and a default named "*"; and what the adapter
// learned of an instrument that harmed a host (its REG_SZ values under
// Learned, which qdxi reads and clears).
#pragma once

#include <string>

class IsolationSetting {
public:
    // The adapter's program for isolated instruments, beside it.
    static constexpr char kIsolatedProgram[] = "Quillmere DXi Isolated.exe";

    enum class Value { kUnset, kOn, kOff };

    static Value Own(const std::string& clsid);
    static Value Default();
    // What the adapter learned of the instrument ("what happened; when"),
    // empty when nothing; and whether it acts on what it learned.
    static std::string Learned(const std::string& clsid);
    static bool Learning();
    // Forgets what was learned of the instrument.
    static bool ForgetLearned(const std::string& clsid, std::string& error);
    // What the adapter will do: the instrument's own value, else what it
    // learned, else the default's, else in the host's process.
    static bool Isolated(const std::string& clsid);
    // "in a process of its own (its own setting)", "in the host's process (the default)"...
    static std::string Describe(const std::string& clsid);

    // kUnset removes the value. False, with the reason in error, when the key cannot be written.
    static bool SetOwn(const std::string& clsid, Value value, std::string& error);
    static bool SetDefault(Value value, std::string& error);
};
