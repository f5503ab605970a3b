/*
 * Makes a key of its own under HKEY_CURRENT_USER and overrides this process's HKLM with it until
 * Restore or destruction. The methods that add or remove entries go through root_, not HKLM, so
 * they work on the scratch key whether or not it is redirected.
 */
#include "ScratchRegistry.h"

#include <gtest/gtest.h>

namespace {
int g_serial = 0;
}

ScratchRegistry::ScratchRegistry()
{
    // Process id and serial keep keys apart between parallel runs and within one: the second
    // object in process 400 gets "400-2".
    path_ = "Software\\QuillmereTests\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_serial);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr),
              ERROR_SUCCESS);
    Redirect();
}

ScratchRegistry::~ScratchRegistry()
{
    // The override ends before its key is closed, and the tree is deleted after that.
    Restore();
    if (root_ != nullptr) {
        RegCloseKey(root_);
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
}

// Opens the key, making the path when absent. The caller closes it.
HKEY ScratchRegistry::SynthsKey()
{
    HKEY key = nullptr;
    RegCreateKeyExA(root_, "SOFTWARE\\Classes\\MfxSoftSynths", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

void ScratchRegistry::AddInstrument(const std::string& keyName, const std::string& description)
{
    // The size counts the terminating null: "Synth" is stored as 6 bytes.
    AddRawDescription(keyName, description.c_str(), static_cast<DWORD>(description.size() + 1));
}

void ScratchRegistry::AddKeyWithoutDescription(const std::string& keyName)
{
    HKEY synths = SynthsKey();
    HKEY entry = nullptr;
    EXPECT_EQ(RegCreateKeyExA(synths, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr), ERROR_SUCCESS);
    if (entry) RegCloseKey(entry);
    RegCloseKey(synths);
}

void ScratchRegistry::AddRawDescription(const std::string& keyName, const void* bytes, DWORD size)
{
    HKEY synths = SynthsKey();
    HKEY entry = nullptr;
    EXPECT_EQ(RegCreateKeyExA(synths, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr), ERROR_SUCCESS);
    if (entry) {
        // Stores the bytes and size as given, so a test can write text without a terminator.
        EXPECT_EQ(RegSetValueExA(entry, "Description", 0, REG_SZ, static_cast<const BYTE*>(bytes), size), ERROR_SUCCESS);
        RegCloseKey(entry);
    }
    RegCloseKey(synths);
}

void ScratchRegistry::RemoveAll()
{
    // root_ itself stays open, so instruments can be added again afterwards.
    RegDeleteTreeA(root_, "SOFTWARE");
}

void ScratchRegistry::Redirect()
{
    if (!redirected_) {
        EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_), ERROR_SUCCESS);
        redirected_ = true;
    }
}

void ScratchRegistry::Restore()
{
    if (redirected_) {
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        redirected_ = false;
    }
}
