/*
 * Swaps this process's HKEY_CURRENT_USER for a scratch key while the object lives, then writes one
 * value per CLSID below it: a DWORD from Isolate, a string from Group. Both use the same value
 * name, so the later call replaces the earlier one.
 */
#include "ScratchChoice.h"

namespace {
constexpr char kChoiceKey[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
}  // namespace

ScratchChoice::ScratchChoice() : path_("Software\\QuillmereBench\\Isolation" + std::to_string(GetCurrentProcessId()))
{
    RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, root_);
}

ScratchChoice::~ScratchChoice()
{
    // The mapping goes first: path_ lies under the real HKEY_CURRENT_USER, and the delete below
    // would otherwise look for it inside the scratch key.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
}

void ScratchChoice::Isolate(const std::string& clsid, bool isolated)
{
    HKEY key = nullptr;
    const DWORD value = isolated ? 1 : 0;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kChoiceKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(key, clsid.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
}

void ScratchChoice::Group(const std::string& clsid, const std::string& group)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kChoiceKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        // The size includes the terminating null, as REG_SZ expects.
        RegSetValueExA(key, clsid.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(group.c_str()),
                       static_cast<DWORD>(group.size() + 1));
        RegCloseKey(key);
    }
}
