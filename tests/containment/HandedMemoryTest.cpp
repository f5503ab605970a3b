// Memory the adapter hands a plug-in's call stays the plug-in's: a plug-in
// whose thread goes on writing into method 15's buffer, or through the block
// of an input sample it keeps, after the call writes into
// memory of its own module's, never the audio thread's stack nor memory the
// host or another module is given later, so a healthy module hears nothing
// of it, and the writes go on harmlessly after the culprit's module has ended.
#include <gtest/gtest.h>

#include <windows.h>
#include <malloc.h>

#include <cstdint>
#include <vector>

#include "ScriptedCulprits.h"

namespace {

TEST(HandedMemory, APlugInsThreadWritingIntoItsRenderBufferAfterTheCallChangesNoOtherModule)
{
    ScriptedCulprits installed(Fault::kWritesDirectBufferLater);
    ASSERT_TRUE(installed.Ready());
    void* const healthy = installed.Make(kScriptableInstrumentText);
    ASSERT_NE(healthy, nullptr);
    const std::vector<double> before = RenderedBlock(healthy);
    void* const culprit = installed.MakeOther();
    ASSERT_NE(culprit, nullptr);
    // Its thread writes every millisecond from the first render on; the
    // healthy module renders on the same thread, at the same depth.
    int changed = 0;
    const int kBlocks = 300;
    for (int block = 0; block < kBlocks; ++block) {
        RenderedBlock(culprit);
        if (RenderedBlock(healthy) != before) ++changed;
        if (block % 50 == 0) Sleep(2);
    }
    EXPECT_EQ(changed, 0) << "blocks of the healthy module changed by the culprit's thread";
    EXPECT_EQ(installed.Host().FaultOf(culprit), "");
    ScriptedModules::End(culprit);
    // The culprit's thread still writes: into memory nobody else was given.
    for (int block = 0; block < 100; ++block) {
        std::vector<double> scratch(4096, 1.0);
        EXPECT_EQ(RenderedBlock(healthy), before);
        Sleep(1);
    }
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    ScriptedModules::End(healthy);
}

TEST(HandedMemory, APlugInsThreadWritingThroughAKeptInputSampleAfterItsEndChangesNothingOfTheHostsOrAnotherModule)
{
    ScriptedCulprits installed(Fault::kWritesInputBufferLater);
    ASSERT_TRUE(installed.Ready());
    void* const healthy = installed.Make(kScriptableInstrumentText);
    ASSERT_NE(healthy, nullptr);
    const std::vector<double> before = RenderedBlock(healthy);
    void* const culprit = installed.MakeOther();
    ASSERT_NE(culprit, nullptr);
    // Its thread keeps writing through the first input block's pointer.
    for (int block = 0; block < 20; ++block) {
        RenderedBlock(culprit);
        EXPECT_EQ(RenderedBlock(healthy), before);
    }
    EXPECT_EQ(installed.Host().FaultOf(culprit), "");
    ScriptedModules::End(culprit);

    // What the culprit's module gave back is the host's and another
    // module's now: blocks of the host's of the sizes its parts had, and a
    // second healthy module.
    constexpr uint8_t kPattern = 0x5A;
    std::vector<std::vector<uint8_t>> hostBlocks;
    for (size_t bytes = 32; bytes <= 32 * 1024; bytes += bytes / 4 + 16) {
        for (int copy = 0; copy < 4; ++copy) hostBlocks.emplace_back(bytes, kPattern);
    }
    void* const later = installed.Make(kScriptableInstrumentText);
    ASSERT_NE(later, nullptr);
    int changedBlocks = 0;
    for (int block = 0; block < 100; ++block) {
        if (RenderedBlock(healthy) != before) ++changedBlocks;
        if (RenderedBlock(later) != before) ++changedBlocks;
        Sleep(1);
    }
    EXPECT_EQ(changedBlocks, 0) << "blocks of the healthy modules changed by the culprit's thread";
    size_t changedBytes = 0;
    for (const std::vector<uint8_t>& hostBlock : hostBlocks) {
        for (const uint8_t byte : hostBlock) changedBytes += byte != kPattern ? 1 : 0;
    }
    EXPECT_EQ(changedBytes, 0u) << "bytes of the host's heap changed by the culprit's thread";
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    EXPECT_TRUE(HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, nullptr));
    ScriptedModules::End(later);
    ScriptedModules::End(healthy);
}

}  // namespace
