#include "isolation/hostprocess/IsolationChoice.h"

#include <windows.h>

#include "RegistryKey.h"
#include "isolation/hostprocess/LearnedIsolation.h"

namespace {

enum class Setting { kMissing, kOff, kOwnProcess, kGroup };

// A DWORD is 1 or 0; a REG_SZ of 1 to kGroupBytes - 1 bytes names a group.
// Anything else (another type, an empty or overlong name) counts as missing.
Setting ReadChoice(HKEY key, const char* name, char (&group)[IsolationChoice::kGroupBytes]) noexcept
{
    BYTE data[IsolationChoice::kGroupBytes + 1] = {};
    DWORD type = 0;
    DWORD size = sizeof data - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
        return Setting::kMissing;
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD value = 0;
        CopyMemory(&value, data, sizeof value);
        return value != 0 ? Setting::kOwnProcess : Setting::kOff;
    }
    if (type != REG_SZ || size > sizeof data - 1) {
        return Setting::kMissing;
    }
    // The stored string may or may not end in its terminator.
    size_t length = 0;
    while (length < size && data[length] != '\0') ++length;
    if (length == 0 || length >= IsolationChoice::kGroupBytes) {
        return Setting::kMissing;
    }
    CopyMemory(group, data, length);
    group[length] = '\0';
    return Setting::kGroup;
}

}  // namespace

bool IsolationChoice::IsIsolated(const char* clsidText, char (&group)[kGroupBytes]) noexcept
{
    group[0] = '\0';
    if (clsidText == nullptr) {
        return false;
    }
    RegistryKey key;
    const bool chosen = key.OpenForRead(HKEY_CURRENT_USER, kKeyPath);
    const Setting own = chosen ? ReadChoice(key.Get(), clsidText, group) : Setting::kMissing;
    if (own != Setting::kMissing) {
        return own != Setting::kOff;
    }
    // What was learned of the instrument (a process of its own: it harmed a
    // host, so it shares with nobody), then the user's default.
    if (LearnedIsolation::Enabled() && LearnedIsolation::Learned(clsidText)) {
        return true;
    }
    const Setting fallback = chosen ? ReadChoice(key.Get(), kDefaultValue, group) : Setting::kMissing;
    if (fallback != Setting::kGroup) group[0] = '\0';
    return fallback == Setting::kOwnProcess || fallback == Setting::kGroup;
}
