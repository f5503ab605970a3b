#include "IsolationSetting.h"

#include <windows.h>

#include "RegistryKey.h"

namespace {

constexpr char kKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
constexpr char kDefaultName[] = "*";
constexpr char kAdapterKeyPath[] = "Software\\Quillmere\\DXi Adapter";
constexpr char kLearnedKeyPath[] = "Software\\Quillmere\\DXi Adapter\\Learned";

// As the adapter reads it: only a DWORD counts.
IsolationSetting::Value Read(const char* name)
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, kKeyPath)) return IsolationSetting::Value::kUnset;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return IsolationSetting::Value::kUnset;
    }
    return value != 0 ? IsolationSetting::Value::kOn : IsolationSetting::Value::kOff;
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

IsolationSetting::Value IsolationSetting::Own(const std::string& clsid)
{
    return Read(clsid.c_str());
}

IsolationSetting::Value IsolationSetting::Default()
{
    return Read(kDefaultName);
}

std::string IsolationSetting::Learned(const std::string& clsid)
{
    RegistryKey key;
    if (!key.OpenForRead(HKEY_CURRENT_USER, kLearnedKeyPath)) return "";
    char text[1024] = {};
    DWORD type = 0;
    DWORD size = sizeof text - 1;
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
    if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) return true;
    error = "cannot remove what was learned of " + clsid;
    return false;
}

bool IsolationSetting::Isolated(const std::string& clsid)
{
    const Value own = Own(clsid);
    if (own != Value::kUnset) return own == Value::kOn;
    if (Learning() && !Learned(clsid).empty()) return true;
    return Default() == Value::kOn;
}

std::string IsolationSetting::Describe(const std::string& clsid)
{
    const Value own = Own(clsid);
    const std::string learned = Learning() ? Learned(clsid) : "";
    const std::string why = own != Value::kUnset        ? "its own setting"
                            : !learned.empty()          ? "learned-isolated: " + learned
                            : Default() != Value::kUnset ? "the default for all"
                                                         : "as always";
    return std::string(Isolated(clsid) ? "in a process of its own" : "in the host's process") + " (" + why + ")";
}

bool IsolationSetting::SetOwn(const std::string& clsid, Value value, std::string& error)
{
    return Write(clsid.c_str(), value, error);
}

bool IsolationSetting::SetDefault(Value value, std::string& error)
{
    return Write(kDefaultName, value, error);
}
