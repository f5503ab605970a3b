// A scratch registry key that stands in for HKEY_LOCAL_MACHINE in this process
// while it lives, so tests never read or write the machine's real HKLM.
#pragma once

#include <windows.h>

#include <string>

class ScratchRegistry {
public:
    ScratchRegistry();
    ~ScratchRegistry();
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    // Writes MfxSoftSynths\<keyName> with its "Description" value.
    void AddInstrument(const std::string& keyName, const std::string& description);
    // A subkey with no "Description" value, or a value given as raw bytes.
    void AddKeyWithoutDescription(const std::string& keyName);
    void AddRawDescription(const std::string& keyName, const void* bytes, DWORD size);
    void RemoveAll();

    // While redirected, HKLM of this process is the scratch key.
    void Redirect();
    void Restore();

private:
    HKEY SynthsKey();

    std::string path_;
    HKEY root_ = nullptr;
    bool redirected_ = false;
};
