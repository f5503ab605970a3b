// A plug-in that does to the private graph what the adapter never asks of
// it, beside a healthy module: pausing the graph it joined from inside
// Receive, or refusing to leave it. The host's render and end come back in
// bounded time, and the healthy module plays exactly as before.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "BoundedCall.h"
#include "ModuleSlots.h"

namespace {

// Far beyond any render or end here, even on a loaded machine.
constexpr DWORD kBoundMillis = 20000;

// Whether every frame of the block is the scripted signal, at the host's full scale.
bool IsSignal(const std::vector<double>& block, const InstrumentScript& script)
{
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
        if (block[i] != script.left * 32767.0 || block[i + 1] != script.right * 32767.0) return false;
    }
    return true;
}

std::string KeptGraphsText(const TestHost& host)
{
    char text[256] = {};
    EXPECT_EQ(host.ModuleFault(nullptr, text, sizeof text), 0);
    return text;
}

TEST(PluginGraph, APlugInsGraphStateOrItsRefusalToLeaveNeitherStallsTheHostNorTouchesAHealthyModule)
{
    const struct {
        const char* name;
        void (*set)(InstrumentScript&);
        bool plays;       // what it delivers reaches the host
        int leaveCalls;   // times the graph manager asked it to leave
        bool graphKept;
    } cases[] = {
        {"pauses its graph inside Receive", [](InstrumentScript& s) { s.pauseGraphInReceive = true; }, true, 1, false},
        {"will not leave its graph", [](InstrumentScript& s) { s.leaveGraphAnswer = E_FAIL; }, true, 1, true},
        // The graph manager cannot take it out while a pin stays linked; it
        // stayed linked from the format probe on, so it never plays either.
        {"will not unlink its input", [](InstrumentScript& s) { s.inputDisconnectAnswer = E_FAIL; }, false, 0, true},
    };
    int kept = 0;
    ScriptedModules modules;
    void* const healthy = modules.Make();
    ASSERT_NE(healthy, nullptr);
    const std::vector<double> before = RenderedBlock(healthy);
    ASSERT_TRUE(IsSignal(before, modules.script));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modules.record = InstrumentRecord();
        modules.script = InstrumentScript();
        c.set(modules.script);
        void* const culprit = modules.Make();
        ASSERT_NE(culprit, nullptr);
        for (int block = 0; block < 3; ++block) {
            std::vector<double> played;
            ASSERT_TRUE(CallWithin(kBoundMillis, "the culprit's render", [&] { played = RenderedBlock(culprit); }));
            EXPECT_EQ(IsSignal(played, modules.script), c.plays) << "block " << block;
            EXPECT_EQ(RenderedBlock(healthy), before) << "block " << block;
        }
        EXPECT_EQ(modules.Host().FaultOf(culprit), "");
        ASSERT_TRUE(CallWithin(kBoundMillis, "the culprit's end", [&] { ScriptedModules::End(culprit); }));
        EXPECT_EQ(modules.record.leaveGraphCalls, c.leaveCalls);
        kept += c.graphKept ? 1 : 0;
        const std::string keptText = KeptGraphsText(modules.Host());
        if (kept == 0) {
            EXPECT_EQ(keptText, "");
        } else if (kept == 1) {
            EXPECT_EQ(keptText, "kept 1 filter graph whose plug-in would not leave it: PluginGraphTest.exe (its "
                                "removal answered 0x80004005)");
        } else {
            EXPECT_EQ(keptText, "kept " + std::to_string(kept) + " filter graphs whose plug-ins would not leave "
                                "them, the first: PluginGraphTest.exe (its removal answered 0x80004005)");
        }
        EXPECT_EQ(modules.record.instancesAlive, c.graphKept ? 1 : 0) << "a kept graph holds its plug-in";
        EXPECT_EQ(RenderedBlock(healthy), before);
    }
    ScriptedModules::End(healthy);
}

}  // namespace
