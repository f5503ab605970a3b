#include "isolation/hostprocess/IsolationChoice.h"

#include <windows.h>

#include "RegistryKey.h"

namespace {

// 1 or 0 when the value is a DWORD; -1 when it is missing or of another type.
int ReadChoice(HKEY key, const char* name) noexcept
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return -1;
    }
    return value != 0 ? 1 : 0;
}

}  // namespace

bool IsolationChoice::IsIsolated(const char* clsidText) noexcept
{
    RegistryKey key;
    if (clsidText == nullptr || !key.OpenForRead(HKEY_CURRENT_USER, kKeyPath)) {
        return false;
    }
    const int own = ReadChoice(key.Get(), clsidText);
    if (own >= 0) {
        return own == 1;
    }
    return ReadChoice(key.Get(), kDefaultValue) == 1;
}
