// A registry key this program created, closed when the holder goes.
#pragma once

#include <windows.h>

// Owns one key handle at a time: Create closes the previous one before it opens or makes the next,
// and the destructor closes the last. Copying is barred because two holders would close the same
// handle. SetString needs a Create that succeeded.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool Create(HKEY parent, const char* name)
    {
        Close();
        return RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    bool SetString(const char* name, const char* value)
    {
        // The size includes the terminator, as REG_SZ expects: "abc" is stored as 4 bytes.
        return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              static_cast<DWORD>(lstrlenA(value) + 1)) == ERROR_SUCCESS;
    }
    HKEY Get() const { return key_; }

private:
    void Close()
    {
        if (key_ != nullptr) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
    }

    HKEY key_ = nullptr;
};
