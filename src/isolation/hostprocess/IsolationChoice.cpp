#include "isolation/hostprocess/IsolationChoice.h"

#include <windows.h>

#include "RegistryKey.h"
#include "isolation/hostprocess/LearnedIsolation.h"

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
    if (clsidText == nullptr) {
        return false;
    }
    RegistryKey key;
    const bool chosen = key.OpenForRead(HKEY_CURRENT_USER, kKeyPath);
    const int own = chosen ? ReadChoice(key.Get(), clsidText) : -1;
    if (own >= 0) {
        return own == 1;
    }
    // What was learned of the instrument, then the user's default.
    if (LearnedIsolation::Enabled() && LearnedIsolation::Learned(clsidText)) {
        return true;
    }
    return chosen && ReadChoice(key.Get(), kDefaultValue) == 1;
}
