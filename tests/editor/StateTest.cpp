/*
 * Checks how a module moves an instrument's state between IPersistStream and a host's byte stream.
 * Saving lets the plug-in write into a memory stream sized by its own estimate and appends the
 * result to the host in chunks; loading collects the host's bytes one at a time and passes them on
 * from position 0. The scripted plug-in and the host stream record calls, chunk sizes and reads,
 * and the tests compare these with exact values. Cases that share a test build fresh modules,
 * because the records add up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "EditorStateModules.h"
#include "HostObjects.h"

namespace {

using namespace module_slot;

// Values count up from the first and wrap after 255. Pattern(250, 7) runs from 7 to 255 and ends
// with a 0, and longer patterns repeat every 256 bytes.
std::vector<uint8_t> Pattern(size_t count, uint8_t first)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// A host stream that reports a count of its own choosing.
class MiscountingDataStream : public MemoryDataStream {
public:
    // Only the reported count is replaced. The stored bytes stay as they are, so count and
    // contents can disagree.
    explicit MiscountingDataStream(int32_t count) : count_(count) {}
    int32_t StoredBytes() override { return count_; }

private:
    int32_t count_;
};

TEST(State, SaveAppendsWhatTheMemoryStreamHoldsInChunksOfAHundred)
{
    // The announced size sets how much is appended at least, and the written bytes can extend it.
    // With size 300 and 120 written, three chunks of 100 go out, the last 180 bytes being zeros.
    // With size 0 and 250 written, the stream grows to 250 and goes out as 100, 100 and 50.
    const struct {
        const char* what;
        ULONGLONG sizeMax;
        HRESULT sizeMaxAnswer;
        size_t written;
        std::vector<int32_t> appends;
        size_t zerosAfter;
    } cases[] = {
        {"size 0, 250 written", 0, S_OK, 250, {100, 100, 50}, 0},
        {"size 300, 120 written", 300, S_OK, 120, {100, 100, 100}, 180},
        {"size 100, 100 written", 100, S_OK, 100, {100}, 0},
        {"size 0, nothing written", 0, S_OK, 0, {}, 0},
        {"size 40, nothing written", 40, S_OK, 0, {40}, 40},
        {"a failing size counts as 0", 300, E_FAIL, 30, {30}, 0},
        {"only the low 32 bits of the size", 0x100000040ull, S_OK, 10, {64}, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorStateModules modules;
        modules.script.sizeMax = c.sizeMax;
        modules.script.sizeMaxAnswer = c.sizeMaxAnswer;
        modules.script.saveBytes = Pattern(c.written, 1);
        void* module = modules.Make();
        ASSERT_NE(module, nullptr);
        MemoryDataStream host;
        TestHost::CallSlot(module, kSaveState, {Word(&host)});

        // The size has to be asked for first, since it decides the block that Save then writes
        // into.
        EXPECT_EQ(modules.record.calls, (std::vector<std::string>{"GetSizeMax", "Save"}));
        // Save is told not to clear the plug-in's dirty flag.
        EXPECT_EQ(modules.record.saveClearDirty, (std::vector<BOOL>{FALSE}));
        EXPECT_EQ(host.appends, c.appends);
        std::vector<uint8_t> expected = modules.script.saveBytes;
        expected.insert(expected.end(), c.zerosAfter, 0);
        EXPECT_EQ(host.bytes, expected);
        EXPECT_EQ(host.reads, 0);
    }
}

// A block too large to allocate: the plug-in is not asked to save into nothing.
TEST(State, SaveWithoutAMemoryBlockWritesNothingAndDoesNotCallSave)
{
    EditorStateModules modules;
    // Just below 4 GiB and within 32 bits, so cutting the size does not turn it into a small
    // request that would succeed.
    modules.script.sizeMax = 0xFFFFFFF0u;
    modules.script.saveBytes = Pattern(20, 1);
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    MemoryDataStream host;
    TestHost::CallSlot(module, kSaveState, {Word(&host)});
    EXPECT_EQ(modules.record.calls, (std::vector<std::string>{"GetSizeMax"}));
    EXPECT_TRUE(host.appends.empty());
}

TEST(State, SavingThenLoadingGivesLoadExactlyTheSavedBytesFromTheFirst)
{
    EditorStateModules modules;
    modules.script.saveBytes = Pattern(250, 7);
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    MemoryDataStream host;
    TestHost::CallSlot(module, kSaveState, {Word(&host)});
    ASSERT_EQ(host.bytes.size(), 250u);

    // Into a fresh instance of the instrument, as a host restores a song.
    void* restored = modules.Make();
    ASSERT_NE(restored, nullptr);
    TestHost::CallSlot(restored, kLoadState, {Word(&host)});
    // Both modules write to the same record, so the list shows the save of the first followed by
    // the load of the second.
    EXPECT_EQ(modules.record.calls, (std::vector<std::string>{"GetSizeMax", "Save", "Load"}));
    EXPECT_EQ(modules.record.loaded, modules.script.saveBytes);
    // The stream must be set back to its start after it was filled; otherwise Load would begin at
    // its end and find nothing.
    EXPECT_EQ(modules.record.loadStartPositions, (std::vector<ULONGLONG>{0}));
    EXPECT_EQ(host.reads, 250);
}

TEST(State, LoadReadsOneByteAtATimeAndAlwaysCallsLoad)
{
    const struct {
        const char* what;
        size_t stored;
    } cases[] = {{"an empty host stream", 0}, {"one byte", 1}, {"a thousand bytes", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorStateModules modules;
        void* module = modules.Make();
        ASSERT_NE(module, nullptr);
        MemoryDataStream host;
        host.bytes = Pattern(c.stored, 3);
        TestHost::CallSlot(module, kLoadState, {Word(&host)});
        EXPECT_EQ(modules.record.calls, (std::vector<std::string>{"Load"}));
        // One read for each stored byte, so the empty stream is not read at all, yet Load is still
        // called with no data.
        EXPECT_EQ(host.reads, static_cast<int>(c.stored));
        EXPECT_EQ(modules.record.loaded, host.bytes);
        EXPECT_EQ(modules.record.loadStartPositions, (std::vector<ULONGLONG>{0}));
        EXPECT_TRUE(host.appends.empty());
    }
}

TEST(State, ANegativeByteCountReadsNothingAndLoadsNothing)
{
    // INT32_MIN is included because its negation does not fit in 32 bits, and read as unsigned any
    // of these counts would be huge.
    for (int32_t count : {-1, -250, INT32_MIN}) {
        SCOPED_TRACE("count " + std::to_string(count));
        EditorStateModules modules;
        void* module = modules.Make();
        ASSERT_NE(module, nullptr);
        MiscountingDataStream host(count);
        // Ten bytes are really there, so a read made despite the negative count would succeed and
        // be counted.
        host.bytes = Pattern(10, 1);
        TestHost::CallSlot(module, kLoadState, {Word(&host)});
        EXPECT_EQ(host.reads, 0);
        EXPECT_TRUE(modules.record.calls.empty());
    }
}

// Nothing to persist: only the byte count is asked for.
TEST(State, WithoutPersistStreamNothingIsReadOrWritten)
{
    const struct {
        const char* what;
        bool instrument;
    } cases[] = {{"an instrument without IPersistStream", true}, {"a module without an instrument", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorStateModules modules;
        modules.script.offerPersist = false;
        modules.script.saveBytes = Pattern(20, 1);
        void* module = c.instrument ? modules.Make() : modules.MakeWithoutInstrument();
        ASSERT_NE(module, nullptr);
        MemoryDataStream host;
        // Existing contents show that a save leaves the host's data alone and that a load had
        // something it could have read.
        host.bytes = Pattern(10, 1);
        TestHost::CallSlot(module, kSaveState, {Word(&host)});
        TestHost::CallSlot(module, kLoadState, {Word(&host)});
        EXPECT_EQ(host.reads, 0);
        EXPECT_TRUE(host.appends.empty());
        EXPECT_EQ(host.bytes.size(), 10u);
        EXPECT_TRUE(modules.record.calls.empty());
    }
}

}  // namespace
