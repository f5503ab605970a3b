/*
 * Runs the DLL's own registration against scratch keys and checks what it writes and removes. Each
 * ScratchRoot redirects one predefined registry key of this process to a key under
 * HKEY_CURRENT_USER, so the entries land there instead of in the real tree. The test reads them
 * back through the scratch handles, unregisters, and looks again.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "SampleLibrary.h"

namespace {

// Stands in for one predefined key of this process while it lives.
class ScratchRoot {
public:
    // The process id keeps parallel runs apart and name keeps the roots of one run apart: process
    // 1234 with "machine" uses sample-1234-machine.
    ScratchRoot(HKEY predefined, const char* name) : predefined_(predefined)
    {
        path_ = std::string("Software\\QuillmereTests\\sample-") + std::to_string(GetCurrentProcessId()) + "-" + name;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegOverridePredefKey(predefined_, key_), ERROR_SUCCESS);
    }
    ~ScratchRoot()
    {
        // The override is lifted first, so the predefined key no longer leads to key_ when that is
        // closed and its tree deleted.
        RegOverridePredefKey(predefined_, nullptr);
        RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    }
    HKEY Key() const { return key_; }

private:
    HKEY predefined_;
    HKEY key_ = nullptr;
    std::string path_;
};

bool HasKey(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::string StringValue(HKEY root, const std::string& path, const char* name)
{
    char value[MAX_PATH * 2] = {};
    // One byte is held back, so the zeroed buffer stays terminated. A missing key or value,
    // another type and a text too long all return the same marker text.
    DWORD size = sizeof value - 1;
    if (RegGetValueA(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return "<none>";
    return value;
}

TEST(SampleRegistration, WritesAndRemovesTheClassesAndTheSoftSynthEntries)
{
    // Declared before the roots, so the redirection is lifted before the DLL unloads.
    SampleLibrary library;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(library.Handle(), path, MAX_PATH);

    ScratchRoot classes(HKEY_CLASSES_ROOT, "classes");
    ScratchRoot machine(HKEY_LOCAL_MACHINE, "machine");
    // Something of another instrument that unregistering must leave alone.
    HKEY other = nullptr;
    RegCreateKeyExA(machine.Key(), "SOFTWARE\\Classes\\MfxSoftSynths\\{00000001-0000-0000-0000-000000000000}", 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr);
    RegCloseKey(other);

    ASSERT_EQ(library.Register(), S_OK);
    struct Entry {
        const char* clsid;
        const char* description;  // null: not a soft synth
    };
    const Entry entries[] = {
        {"{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}", "Quillmere Sample Synth"},
        {"{EBA9A33B-D566-4E54-98EA-D4F54D37500D}", "Quillmere Sample Synth (direct)"},
        {"{C91E7E32-F664-42A9-99FA-E23B08A3E3A4}", nullptr},
    };
    for (const auto& e : entries) {
        const std::string server = std::string("CLSID\\") + e.clsid + "\\InprocServer32";
        EXPECT_EQ(StringValue(classes.Key(), server, nullptr), path) << e.clsid;
        EXPECT_EQ(StringValue(classes.Key(), server, "ThreadingModel"), "Both") << e.clsid;
        const std::string synth = std::string("SOFTWARE\\Classes\\MfxSoftSynths\\") + e.clsid;
        // The entry with a null description must have no such value, which StringValue reports by
        // its marker text.
        EXPECT_EQ(StringValue(machine.Key(), synth, "Description"), e.description ? e.description : "<none>") << e.clsid;
    }

    ASSERT_EQ(library.Unregister(), S_OK);
    for (const auto& e : entries) {
        // The whole class key must go, not just InprocServer32 below it.
        EXPECT_FALSE(HasKey(classes.Key(), std::string("CLSID\\") + e.clsid)) << e.clsid;
        EXPECT_FALSE(HasKey(machine.Key(), std::string("SOFTWARE\\Classes\\MfxSoftSynths\\") + e.clsid)) << e.clsid;
    }
    EXPECT_TRUE(HasKey(machine.Key(), "SOFTWARE\\Classes\\MfxSoftSynths\\{00000001-0000-0000-0000-000000000000}"));
    // Again, with nothing left to remove.
    EXPECT_EQ(library.Unregister(), S_OK);
}

}  // namespace
