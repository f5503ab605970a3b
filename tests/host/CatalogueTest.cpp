/*
 * Checks the handler's catalogue of instruments: which registry entries a scan takes, how it sorts
 * them, and what the lookups by index and by CLSID text answer. Tests put keys in the registry
 * through the fixture, whose Scan calls the handler's scan slot and then reads the list back as
 * pairs of description and CLSID text. The lookup slots answer from what the last scan left, so a
 * scan has to come before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HandlerSlots.h"
#include "ScratchRegistry.h"
#include "TestHost.h"

namespace {

using namespace handler_slot;

// Key names whose registry order is their creation order.
std::string ClsidFor(int n)
{
    // The CLSID text takes 38 characters, plus the terminator. Zero-padded hexadecimal keeps text
    // order equal to number order: 9, 10 and 16 give 00000009, 0000000A and 00000010.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-0000-0000-0000-000000000000}", n);
    return text;
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        handler_ = host_.CreateAdapterHandler();
        ASSERT_NE(handler_, nullptr);
    }
    // gtest calls this before it destroys the fixture's members, so the handler ends while host_
    // and registry_ still exist.
    void TearDown() override { TestHost::CallSlot(handler_, kEnd, {kDeleteFlags}); }

    // Instruments as the scan meets them: in this order.
    void Install(const std::vector<std::string>& descriptions)
    {
        // Numbers start at 1, so the second description gets {00000002-...}, which the lookup test
        // spells out.
        for (size_t i = 0; i < descriptions.size(); ++i) {
            registry_.AddInstrument(ClsidFor(static_cast<int>(i + 1)), descriptions[i]);
        }
    }
    std::vector<std::pair<std::string, std::string>> Scan()
    {
        TestHost::CallSlot(handler_, kScan);
        return ListThroughHandler(handler_);
    }
    std::vector<std::string> ScannedDescriptions()
    {
        std::vector<std::string> result;
        for (auto& entry : Scan()) result.push_back(entry.first);
        return result;
    }

    ScratchRegistry registry_;
    TestHost host_;
    void* handler_ = nullptr;
};

struct SortCase {
    const char* name;
    std::vector<std::string> met;
    std::vector<std::string> listed;
};

TEST_F(Catalogue, SortsByFoldedDescriptionWithTheExchangeSort)
{
    // A description that is a prefix of another compares equal to it, so "Alpha" and "ALPHA 2"
    // come out in either order, depending on how they were met. Codes compare as unsigned: 0x80
    // follows "~" (0x7E). Literals such as "\xC7" "a" are split because the hex escape would
    // otherwise take in the "a" as another digit.
    const SortCase cases[] = {
        {"case folded", {"beta", "Alpha", "ALPHA 2"}, {"Alpha", "ALPHA 2", "beta"}},
        {"common prefix keeps exchange order", {"ALPHA 2", "beta", "Alpha"}, {"ALPHA 2", "Alpha", "beta"}},
        {"accent folds to its letter", {"Eve", "\xC9mile", "apple"}, {"apple", "\xC9mile", "Eve"}},
        {"accent equal to plain letter, plain first", {"Emile", "\xC9mile"}, {"Emile", "\xC9mile"}},
        {"accent equal to plain letter, accent first", {"\xE9mile", "Emile"}, {"\xE9mile", "Emile"}},
        {"0xD8 and 0xFF are not folded", {"\xD8ster", "\xFFx", "Zebra", "Yz"}, {"Yz", "Zebra", "\xD8ster", "\xFFx"}},
        {"high codes after ASCII", {"\x80 euro", "~tilde"}, {"~tilde", "\x80 euro"}},
        {"other folds", {"\xD1o", "\xC7" "a", "\xCCo", "\xD0" "a", "\xDD" "a", "\xF9u", "Nz", "Cz"},
         {"\xC7" "a", "Cz", "\xD0" "a", "\xCCo", "\xD1o", "Nz", "\xF9u", "\xDD" "a"}},
    };
    for (const auto& c : cases) {
        // Cases reuse the same keys from 1 up, so a case of two after a case of three would
        // otherwise still find the old third key.
        registry_.RemoveAll();
        Install(c.met);
        EXPECT_EQ(ScannedDescriptions(), c.listed) << c.name;
    }
}

// An installer adding and removing an instrument that sorts first, while the
// host scans: every scan still lists each of the others once.
TEST_F(Catalogue, AScanWhileAnotherInstrumentComesAndGoesListsEveryOtherOnce)
{
    std::vector<std::string> steady;
    for (int i = 0; i < 20; ++i) {
        steady.push_back("Steady " + std::to_string(10 + i));
        // Keys from 100 up follow key 1, so each coming and going of that one shifts the index of
        // all twenty. Numbering from 10 keeps two digits, so sorted order is creation order.
        registry_.AddInstrument(ClsidFor(100 + i), steady.back());
    }
    std::atomic<bool> stop{false};
    std::thread installer([&] {
        HKEY synths = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\MfxSoftSynths", 0, KEY_ALL_ACCESS, &synths) != ERROR_SUCCESS) {
            return;
        }
        const std::string coming = ClsidFor(1);
        while (!stop) {
            HKEY entry = nullptr;
            // Until the value is set, a scan can meet this key without a description.
            if (RegCreateKeyExA(synths, coming.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr) ==
                ERROR_SUCCESS) {
                // Six letters and the terminator make 7 bytes.
                RegSetValueExA(entry, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>("Coming"), 7);
                RegCloseKey(entry);
            }
            Sleep(10);
            RegDeleteKeyA(synths, coming.c_str());
            Sleep(10);
        }
        RegCloseKey(synths);
    });
    for (int scan = 0; scan < 60; ++scan) {
        std::vector<std::string> listed = ScannedDescriptions();
        // A scan may or may not catch the visitor, so it is taken out before comparing; a steady
        // entry skipped or listed twice still shows.
        listed.erase(std::remove(listed.begin(), listed.end(), "Coming"), listed.end());
        EXPECT_EQ(listed, steady) << "scan " << scan;
    }
    // The flag must be set before the join, or the loop never ends. The join must come before the
    // scope closes: destroying a joinable std::thread terminates the process.
    stop = true;
    installer.join();
}

TEST_F(Catalogue, ListsDescriptionWithItsClsidTextAndAgainOnASecondScan)
{
    registry_.AddInstrument("{56a86895-0ad4-11ce-b03a-0020af0ba770}", "Lower-case key");
    registry_.AddInstrument(ClsidFor(7), "Another");
    const auto first = Scan();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], std::make_pair(std::string("Another"), ClsidFor(7)));
    // The listed text is upper case even though the key name was not.
    EXPECT_EQ(first[1].second, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
    EXPECT_EQ(Scan(), first);
}

TEST_F(Catalogue, LeavesOutEntriesThatCannotBeListed)
{
    registry_.AddInstrument(ClsidFor(1), "Kept");
    registry_.AddInstrument(ClsidFor(2), "");
    registry_.AddKeyWithoutDescription(ClsidFor(3));
    registry_.AddInstrument("not a clsid", "No class");
    registry_.AddInstrument(std::string(200, 'k'), "Name too long");
    // With its terminator this fills 128 bytes exactly and is listed; one letter more, or 128
    // bytes with no terminator, is left out. A short value without a terminator is still listed.
    const std::string longest(127, 'd');
    registry_.AddInstrument(ClsidFor(4), longest);
    registry_.AddInstrument(ClsidFor(5), std::string(128, 'e'));
    const std::string unterminated(128, 'f');
    registry_.AddRawDescription(ClsidFor(6), unterminated.data(), 128);
    const std::string shortUnterminated = "Short";
    registry_.AddRawDescription(ClsidFor(8), shortUnterminated.data(), 5);
    EXPECT_EQ(ScannedDescriptions(), (std::vector<std::string>{longest, "Kept", "Short"}));
}

TEST_F(Catalogue, ScansAtMostTwoHundredFiftySubkeys)
{
    for (int i = 1; i <= 260; ++i) {
        // Four-digit numbers make sorted order match key order, so the ten entries past the limit
        // are exactly 1251 to 1260.
        registry_.AddInstrument(ClsidFor(i), "Synth " + std::to_string(1000 + i));
    }
    const auto entries = Scan();
    ASSERT_EQ(entries.size(), 250u);
    EXPECT_EQ(entries.front().first, "Synth 1001");
    EXPECT_EQ(entries.back().first, "Synth 1250");
}

TEST_F(Catalogue, NoSynthKeyGivesAnEmptyListAndScanDropsEarlierEntries)
{
    Install({"Gone soon"});
    EXPECT_EQ(Scan().size(), 1u);
    registry_.RemoveAll();
    EXPECT_TRUE(Scan().empty());
    char text[128] = {};
    // The key's earlier description must be gone from the catalogue too, not only from the list.
    TestHost::CallSlot(handler_, kDescriptionOf, {0, Word(ClsidFor(1).c_str()), Word(text)});
    EXPECT_STREQ(text, "Unknown");
}

TEST_F(Catalogue, DescriptionOfFindsTheCatalogueEntryOrAnswersUnknown)
{
    Install({"First", "Second"});
    Scan();
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{00000002-0000-0000-0000-000000000000}", "Second"},
        {"{00000002-0000-0000-0000-000000000000", "Unknown"},
        {"{00000009-0000-0000-0000-000000000000}", "Unknown"},
        {"", "Unknown"},
        {nullptr, "Unknown"},
    };
    for (const auto& c : cases) {
        // The old text shows up a call that writes nothing.
        char text[128] = "stale";
        TestHost::CallSlot(handler_, kDescriptionOf, {0, Word(c.text), Word(text)});
        EXPECT_STREQ(text, c.expected) << (c.text ? c.text : "null");
    }
}

TEST_F(Catalogue, IndexOutsideTheListWritesAnEmptyText)
{
    Install({"Only"});
    Scan();
    // With one entry only index 0 is valid: these are just below, just past the end, the scan's
    // limit, and the largest int32_t, where adding to the index would overflow.
    for (int32_t index : {-1, 1, 250, 0x7FFFFFFF}) {
        char description[128] = "stale";
        char clsid[39] = "stale";
        TestHost::CallSlot(handler_, kDescriptionAt, {Word(index), Word(description)});
        TestHost::CallSlot(handler_, kClsidTextAt, {Word(index), Word(clsid)});
        EXPECT_STREQ(description, "") << index;
        EXPECT_STREQ(clsid, "") << index;
    }
}

}  // namespace
