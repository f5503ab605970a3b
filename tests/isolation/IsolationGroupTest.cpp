// Instruments that share a process: the isolation setting names a group,
// and the modules of the group's instruments run in one process, each with
// its own channel and guard. Each renders byte for byte as in the host's
// process, grouped or not; a module of a running group is made without a
// process start; a fault that ends the group's process faults every module
// in it with the same text, the host and every other module play on, and a
// restart brings the group back in one new process with each module's state.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcesses.h"
#include "ClsidString.h"
#include "HostedModule.h"
#include "IsolationSuite.h"
#include "ProcessUse.h"
#include "ScratchUserKey.h"
#include "TestHost.h"
#include "TestInstrumentClasses.h"
#include "TestWindow.h"

namespace {

constexpr char kSample[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
constexpr char kSampleDirect[] = "{EBA9A33B-D566-4E54-98EA-D4F54D37500D}";
// Only a hang waits this long, however busy the machine.
constexpr DWORD kHangMs = 60000;

std::string FaultyText(Fault fault) { return ClsidString(FaultyClassOf(fault).clsid); }

bool SameBytes(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

bool Sounds(const std::vector<double>& values)
{
    return std::any_of(values.begin(), values.end(), [](double v) { return v != 0.0; });
}

// A note, then a block: what a module that plays renders.
std::vector<double> NoteAndBlock(HostedModule& module)
{
    module.Notes({0x51}, {100});
    return module.Render(256, 2);
}

// The process's threads once those that are leaving have left; only a hang
// reaches the bound.
int ThreadsSettled(DWORD process, int expected)
{
    const DWORD start = GetTickCount();
    int now = ThreadsOf(process);
    while (now != expected && GetTickCount() - start < kHangMs) {
        Sleep(10);
        now = ThreadsOf(process);
    }
    return now;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class IsolationGroupTest : public testing::Test {
protected:
    static void SetUpTestSuite() { suite_ = new IsolationSuite(); }
    static void TearDownTestSuite()
    {
        delete suite_;
        suite_ = nullptr;
    }
    void SetUp() override
    {
        suite_->Prepare();
        Clear();
    }

    // No choice, no spare process, no restarts: the tests count the
    // processes they start and follow one process's life (those that do
    // not turn them back on).
    static void Clear()
    {
        User().Clear();
        User().Set("Restart", 0);
    }
    static ScratchUserKey& User() { return suite_->User(); }
    static void* Handler() { return suite_->Handler(); }
    // A module in the host's process (no group), in a process of its own
    // ("own"), or in the named group's.
    static std::unique_ptr<HostedModule> Make(const std::string& clsid, const std::string& where)
    {
        return suite_->MakeIn(clsid, where);
    }
    static std::string FaultOf(const HostedModule& module) { return suite_->Host().FaultOf(module.Get()); }
    static std::string SaidOf(const HostedModule& module, int32_t* faulted)
    {
        char text[1024] = {};
        *faulted = suite_->Host().ModuleFault(module.Get(), text, sizeof text);
        return text;
    }

    static IsolationSuite* suite_;
};

IsolationSuite* IsolationGroupTest::suite_ = nullptr;

// Which process a module runs in, as the user's values say: the
// instrument's own value, else the default's; a REG_SZ names a group
// (without regard to case), a REG_DWORD 1 a process of its own; an empty or
// overlong name says nothing.
TEST_F(IsolationGroupTest, TheSettingNamesAGroupOrAProcessOfItsOwn)
{
    static const std::string kLongName(64, 'g');
    struct Value {
        const char* name;
        const char* text;  // null: the DWORD below
        DWORD word;
    };
    struct Case {
        const char* name;
        std::vector<Value> values;
        int processes;  // for two modules of the sample and one of its direct kind
    } const cases[] = {
        {"the sample's own group", {{kSample, "alpha", 0}}, 1},
        {"both in one group, named in two cases", {{kSample, "alpha", 0}, {kSampleDirect, "ALPHA", 0}}, 1},
        {"two groups", {{kSample, "alpha", 0}, {kSampleDirect, "beta", 0}}, 2},
        {"a group beside processes of their own", {{kSample, "alpha", 0}, {kSampleDirect, nullptr, 1}}, 2},
        {"processes of their own", {{kSample, nullptr, 1}, {kSampleDirect, nullptr, 1}}, 3},
        {"the default names the group", {{"*", "everyone", 0}}, 1},
        {"its own value off over a group by default", {{"*", "everyone", 0}, {kSample, nullptr, 0}}, 1},
        {"its own group over a process of its own by default", {{"*", nullptr, 1}, {kSample, "alpha", 0}}, 2},
        {"an empty name says nothing", {{kSample, "", 0}, {kSampleDirect, "", 0}}, 0},
        {"a name of 64 characters says nothing", {{kSample, kLongName.c_str(), 0}}, 0},
        {"a name of 63 characters names a group", {{kSample, kLongName.c_str() + 1, 0}, {kSampleDirect, kLongName.c_str() + 1, 0}}, 1},
    };
    for (const auto& c : cases) {
        Clear();
        for (const auto& v : c.values) {
            if (v.text != nullptr) {
                ASSERT_NO_FATAL_FAILURE(User().ChooseText(v.name, v.text)) << c.name;
            } else {
                ASSERT_NO_FATAL_FAILURE(User().Choose(v.name, v.word)) << c.name;
            }
        }
        {
            HostedModule a(Handler(), kSample);
            HostedModule b(Handler(), kSample);
            HostedModule d(Handler(), kSampleDirect);
            ASSERT_NE(a.Get(), nullptr) << c.name;
            ASSERT_NE(d.Get(), nullptr) << c.name;
            EXPECT_EQ(static_cast<int>(IsolatedProcesses().size()), c.processes) << c.name;
            EXPECT_EQ(FaultOf(a), "") << c.name;
            EXPECT_EQ(FaultOf(d), "") << c.name;
        }
        EXPECT_TRUE(IsolatedProcesses().empty()) << c.name << ": a process outlived its modules";
    }
    // An instrument learned isolated shares with nobody, whatever group the default names.
    Clear();
    ASSERT_NO_FATAL_FAILURE(User().SetLearned(kSample, "its module faulted in the host's process: a test's word"));
    User().ChooseText("*", "everyone");
    {
        HostedModule a(Handler(), kSample);
        HostedModule d(Handler(), kSampleDirect);
        HostedModule e(Handler(), kSampleDirect);
        EXPECT_EQ(IsolatedProcesses().size(), 2u) << "a learned instrument in the default's group";
    }
}

// One host thread renders 1, 4, 8 and 64 modules in turn, in an order rotated
// every round, at two block sizes, grouped in one or two groups, beside the
// same modules in the host's process: each renders byte for byte as its
// twin, whatever shares its process.
TEST_F(IsolationGroupTest, EveryGroupedModuleRendersByteForByteAsInProcess)
{
    struct Case {
        const char* name;
        size_t modules;
        std::vector<const char*> groups;  // module i is in groups[i % size]
        size_t processes;
    } const cases[] = {
        {"one module in a group", 1, {"alpha"}, 1},
        {"4 modules in 2 groups", 4, {"alpha", "beta"}, 2},
        {"8 modules in 2 groups", 8, {"alpha", "beta"}, 2},
        {"8 modules, 4 in a group and 4 of their own", 8, {"alpha", "own"}, 5},
        {"64 modules in 4 groups", 64, {"alpha", "beta", "gamma", "delta"}, 4},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<HostedModule>> here, there;
        for (size_t i = 0; i < c.modules; ++i) {
            // The two instruments alternate, each its own chord, so that a
            // block handed to the wrong module shows.
            const char* clsid = (i / c.groups.size()) % 2 == 0 ? kSample : kSampleDirect;
            here.push_back(Make(clsid, ""));
            there.push_back(Make(clsid, c.groups[i % c.groups.size()]));
            ASSERT_NE(there.back()->Get(), nullptr) << c.name;
            const int32_t code = 0x40 + static_cast<int32_t>(i);
            here.back()->Notes({code, code + 4}, {100, 90});
            there.back()->Notes({code, code + 4}, {100, 90});
        }
        EXPECT_EQ(IsolatedProcesses().size(), c.processes) << c.name;
        std::vector<std::vector<double>> heard(c.modules), played(c.modules);
        for (size_t round = 0; round < 24; ++round) {
            const int32_t frames = round % 2 == 0 ? 256 : 64;
            if (round == 12) {
                for (size_t i = 0; i < c.modules; ++i) {
                    here[i]->Notes({255}, {0});
                    there[i]->Notes({255}, {0});
                }
            }
            for (size_t k = 0; k < c.modules; ++k) {
                const size_t i = (round + k) % c.modules;
                const auto a = there[i]->Render(frames, 2);
                const auto b = here[i]->Render(frames, 2);
                played[i].insert(played[i].end(), a.begin(), a.end());
                heard[i].insert(heard[i].end(), b.begin(), b.end());
            }
        }
        for (size_t i = 0; i < c.modules; ++i) {
            EXPECT_EQ(FaultOf(*there[i]), "") << c.name << ", module " << i;
            EXPECT_TRUE(Sounds(heard[i])) << c.name << ", module " << i;
            EXPECT_TRUE(SameBytes(played[i], heard[i])) << c.name << ", module " << i;
        }
        // The state, too, is each module's own.
        for (size_t i = 0; i < c.modules; ++i) EXPECT_EQ(there[i]->Save(), here[i]->Save()) << c.name << ", module " << i;
    }
}

// A group's modules after the first are made in its running process: no
// process starts, with or without a spare waiting; each module's end leaves
// the process to the others, with none of its threads there, and the last
// end ends it. The makes' medians are printed, beside a make from the spare.
TEST_F(IsolationGroupTest, AModuleOfARunningGroupIsMadeWithoutAProcessStart)
{
    for (const bool spare : {false, true}) {
        User().Set("Spare", spare ? 1 : 0);
        const char* const name = spare ? "with a spare" : "without a spare";
        std::vector<std::unique_ptr<HostedModule>> modules;
        modules.push_back(Make(kSample, "alpha"));
        ASSERT_NE(modules.back()->Get(), nullptr) << name;
        // A generous bound that only a spare never started reaches.
        const DWORD start = GetTickCount();
        while (spare && IsolatedProcesses().size() < 2 && GetTickCount() - start < kHangMs) Sleep(10);
        const std::set<DWORD> before = IsolatedProcesses();
        ASSERT_EQ(before.size(), spare ? 2u : 1u) << name;
        // The spare is started after the group's process.
        const DWORD group = StartedFirst(before);
        const int threadsAlone = ThreadsOf(group);
        std::vector<double> makeMs;
        for (int i = 0; i < 15; ++i) {
            LARGE_INTEGER t0;
            LARGE_INTEGER t1;
            QueryPerformanceCounter(&t0);
            modules.push_back(Make(i % 2 == 0 ? kSampleDirect : kSample, "alpha"));
            QueryPerformanceCounter(&t1);
            makeMs.push_back(Milliseconds(t0, t1));
            ASSERT_NE(modules.back()->Get(), nullptr) << name << ", module " << i;
            EXPECT_EQ(FaultOf(*modules.back()), "") << name << ", module " << i;
        }
        EXPECT_EQ(IsolatedProcesses(), before) << name << ": a process started or ended";
        const int threadsFull = ThreadsOf(group);
        for (auto& module : modules) EXPECT_TRUE(Sounds(NoteAndBlock(*module))) << name;
        // Ended in turn, the first one first: the process is the group's, not its first module's.
        while (modules.size() > 1) {
            modules.erase(modules.begin());
            EXPECT_EQ(IsolatedProcesses(), before) << name << ": the process went before its last module";
        }
        EXPECT_TRUE(Sounds(NoteAndBlock(*modules.back()))) << name;
        EXPECT_EQ(ThreadsSettled(group, threadsAlone), threadsAlone) << name << ": threads of the ended modules stayed in the process";
        // For scale: the same instruments made in the host's process.
        std::vector<double> hereMs;
        for (int i = 0; i < 15; ++i) {
            LARGE_INTEGER t0;
            LARGE_INTEGER t1;
            QueryPerformanceCounter(&t0);
            auto module = Make(i % 2 == 0 ? kSampleDirect : kSample, "");
            QueryPerformanceCounter(&t1);
            hereMs.push_back(Milliseconds(t0, t1));
        }
        std::printf("%s: making a module of a running group, median %.1f ms (min %.1f, max %.1f) of %zu; in the "
                    "host's process %.1f ms; the group's process %d threads with 1 module, %d with %zu\n",
                    name, Median(makeMs), *std::min_element(makeMs.begin(), makeMs.end()),
                    *std::max_element(makeMs.begin(), makeMs.end()), makeMs.size(), Median(hereMs), threadsAlone,
                    threadsFull, makeMs.size() + 1);
        modules.clear();
        EXPECT_TRUE(IsolatedProcesses().empty()) << name << ": a process outlived the group's last module";
    }

    // A new group's first process is the spare when one waits: made from
    // it, beside a module that keeps the spare coming.
    User().Set("Spare", 1);
    auto keeper = Make(kSample, "own");
    // A spare shows as soon as it is started, and waits ready once it has
    // loaded the adapter: the printed figures are of one that had time to.
    const auto spareReady = [] {
        const DWORD start = GetTickCount();
        while (IsolatedProcesses().size() < 2 && GetTickCount() - start < kHangMs) Sleep(10);
        Sleep(500);
    };
    std::vector<double> fromSpare;
    for (int i = 0; i < 7; ++i) {
        spareReady();
        const std::set<DWORD> waiting = IsolatedProcesses();
        ASSERT_EQ(waiting.size(), 2u) << "no spare process waits";
        LARGE_INTEGER t0;
        LARGE_INTEGER t1;
        QueryPerformanceCounter(&t0);
        auto module = Make(kSampleDirect, "group " + std::to_string(i));
        QueryPerformanceCounter(&t1);
        fromSpare.push_back(Milliseconds(t0, t1));
        ASSERT_NE(module->Get(), nullptr);
        EXPECT_EQ(FaultOf(*module), "");
        // The make started no process of its own; one more spare may have started after it.
        std::set<DWORD> now = IsolatedProcesses();
        for (const DWORD id : waiting) EXPECT_EQ(now.count(id), 1u) << "the spare was not taken but ended";
    }
    // For scale: a module of its own from the spare.
    std::vector<double> ownFromSpare;
    for (int i = 0; i < 7; ++i) {
        spareReady();
        LARGE_INTEGER t0;
        LARGE_INTEGER t1;
        QueryPerformanceCounter(&t0);
        auto module = Make(kSampleDirect, "own");
        QueryPerformanceCounter(&t1);
        ownFromSpare.push_back(Milliseconds(t0, t1));
    }
    std::printf("making a group's first module from the spare, median %.1f ms (min %.1f, max %.1f) of %zu; a module "
                "of its own from the spare %.1f ms\n",
                Median(fromSpare), *std::min_element(fromSpare.begin(), fromSpare.end()),
                *std::max_element(fromSpare.begin(), fromSpare.end()), fromSpare.size(), Median(ownFromSpare));
}

// A group's process ended from outside while the host renders: every module
// of the group says the same text, and is silent, deaf and safe to end; the
// host, a module in its own process and one of another group play on as if
// nothing happened; a new module of the group plays in a new process.
TEST_F(IsolationGroupTest, AGroupsProcessKilledFromOutsideFaultsEachOfItsModulesWithTheSameText)
{
    struct Case {
        UINT code;
        const char* text;
    } const cases[] = {
        {0xDEAD, "the instrument's process ended: exit code 57005, during an audio block"},
        {0, "the instrument's process ended from outside, with no word of its own, during an audio block"},
    };
    std::vector<double> expected;
    {
        auto reference = Make(kSample, "");
        for (int i = 0; i < 8; ++i) {
            if (i == 0) reference->Notes({0x51}, {100});
            const auto block = reference->Render(256, 2);
            expected.insert(expected.end(), block.begin(), block.end());
        }
    }
    for (const auto& c : cases) {
        auto own = Make(kSample, "own");
        auto other = Make(kSample, "beta");
        const std::set<DWORD> others = IsolatedProcesses();
        std::vector<std::unique_ptr<HostedModule>> grouped;
        for (int i = 0; i < 3; ++i) grouped.push_back(Make(i == 1 ? kSampleDirect : kSample, "alpha"));
        DWORD group = 0;
        for (const DWORD id : IsolatedProcesses()) {
            if (others.count(id) == 0) group = id;
        }
        ASSERT_NE(group, 0u);
        ASSERT_EQ(IsolatedProcesses().size(), 3u);
        for (auto& module : grouped) {
            module->Notes({0x51}, {100});
            EXPECT_TRUE(Sounds(module->Render(256, 2)));
        }
        std::atomic<bool> killed{false};
        std::thread killer([&] {
            Sleep(50);
            EXPECT_TRUE(EndFromOutside(group, c.code));
            killed = true;
        });
        const DWORD start = GetTickCount();
        auto anySounding = [&] {
            return std::any_of(grouped.begin(), grouped.end(), [](const auto& m) { return FaultOf(*m).empty(); });
        };
        while (anySounding() && GetTickCount() - start < kHangMs) {
            for (auto& module : grouped) module->Render(256, 2);
        }
        killer.join();
        ASSERT_TRUE(killed);
        for (size_t i = 0; i < grouped.size(); ++i) {
            EXPECT_EQ(FaultOf(*grouped[i]), c.text) << "module " << i;
            grouped[i]->Notes({0x51}, {100});
            const auto block = grouped[i]->Render(256, 2);
            EXPECT_FALSE(Sounds(block)) << "module " << i;
            EXPECT_FALSE(grouped[i]->HasEditorPage(0)) << "module " << i;
        }
        grouped.clear();
        // What lives beside the group plays on.
        for (auto* module : {own.get(), other.get()}) {
            std::vector<double> played;
            for (int i = 0; i < 8; ++i) {
                if (i == 0) module->Notes({0x51}, {100});
                const auto block = module->Render(256, 2);
                played.insert(played.end(), block.begin(), block.end());
            }
            EXPECT_EQ(FaultOf(*module), "") << c.text;
            EXPECT_TRUE(SameBytes(played, expected)) << c.text;
        }
        // A new module of the group: a new process, which plays.
        auto again = Make(kSample, "alpha");
        EXPECT_EQ(IsolatedProcesses().size(), 3u);
        EXPECT_EQ(IsolatedProcesses().count(group), 0u);
        std::vector<double> played;
        for (int i = 0; i < 8; ++i) {
            if (i == 0) again->Notes({0x51}, {100});
            const auto block = again->Render(256, 2);
            played.insert(played.end(), block.begin(), block.end());
        }
        EXPECT_EQ(FaultOf(*again), "") << c.text;
        EXPECT_TRUE(SameBytes(played, expected)) << c.text;
    }
    EXPECT_TRUE(IsolatedProcesses().empty());
}

// A fault of one module that ends the process ends it for the group: each
// module says what the first to see it said. One its own guard contains
// faults that module alone, which then ends, and the group plays on.
TEST_F(IsolationGroupTest, AFaultThatEndsTheGroupsProcessIsEveryModulesAndAContainedOneIsItsOwn)
{
    struct Case {
        const char* name;
        Fault fault;
        std::vector<const char*> says;
        bool groupEnds;
    } const cases[] = {
        {"a fault on the plug-in's own thread", Fault::kCrashesOnOwnThread,
         {"the instrument's process ended: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x",
          " on a thread of the plug-in's own (C0000005), during an audio block"},
         true},
        {"a hang in Receive", Fault::kHangInReceive,
         {"the instrument's process did not answer within 2 s during an audio block; ended"}, true},
        {"a fault its guard contains", Fault::kCrashInReceive,
         {"access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x", " during Receive (C0000005)"},
         false},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<HostedModule>> healthy;
        healthy.push_back(Make(kSample, "alpha"));
        auto faulty = Make(FaultyText(c.fault), "alpha");
        healthy.push_back(Make(kSampleDirect, "alpha"));
        ASSERT_EQ(IsolatedProcesses().size(), 1u) << c.name;
        for (auto& module : healthy) module->Notes({0x51}, {100});
        faulty->Notes({0x51}, {100});
        // The plug-in's own thread faults some time after its first render.
        const DWORD start = GetTickCount();
        do {
            faulty->Render(256, 2);
            for (auto& module : healthy) module->Render(256, 2);
        } while (FaultOf(*faulty).empty() && GetTickCount() - start < kHangMs);
        const std::string said = FaultOf(*faulty);
        for (const char* part : c.says) EXPECT_NE(said.find(part), std::string::npos) << c.name << ": " << said;
        for (auto& module : healthy) {
            module->Render(256, 2);
            EXPECT_EQ(FaultOf(*module), c.groupEnds ? said : "") << c.name;
        }
        faulty.reset();
        if (!c.groupEnds) {
            EXPECT_EQ(IsolatedProcesses().size(), 1u) << c.name << ": the faulted module's end ended the group";
            for (auto& module : healthy) {
                EXPECT_TRUE(Sounds(NoteAndBlock(*module))) << c.name;
                EXPECT_EQ(FaultOf(*module), "") << c.name;
            }
        }
        healthy.clear();
        EXPECT_TRUE(IsolatedProcesses().empty()) << c.name;
    }
}

// With restarts on, a group whose process was ended comes back in one new
// process, each module with the state it last loaded, and each plays as a
// new module with that state does.
TEST_F(IsolationGroupTest, AGroupComesBackInOneNewProcessWithEachModulesState)
{
    User().Set("Restart", 1);
    std::vector<uint8_t> base;
    {
        auto probe = Make(kSample, "");
        base = probe->Save();
    }
    ASSERT_GE(base.size(), 24u);
    // Each module its own state: another waveform and volume.
    std::vector<std::vector<uint8_t>> states;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> state = base;
        state[8] = static_cast<uint8_t>((state[8] + i) % 2);
        state[20] = static_cast<uint8_t>(40 + 20 * i);
        states.push_back(state);
    }
    std::vector<std::unique_ptr<HostedModule>> grouped;
    for (int i = 0; i < 3; ++i) {
        grouped.push_back(Make(kSample, "alpha"));
        grouped.back()->Load(states[static_cast<size_t>(i)]);
        grouped.back()->Render(256, 2);
    }
    const std::set<DWORD> first = IsolatedProcesses();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(EndFromOutside(*first.begin(), 0xDEAD));
    // Until every module plays again; each says how it came back.
    const DWORD start = GetTickCount();
    std::vector<std::string> said(grouped.size());
    for (bool back = false; !back && GetTickCount() - start < kHangMs;) {
        back = true;
        for (size_t i = 0; i < grouped.size(); ++i) {
            grouped[i]->Render(256, 2);
            int32_t faulted = 0;
            said[i] = SaidOf(*grouped[i], &faulted);
            back = back && faulted == 0 && !said[i].empty();
        }
        Sleep(5);
    }
    const std::set<DWORD> now = IsolatedProcesses();
    EXPECT_EQ(now.size(), 1u) << "the group came back in more than one process";
    EXPECT_EQ(now.count(*first.begin()), 0u);
    for (size_t i = 0; i < grouped.size(); ++i) {
        EXPECT_EQ(said[i], "restarted after: exit code 57005, during an audio block; state of " +
                               std::to_string(states[i].size()) + " bytes loaded again")
            << "module " << i;
        // As a new module with that state; the block in which it came back
        // may or may not have reached the new process, so a new module is
        // played both ways.
        std::vector<double> here[2];
        for (int ahead = 0; ahead < 2; ++ahead) {
            auto fresh = Make(kSample, "");
            fresh->Load(states[i]);
            if (ahead == 1) fresh->Render(256, 2);
            for (int b = 0; b < 4; ++b) {
                fresh->Notes({0x51}, {100});
                const auto block = fresh->Render(512, 2);
                here[ahead].insert(here[ahead].end(), block.begin(), block.end());
            }
        }
        std::vector<double> there;
        for (int b = 0; b < 4; ++b) {
            grouped[i]->Notes({0x51}, {100});
            const auto block = grouped[i]->Render(512, 2);
            there.insert(there.end(), block.begin(), block.end());
        }
        EXPECT_TRUE(Sounds(there)) << "module " << i;
        EXPECT_TRUE(SameBytes(here[0], there) || SameBytes(here[1], there)) << "module " << i;
        EXPECT_EQ(grouped[i]->Save(), states[i]) << "module " << i;
    }
}

// Two modules of a group with their editors open at once, in two windows
// of the host's: each page is a window of the group's process, inside its
// own editor window, on a thread of its own; each closes alone, and both
// modules play on meanwhile.
TEST_F(IsolationGroupTest, TheEditorsOfAGroupsModulesOpenAndCloseEachOnItsOwn)
{
    OwnedWindow windows[2] = {TopLevelTestWindow("first host window"), TopLevelTestWindow("second host window")};
    std::unique_ptr<HostedModule> modules[2] = {Make(kSample, "alpha"), Make(kSample, "alpha")};
    const std::set<DWORD> children = IsolatedProcesses();
    ASSERT_EQ(children.size(), 1u);
    HWND editors[2] = {};
    HWND pages[2] = {};
    DWORD threads[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(modules[i]->HasEditorPage(0));
        editors[i] = modules[i]->OpenEditor(windows[i].Get());
        ASSERT_NE(editors[i], nullptr) << "module " << i;
        EXPECT_EQ(GetParent(editors[i]), windows[i].Get());
        pages[i] = GetWindow(editors[i], GW_CHILD);
        DWORD owner = 0;
        threads[i] = GetWindowThreadProcessId(pages[i], &owner);
        EXPECT_EQ(owner, *children.begin()) << "module " << i << ": the page lives in the group's process";
    }
    EXPECT_NE(threads[0], threads[1]) << "each module's page has a thread of its own";
    for (auto& module : modules) EXPECT_TRUE(Sounds(NoteAndBlock(*module)));
    modules[0]->CloseEditor();
    EXPECT_FALSE(IsWindow(pages[0]));
    EXPECT_TRUE(IsWindow(pages[1])) << "closing one editor took the other's page";
    EXPECT_TRUE(DestroyWindow(editors[0]));
    SetWindowPos(windows[1].Get(), nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RECT after = {};
    GetWindowRect(editors[1], &after);
    POINT origin = {0, 0};
    ClientToScreen(windows[1].Get(), &origin);
    EXPECT_EQ(after.left, origin.x) << "the page moves with its host window";
    modules[1]->CloseEditor();
    EXPECT_FALSE(IsWindow(pages[1]));
    EXPECT_TRUE(DestroyWindow(editors[1]));
    for (auto& module : modules) {
        EXPECT_TRUE(Sounds(NoteAndBlock(*module)));
        EXPECT_EQ(FaultOf(*module), "");
    }
}

// Modules of a group made and ended one after another beside one that
// lives: nothing of them stays in the host's process, nor in the group's.
TEST_F(IsolationGroupTest, ManyModulesOfAGroupLeaveNothingInEitherProcess)
{
    auto keeper = Make(kSample, "alpha");
    const std::set<DWORD> children = IsolatedProcesses();
    ASSERT_EQ(children.size(), 1u);
    const DWORD group = *children.begin();
    auto round = [&](int modules) {
        for (int i = 0; i < modules; ++i) {
            auto module = Make(kSample, "alpha");
            ASSERT_NE(module->Get(), nullptr) << "module " << i;
            module->Render(256, 2);
        }
    };
    round(2);  // the first ones settle what stays for good
    const ProcessUse before = ProcessUse::Now();
    const int threadsThere = ThreadsOf(group);
    round(100);
    const ProcessUse after = ProcessUse::Now();
    EXPECT_LE(after.handles - before.handles, 2);
    EXPECT_LE(after.privateBytes - before.privateBytes, 256 * 1024);
    EXPECT_EQ(ThreadsSettled(group, threadsThere), threadsThere);
    EXPECT_EQ(IsolatedProcesses(), children);
    EXPECT_EQ(FaultOf(*keeper), "");
}

}  // namespace
