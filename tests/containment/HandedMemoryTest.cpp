// Memory the adapter hands a plug-in's call stays the plug-in's: a plug-in
// whose thread goes on writing into method 15's buffer after the call writes
// into memory of its own module's, never the audio thread's stack, so a
// healthy module rendered on the same thread next hears nothing of it, and
// the writes go on harmlessly after the culprit's module has ended.
#include <gtest/gtest.h>

#include <windows.h>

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

}  // namespace
