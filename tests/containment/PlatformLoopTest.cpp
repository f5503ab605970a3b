// An audio-path call that loops through the platform (while (!ready)
// Sleep(1), a wait with a short timeout, PeekMessage), coming back into its
// own code between platform calls: the watchdog ends it past its deadline as
// it ends a loop in the plug-in's own code, catching the thread as it comes
// back into that code. Beside a healthy module whose blocks stay exact.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "ScriptedCulprits.h"

namespace {

// The loops give up after this long by themselves: a call that takes it was
// not ended.
constexpr DWORD kLoopsGiveUpMillis = 30000;

TEST(PlatformLoop, TheWatchdogEndsAnAudioCallThatLoopsThroughThePlatform)
{
    struct Case {
        const char* name;
        TestFault loop;
    };
    const Case cases[] = {
        {"Sleep(1) in a loop", TestFault::kSleepsForEver},
        {"a 2 ms wait in a loop", TestFault::kWaitsForEver},
        {"PeekMessage in a loop", TestFault::kPeeksForEver},
    };
    ScriptedCulprits installed;
    ASSERT_TRUE(installed.Ready());
    void* const healthy = installed.Make(kScriptableInstrumentText);
    ASSERT_NE(healthy, nullptr);
    const std::vector<double> before = RenderedBlock(healthy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* const culprit = installed.MakeCulprit(ScriptedSite::kDirectRender, c.loop);
        ScriptedCulprits::Unscript();
        ASSERT_NE(culprit, nullptr);
        const DWORD start = GetTickCount();
        std::vector<double> block;
        std::thread audioThread([&] { block = RenderedBlock(culprit); });
        audioThread.join();
        EXPECT_LT(GetTickCount() - start, kLoopsGiveUpMillis) << "the loop ran until it gave up";
        EXPECT_TRUE(AllZero(block));
        const std::string text = installed.Host().FaultOf(culprit);
        EXPECT_EQ(text.find(std::string("stuck for 2 s in Render (method 15), at ") + kFaultyLibraryName + "+0x"), 0u) << text;
        EXPECT_EQ(RenderedBlock(healthy), before);
        ScriptedModules::End(culprit);
    }
    ScriptedModules::End(healthy);
}

}  // namespace
