// An open registry key, closed when the holder goes. Shared by the adapter
// (which only reads), the sample instrument's registration and the tools.
#pragma once

#include <windows.h>

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens name under parent for reading; false when it cannot be opened.
    bool OpenForRead(HKEY parent, const char* name)
    {
        Close();
        return RegOpenKeyExA(parent, name, 0, KEY_READ, &key_) == ERROR_SUCCESS;
    }
    // Opens or creates name under parent.
    bool Create(HKEY parent, const char* name, REGSAM access = KEY_WRITE)
    {
        Close();
        return RegCreateKeyExA(parent, name, 0, nullptr, 0, access, nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    // A string value; a null name is the key's default value.
    bool SetString(const char* name, const char* value)
    {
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
