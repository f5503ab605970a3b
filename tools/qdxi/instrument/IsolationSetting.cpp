/*
 * Reads and writes, under HKEY_CURRENT_USER, whether an instrument runs in the host's process, in
 * one of its own or in a named group's. A value named by the CLSID holds the instrument's own
 * setting, the value * holds the default, and what was learned sits in a key of its own. Isolated
 * joins them in a fixed order: the own setting, then what was learned unless learning is off, then
 * the default. Describe goes through the same order to name the reason, so the two have to change
 * together.
 */
#include "IsolationSetting.h"

#include <windows.h>

#include "RegistryKey.h"

namespace {

constexpr char kKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
constexpr char kDefaultName[] = "*";
constexpr char kAdapterKeyPath[] = "Software\\Quillmere\\DXi Adapter";
constexpr char kLearnedKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Learned";

// As the adapter reads it: a DWORD, or a REG_SZ of a name the adapter takes
// (1 to kGroupBytes - 1 bytes); anything else counts as no value.
IsolationSetting::Value Read(const char* name, std::string* group)
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, kKeyPath)) return IsolationSetting::Value::kUnset;
    BYTE data[IsolationSetting::kGroupBytes + 1] = {};
    DWORD type = 0;
    // One byte is held back from the query and stays zero. That leaves kGroupBytes, room for the
    // longest name and its terminator; a longer value makes the query fail and counts as unset.
    DWORD size = sizeof data - 1;
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
        return IsolationSetting::Value::kUnset;
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD value = 0;
        CopyMemory(&value, data, sizeof value);
        return value != 0 ? IsolationSetting::Value::kOn : IsolationSetting::Value::kOff;
    }
    if (type != REG_SZ) return IsolationSetting::Value::kUnset;
    size_t length = 0;
    while (length < size && data[length] != '\0') ++length;
    // A string stored without a terminator can fill all kGroupBytes, one more than a name may
    // have, so the length is tested here as well.
    if (length == 0 || length >= IsolationSetting::kGroupBytes) return IsolationSetting::Value::kUnset;
    // The name is written only for kGroup; with any other result the caller's string is untouched.
    if (group != nullptr) group->assign(reinterpret_cast<const char*>(data), length);
    return IsolationSetting::Value::kGroup;
}

bool Write(const char* name, IsolationSetting::Value value, std::string& error)
{
    RegistryKey key;
    if (!key.Create(HKEY_CURRENT_USER, kKeyPath, KEY_SET_VALUE)) {
        error = std::string("cannot open HKEY_CURRENT_USER\\") + kKeyPath;
        return false;
    }
    if (value == IsolationSetting::Value::kUnset) {
        const LONG removed = RegDeleteValueA(key.Get(), name);
        // Unset is stored as no value at all, so a value that is already missing is a success.
        if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) return true;
        error = std::string("cannot remove the value ") + name;
        return false;
    }
    const DWORD word = value == IsolationSetting::Value::kOn ? 1 : 0;
    if (RegSetValueExA(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&word), sizeof word) != ERROR_SUCCESS) {
        error = std::string("cannot write the value ") + name;
        return false;
    }
    return true;
}

}  // namespace

IsolationSetting::Value IsolationSetting::Own(const std::string& clsid, std::string* group)
{
    return Read(clsid.c_str(), group);
}

IsolationSetting::Value IsolationSetting::Default(std::string* group)
{
    return Read(kDefaultName, group);
}

// Returns what is wrong with the name as a sentence, or an empty string when the name can be used.
std::string IsolationSetting::GroupNameFault(const std::string& group)
{
    if (group.empty()) return "a group's name is not empty";
    if (group.size() >= kGroupBytes) {
        return "a group's name is at most " + std::to_string(kGroupBytes - 1) + " bytes long";
    }
    for (const char c : group) {
        // Where char is signed, a byte of 0x80 or more is negative; without the cast a name with
        // letters outside ASCII would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return "a group's name has no control characters";
    }
    return "";
}

std::string IsolationSetting::Learned(const std::string& clsid)
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, kLearnedKeyPath)) return "";
    char text[1024] = {};
    DWORD type = 0;
    DWORD size = sizeof text - 1;
    // No value, another type or a text too long for the buffer all read as nothing learned.
    if (RegQueryValueExA(key.Get(), clsid.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return "";
    }
    text[size < sizeof text ? size : sizeof text - 1] = '\0';
    return text;
}

// As the adapter reads it: off where the user's Learn value is a DWORD 0.
// (A process that only teaches nothing, as the validator's, still acts on
// what was learned.)
bool IsolationSetting::Learning()
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, kAdapterKeyPath)) return true;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // Learning stays on unless the value is there, is a DWORD and is 0; a REG_SZ of "0" does not
    // turn it off.
    return RegQueryValueExA(key.Get(), "Learn", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
           type != REG_DWORD || size != sizeof value || value != 0;
}

bool IsolationSetting::ForgetLearned(const std::string& clsid, std::string& error)
{
    RegistryKey key;
    if (!key.Create(HKEY_CURRENT_USER, kLearnedKeyPath, KEY_SET_VALUE)) {
        error = std::string("cannot open HKEY_CURRENT_USER\\") + kLearnedKeyPath;
        return false;
    }
    const LONG removed = RegDeleteValueA(key.Get(), clsid.c_str());
    // Forgetting what was never learned succeeds. The own setting and the default stay, and they
    // alone decide from then on.
    if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) return true;
    error = "cannot remove what was learned of " + clsid;
    return false;
}

bool IsolationSetting::Isolated(const std::string& clsid, std::string* group)
{
    std::string named;
    // Cleared first, so a name left from an earlier call cannot pass for this instrument's group.
    if (group != nullptr) group->clear();
    const Value own = Own(clsid, &named);
    if (own == Value::kGroup && group != nullptr) *group = named;
    // An own setting ends the search, off included: with its own value at 0 and the default at 1,
    // the instrument stays in the host's process.
    if (own != Value::kUnset) return own != Value::kOff;
    // A learned instrument runs in a process of its own, whatever the default's group.
    if (Learning() && !Learned(clsid).empty()) return true;
    const Value fallback = Default(&named);
    if (fallback == Value::kGroup && group != nullptr) *group = named;
    // Off and unset come to the same here: with nothing set anywhere, the instrument is not
    // isolated.
    return fallback == Value::kOn || fallback == Value::kGroup;
}

std::string IsolationSetting::Describe(const std::string& clsid)
{
    const Value own = Own(clsid);
    const std::string learned = Learning() ? Learned(clsid) : "";
    // The tests follow the order in Isolated. With no own setting, nothing learned and a default
    // group named old, why is "the default for all" and the text reads: in the process of the
    // group "old" (the default for all).
    const std::string why = own != Value::kUnset        ? "its own setting"
                            : !learned.empty()          ? "learned-isolated: " + learned
                            : Default() != Value::kUnset ? "the default for all"
                                                         : "as always";
    std::string group;
    const bool isolated = Isolated(clsid, &group);
    const std::string where = !isolated         ? "in the host's process"
                              : !group.empty() ? "in the process of the group \"" + group + "\""
                                               : "in a process of its own";
    return where + " (" + why + ")";
}

bool IsolationSetting::SetOwnGroup(const std::string& clsid, const std::string& group, std::string& error)
{
    // Checked before the key is opened, so a name that Read would take for unset is not stored. On
    // a good name this also empties error.
    error = GroupNameFault(group);
    if (!error.empty()) return false;
    RegistryKey key;
    if (!key.Create(HKEY_CURRENT_USER, kKeyPath, KEY_SET_VALUE)) {
        error = std::string("cannot open HKEY_CURRENT_USER\\") + kKeyPath;
        return false;
    }
    // The + 1 stores the terminator with the name, as a REG_SZ should have; at the longest name
    // that makes kGroupBytes, which is what Read asks for.
    if (RegSetValueExA(key.Get(), clsid.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(group.c_str()),
                       static_cast<DWORD>(group.size() + 1)) != ERROR_SUCCESS) {
        error = "cannot write the value " + clsid;
        return false;
    }
    return true;
}

bool IsolationSetting::SetOwn(const std::string& clsid, Value value, std::string& error)
{
    // With kUnset the own value is removed, and the instrument falls back on what was learned and
    // then on the default.
    return Write(clsid.c_str(), value, error);
}

bool IsolationSetting::SetDefault(Value value, std::string& error)
{
    // This reaches only instruments without a setting of their own, and not those isolated by what
    // was learned.
    return Write(kDefaultName, value, error);
}
