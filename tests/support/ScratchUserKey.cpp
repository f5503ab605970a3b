/*
 * Points HKEY_CURRENT_USER of this process at a scratch key and writes the adapter's settings
 * through it, so the setters use the same paths as the adapter.
 */
#include "ScratchUserKey.h"

#include <gtest/gtest.h>

#include "RegistryKey.h"

namespace {

constexpr char kAdapterKey[] = "Software\\Quillmere\\DXi Adapter";
constexpr char kChoiceKey[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
constexpr char kLearnedKey[] = "Software\\Quillmere\\DXi Adapter\\Learned";

// A failed ASSERT ends only this helper; the test is marked failed but runs on.
void SetNumber(const char* keyPath, const std::string& name, DWORD value)
{
    RegistryKey key;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, keyPath));
    ASSERT_EQ(RegSetValueExA(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
}

void SetText(const char* keyPath, const std::string& name, const std::string& text)
{
    RegistryKey key;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, keyPath));
    ASSERT_TRUE(key.SetString(name.c_str(), text.c_str()));
}

}  // namespace

ScratchUserKey::ScratchUserKey() : path_("Software\\QuillmereTests\\User" + std::to_string(GetCurrentProcessId()))
{
    // The key is made under the real HKEY_CURRENT_USER, before the override. The process id in its
    // path keeps test processes running side by side apart.
    RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, root_);
}

ScratchUserKey::~ScratchUserKey()
{
    // The override is lifted first, as path_ is relative to the real key and the delete would
    // otherwise search inside the scratch key.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
}

void ScratchUserKey::Choose(const std::string& name, DWORD value) { SetNumber(kChoiceKey, name, value); }

void ScratchUserKey::ChooseText(const std::string& name, const std::string& text) { SetText(kChoiceKey, name, text); }

void ScratchUserKey::Set(const char* name, DWORD value) { SetNumber(kAdapterKey, name, value); }

void ScratchUserKey::SetLearned(const std::string& clsid, const std::string& text) { SetText(kLearnedKey, clsid, text); }

void ScratchUserKey::Clear()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Quillmere");
    // Written after the delete, which would take it along.
    Set("Spare", 0);
}
