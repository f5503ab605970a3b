// Isolated modules, driven as a host drives them: the plug-in in a process
// of its own renders, plays, saves and shows its editor exactly as it does
// in the host's process; what no in-process guard can contain ends only its
// own process, and a healthy module beside it plays on as before; nothing the
// instrument's process writes can reach past the host's buffers; and nothing
// of an ended module stays in the host's process.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcesses.h"
#include "ClsidString.h"
#include "HandlerSlots.h"
#include "HostedModule.h"
#include "HostileSignal.h"
#include "HostObjects.h"
#include "IsolationSuite.h"
#include "ModuleSlots.h"
#include "ProcessUse.h"
#include "RegistryKey.h"
#include "ScratchUserKey.h"
#include "TestFault.h"
#include "TestHost.h"
#include "TestInstrumentClasses.h"
#include "TestWindow.h"
#include "isolation/channel/ChannelRecords.h"

namespace {

using namespace module_slot;

constexpr char kSample[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
constexpr char kSampleDirect[] = "{EBA9A33B-D566-4E54-98EA-D4F54D37500D}";
constexpr char kIsolationHostProgram[] = "Quillmere Isolation Host.exe";
constexpr char kGrandchildName[] = "Quillmere Test Grandchild.exe";
constexpr char kIsolatedProgram[] = "Quillmere DXi Isolated.exe";
constexpr char kChoiceKey[] = "Software\\Quillmere\\DXi Adapter\\Isolated";
// How long a test waits for what the adapter ends or the platform reports:
// only a hang reaches it, however busy the machine. The hostile instruments
// and their grandchild hang for twice as long, so a wait that ends proves
// that something ended them.
constexpr DWORD kHangMs = 60000;
static_assert(2 * kHangMs <= kHostileSleepMs);

std::string FaultyText(Fault fault) { return ClsidString(FaultyClassOf(fault).clsid); }
std::string HostileText(Hostility hostility) { return ClsidString(HostileClassOf(hostility).clsid); }

// The highest private memory of this process while it lives, sampled often.
class PeakMemory {
public:
    PeakMemory() : peak_(ProcessUse::Now().privateBytes), sampler_([this] {
        while (!done_) {
            peak_ = std::max(peak_.load(), ProcessUse::Now().privateBytes);
            Sleep(10);
        }
    }) {}
    ~PeakMemory() { Stop(); }
    PeakMemory(const PeakMemory&) = delete;
    PeakMemory& operator=(const PeakMemory&) = delete;

    long long Stop()
    {
        done_ = true;
        if (sampler_.joinable()) sampler_.join();
        return peak_;
    }

private:
    std::atomic<long long> peak_;
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

// A phrase with notes between, and blocks of every kind: empty, short, and
// longer than one request of the channel carries; two note blocks before
// one render; note-offs by entry (255) and by velocity 0.
struct Step {
    std::vector<std::vector<int32_t>> codes;
    std::vector<std::vector<uint32_t>> velocities;
    int32_t frames;
};
// The steps add up to 30893 frames, which is 61786 values for two channels. The third step renders
// 0 frames, so its notes first sound in the block of 1024 after it.
const std::vector<Step> kPhrase = {
    {{{0x51}}, {{100}}, 256},
    {{}, {}, 100},
    {{{0x55, 0x58}}, {{90, 80}}, 0},
    {{}, {}, 1024},
    {{{255, 0x55}}, {{0, 0}}, 1},
    {{{0x61}, {255}}, {{127}, {0}}, 9000},
    {{{0x48, 0x4C, 0x4F}}, {{70, 71, 72}}, 512},
    {{}, {}, 20000},
};

// Sends all note blocks of a step before rendering it and returns the rendered blocks joined end
// to end. The result depends on what the module played before, so two results can be compared only
// between modules with the same history.
std::vector<double> Play(HostedModule& module, int32_t channels, const std::vector<Step>& phrase = kPhrase)
{
    std::vector<double> all;
    EXPECT_NE(module.Get(), nullptr);
    // A function that returns a value cannot use ASSERT, so the null case is recorded by the
    // expectation above and left here with an empty result.
    if (module.Get() == nullptr) return all;
    for (const auto& step : phrase) {
        for (size_t b = 0; b < step.codes.size(); ++b) module.Notes(step.codes[b], step.velocities[b]);
        const auto block = module.Render(step.frames, channels);
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

// Compares bits and not values: 0.0 and -0.0 differ here, and two NaNs of the same pattern are
// equal. The sizes come first because memcmp reads the same length from both.
bool SameBytes(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

// True for an empty vector as well, and -0.0 counts as zero.
bool AllZero(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; });
}

bool Sounds(const std::vector<double>& values)
{
    return std::any_of(values.begin(), values.end(), [](double v) { return v != 0.0; });
}

class IsolationTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite_ = new IsolationSuite();
        user_ = &suite_->User();
        host_ = &suite_->Host();
        handler_ = suite_->Handler();
    }
    static void TearDownTestSuite() { delete suite_; }
    void SetUp() override
    {
        suite_->Prepare();
        // These tests follow one process's life: an ended one is not started again.
        user_->Set("Restart", 0);
    }

    // The instrument's module, in this process or in one of its own.
    static std::unique_ptr<HostedModule> Make(const std::string& clsid, bool isolated) { return suite_->Make(clsid, isolated); }
    static std::string FaultOf(const HostedModule& module) { return host_->FaultOf(module.Get()); }

    static IsolationSuite* suite_;
    static ScratchUserKey* user_;
    static TestHost* host_;
    static void* handler_;
};

IsolationSuite* IsolationTest::suite_ = nullptr;
ScratchUserKey* IsolationTest::user_ = nullptr;
TestHost* IsolationTest::host_ = nullptr;
void* IsolationTest::handler_ = nullptr;

TEST_F(IsolationTest, TheChoiceIsTheInstrumentsOwnValueElseTheDefault)
{
    struct Case {
        const char* name;
        int own;      // -1: no value of its own
        int fallback; // -1: no default
        bool isolated;
    } const cases[] = {
        {"no value at all", -1, -1, false},
        {"the default on", -1, 1, true},
        {"the default off", -1, 0, false},
        {"its own value on", 1, -1, true},
        {"its own value off over the default on", 0, 1, false},
        {"its own value on over the default off", 1, 0, true},
    };
    for (const auto& c : cases) {
        user_->Clear();
        if (c.own >= 0) user_->Choose(kSample, static_cast<DWORD>(c.own));
        if (c.fallback >= 0) user_->Choose("*", static_cast<DWORD>(c.fallback));
        {
            HostedModule module(handler_, kSample);
            ASSERT_NE(module.Get(), nullptr) << c.name;
            EXPECT_EQ(IsolatedChildren(), c.isolated ? 1 : 0) << c.name;
        }
        EXPECT_EQ(IsolatedChildren(), 0) << c.name << ": the process outlived its module";
    }
    // The value is named by the CLSID text in any case; a text value names
    // a group (IsolationGroupTest), a value of another type says nothing.
    user_->Clear();
    std::string lower = kSample;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
    user_->Choose(lower, 1);
    {
        HostedModule module(handler_, kSample);
        EXPECT_EQ(IsolatedChildren(), 1) << "a value named in lower case";
    }
    user_->Clear();
    user_->ChooseText(kSample, "1");
    {
        HostedModule module(handler_, kSample);
        EXPECT_EQ(IsolatedChildren(), 1) << "a text value: the group named 1";
    }
    user_->Clear();
    {
        RegistryKey key;
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, kChoiceKey));
        const BYTE bytes[4] = {1, 0, 0, 0};
        ASSERT_EQ(RegSetValueExA(key.Get(), kSample, 0, REG_BINARY, bytes, sizeof bytes), ERROR_SUCCESS);
        HostedModule module(handler_, kSample);
        EXPECT_EQ(IsolatedChildren(), 0) << "a binary value";
    }
}

// The threads a host may render on: its main thread, a new one (whose x87
// control word differs under Wine), and one whose x87 and SSE rounding both
// go toward zero, which the sample's x87 arithmetic and the adapter's SSE
// scaling both follow.
struct RenderThread {
    const char* name;
    bool newThread;
    uint16_t fpuControl;  // 0: as the thread starts
    uint32_t mxcsr;
};
// Rounding toward zero is both rounding bits set: 0x0C00 in the x87 control word, contained in
// 0x0F7F, and 0x6000 in MXCSR, contained in 0x7F80.
const RenderThread kRenderThreads[] = {
    {"the main thread", false, 0, 0},
    {"a new thread", true, 0, 0},
    {"a thread rounding toward zero", true, 0x0F7F, 0x7F80},
};

// The sample, on its graph path and its direct one, plays byte for byte the
// same in both places, for one, two and three channels, on every kind of thread.
TEST_F(IsolationTest, TheSampleRendersByteForByteAsInProcess)
{
    // Two instruments, three channel counts and three kinds of thread make 18 pairs, each pair
    // made anew so that both sides start from the same state.
    for (const char* clsid : {kSample, kSampleDirect}) {
        for (const int32_t channels : {1, 2, 3}) {
            for (const auto& thread : kRenderThreads) {
                // Made on this thread, whose apartment the plug-ins need; played on the other.
                auto inProcess = Make(clsid, false);
                auto isolated = Make(clsid, true);
                std::vector<double> here;
                std::vector<double> there;
                auto play = [&] {
                    // Set inside the lambda, on the thread that plays. The entry that changes the
                    // rounding uses a new thread, so the change ends with that thread and does not
                    // reach the following tests.
                    if (thread.fpuControl != 0) {
                        const uint16_t control = thread.fpuControl;
                        const uint32_t mxcsr = thread.mxcsr;
                        asm volatile("fldcw %0" : : "m"(control));
                        asm volatile("ldmxcsr %0" : : "m"(mxcsr));
                    }
                    here = Play(*inProcess, channels);
                    there = Play(*isolated, channels);
                };
                if (thread.newThread) {
                    // Joined at once, so here and there are complete before this thread reads
                    // them, and the two threads do not use the modules at the same time.
                    std::thread(play).join();
                } else {
                    play();
                }
                EXPECT_EQ(FaultOf(*isolated), "");
                const std::string name = std::string(clsid) + ", " + std::to_string(channels) + " channels on " + thread.name;
                // Without this check two silent results would count as equal.
                EXPECT_TRUE(Sounds(here)) << name;
                EXPECT_TRUE(SameBytes(here, there)) << name;
            }
        }
    }
}

TEST_F(IsolationTest, StateIsTheSameBytesInTheSameAppends)
{
    for (const char* clsid : {kSample, kSampleDirect}) {
        auto inProcess = Make(clsid, false);
        auto isolated = Make(clsid, true);
        // Both modules play the same phrase before saving, so each has the same history behind its
        // state.
        Play(*inProcess, 2);
        Play(*isolated, 2);
        MemoryDataStream here;
        MemoryDataStream there;
        inProcess->Save(here);
        isolated->Save(there);
        // Two empty states would compare equal and prove nothing.
        ASSERT_FALSE(here.bytes.empty()) << clsid;
        EXPECT_EQ(there.bytes, here.bytes) << clsid;
        // Besides the bytes, the division into appends must match, since the host sees each append
        // as a call of its own.
        EXPECT_EQ(there.appends, here.appends) << clsid;

        // A state with other settings, loaded into both, reads the same and plays the same.
        MemoryDataStream changed;
        changed.bytes = here.bytes;
        // Keeps the first eight bytes and flips two bits in each later one, so 0x20 becomes 0x31.
        // The state stays the same length but differs everywhere after that point.
        for (size_t i = 8; i < changed.bytes.size(); ++i) changed.bytes[i] = static_cast<uint8_t>(changed.bytes[i] ^ 0x11);
        // Each module gets its own copy because a stream counts its reads, and those counts are
        // compared below.
        MemoryDataStream loadHere = changed;
        MemoryDataStream loadThere = changed;
        // New modules, so that what they play comes from the loaded state and not from the phrase
        // played above.
        auto freshHere = Make(clsid, false);
        auto freshThere = Make(clsid, true);
        freshHere->Load(loadHere);
        freshThere->Load(loadThere);
        EXPECT_EQ(loadThere.reads, loadHere.reads) << clsid;
        EXPECT_TRUE(SameBytes(Play(*freshHere, 2), Play(*freshThere, 2))) << clsid;
        // Saving again shows that both took over the loaded state alike, including parts that the
        // phrase might not make audible.
        MemoryDataStream savedHere;
        MemoryDataStream savedThere;
        freshHere->Save(savedHere);
        freshThere->Save(savedThere);
        EXPECT_EQ(savedThere.bytes, savedHere.bytes) << clsid;
    }
}

TEST_F(IsolationTest, TheEditorIsAChildOfTheHostsWindowAndMovesWithIt)
{
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    ASSERT_NE(hostWindow.Get(), nullptr);
    SIZE inProcessSize = {};
    std::vector<double> inProcessWithEditor;
    {
        // The in-process editor provides the reference: its outer size and what the sample plays
        // while it is open. The module leaves this scope before the isolated one is made.
        auto inProcess = Make(kSample, false);
        ASSERT_TRUE(inProcess->HasEditorPage(0));
        OwnedWindow editor(inProcess->OpenEditor(hostWindow.Get()));
        ASSERT_NE(editor.Get(), nullptr);
        RECT rect = {};
        GetWindowRect(editor.Get(), &rect);
        inProcessSize = {rect.right - rect.left, rect.bottom - rect.top};
        inProcessWithEditor = Play(*inProcess, 2);
        inProcess->CloseEditor();
    }
    auto isolated = Make(kSample, true);
    EXPECT_TRUE(isolated->HasEditorPage(0));
    EXPECT_FALSE(isolated->HasEditorPage(1));
    // Opened and closed three times with one module, as a close that left something behind would
    // show at the next opening.
    for (int round = 0; round < 3; ++round) {
        const HWND editor = isolated->OpenEditor(hostWindow.Get());
        ASSERT_NE(editor, nullptr) << "round " << round;
        EXPECT_EQ(GetParent(editor), hostWindow.Get());
        // The editor is a window in the host's process that holds the page as its child; the page
        // comes from the other process, which the owner check below confirms.
        const HWND page = GetWindow(editor, GW_CHILD);
        DWORD owner = 0;
        GetWindowThreadProcessId(page, &owner);
        EXPECT_NE(owner, GetCurrentProcessId()) << "the page lives in the instrument's process";
        // Styles, as the host's window itself is hidden.
        EXPECT_EQ(GetWindowLongA(editor, GWL_STYLE) & WS_VISIBLE, 0) << "the host decides when the editor shows";
        EXPECT_NE(GetWindowLongA(page, GWL_STYLE) & WS_VISIBLE, 0) << "the page shows with the editor window";
        ShowWindow(editor, SW_SHOW);
        RECT before = {};
        GetWindowRect(editor, &before);
        EXPECT_EQ(before.right - before.left, inProcessSize.cx);
        EXPECT_EQ(before.bottom - before.top, inProcessSize.cy);
        // The x position is 100, 110 and 120 in the three rounds, so the window really moves each
        // time. The zero width and height are ignored because of SWP_NOSIZE.
        SetWindowPos(hostWindow.Get(), nullptr, 100 + round * 10, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        RECT after = {};
        GetWindowRect(editor, &after);
        POINT origin = {0, 0};
        ClientToScreen(hostWindow.Get(), &origin);
        EXPECT_EQ(after.left, origin.x) << "the page sits at its parent's client origin";
        EXPECT_EQ(after.top, origin.y);
        if (round == 0) {
            // Compared in the first round alone: the reference was played by a fresh module, and
            // in later rounds this one already has a phrase behind it.
            EXPECT_TRUE(SameBytes(Play(*isolated, 2), inProcessWithEditor)) << "played with the editor open";
        }
        isolated->CloseEditor();
        EXPECT_FALSE(IsWindow(page)) << "closing the editor takes the page's window away";
        // The editor window is the host's to destroy, as in-process.
        EXPECT_TRUE(DestroyWindow(editor));
    }
    EXPECT_EQ(FaultOf(*isolated), "");
}

// The two lanes at once, as a host drives them: blocks on its audio thread
// while its user-interface thread opens and closes the editor and saves.
TEST_F(IsolationTest, AudioAndTheEditorRunAtOnce)
{
    std::vector<double> expected;
    {
        // The reference plays alone and in-process: 400 blocks of 256 frames in two channels,
        // 204800 values. A note is sent before every fiftieth block, from 0x51 at block 0 to 0x58
        // at block 350.
        auto reference = Make(kSample, false);
        for (int i = 0; i < 400; ++i) {
            if (i % 50 == 0) reference->Notes({0x51 + i / 50}, {100});
            const auto block = reference->Render(256, 2);
            expected.insert(expected.end(), block.begin(), block.end());
        }
    }
    auto isolated = Make(kSample, true);
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    std::vector<double> played;
    // The same blocks and notes as in the reference. played belongs to this thread until the join,
    // and the main thread does not touch it before then.
    std::thread audio([&] {
        for (int i = 0; i < 400; ++i) {
            if (i % 50 == 0) isolated->Notes({0x51 + i / 50}, {100});
            const auto block = isolated->Render(256, 2);
            played.insert(played.end(), block.begin(), block.end());
        }
    });
    // Runs on the thread that made the module, while blocks go through on the other. Saving with
    // the editor open makes the two user-interface requests overlap as well.
    for (int round = 0; round < 5; ++round) {
        const HWND editor = isolated->OpenEditor(hostWindow.Get());
        EXPECT_NE(editor, nullptr) << "round " << round;
        MemoryDataStream stream;
        isolated->Save(stream);
        EXPECT_FALSE(stream.bytes.empty()) << "round " << round;
        isolated->CloseEditor();
        if (editor != nullptr) DestroyWindow(editor);
    }
    // Needed before played is compared, and before the module is destroyed at the end of the test.
    audio.join();
    EXPECT_EQ(FaultOf(*isolated), "");
    EXPECT_TRUE(SameBytes(played, expected)) << "the editor and the state change nothing the blocks play";
}

// Blocks cross at whatever pace the host keeps, and a change of pace finds
// the instrument's process where it waits: paced until it has the rhythm,
// then back to back (the blocks come while it naps or sleeps before the next
// is due), faster, slower (after its spin has ended), and after pauses long
// past any spin (it sleeps, and must be woken). A lost wake-up shows as a
// block that misses its deadline and a faulted module.
TEST_F(IsolationTest, BlocksArriveAtEveryPaceAndAfterPauses)
{
    struct Phase {
        const char* name;
        DWORD pauseMs;  // before the phase
        DWORD periodMs;  // between its blocks; 0: back to back
        int blocks;
    } const phases[] = {
        {"paced", 0, 6, 40},          {"back to back after paced", 0, 0, 20}, {"paced again", 0, 6, 20},
        {"twice as fast", 0, 3, 20},  {"twice as slow", 0, 12, 10},           {"after a pause of 30 ms", 30, 6, 10},
        {"after a pause of 400 ms", 400, 6, 10}, {"back to back after a pause", 400, 0, 10},
    };
    auto inProcess = Make(kSample, false);
    auto isolated = Make(kSample, true);
    inProcess->Notes({0x51, 0x55}, {100, 90});
    isolated->Notes({0x51, 0x55}, {100, 90});
    for (const auto& phase : phases) {
        Sleep(phase.pauseMs);
        std::vector<double> here;
        std::vector<double> there;
        for (int i = 0; i < phase.blocks; ++i) {
            if (phase.periodMs > 0) Sleep(phase.periodMs);
            const auto block = isolated->Render(256, 2);
            there.insert(there.end(), block.begin(), block.end());
            const auto reference = inProcess->Render(256, 2);
            here.insert(here.end(), reference.begin(), reference.end());
        }
        EXPECT_EQ(FaultOf(*isolated), "") << phase.name;
        EXPECT_TRUE(Sounds(here)) << phase.name;
        EXPECT_TRUE(SameBytes(here, there)) << phase.name;
    }
}

// The priority of a host thread's own, as another process reads it.
int PriorityOfSomeThread(DWORD process, int wanted)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return THREAD_PRIORITY_ERROR_RETURN;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int found = THREAD_PRIORITY_ERROR_RETURN;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        if (GetThreadPriority(thread) == wanted) found = wanted;
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

// Two host threads of different priorities render in turn: every block
// crosses, plays as in-process, and the instrument's audio thread takes the
// priority of the thread that renders.
TEST_F(IsolationTest, TwoHostThreadsRenderInTurnAtTheirPriorities)
{
    auto inProcess = Make(kSample, false);
    auto isolated = Make(kSample, true);
    DWORD child = 0;
    ASSERT_EQ(IsolatedChildren(&child), 1);
    inProcess->Notes({0x51}, {100});
    isolated->Notes({0x51}, {100});
    std::vector<double> here;
    std::vector<double> there;
    for (int turn = 0; turn < 6; ++turn) {
        const int priority = turn % 2 == 0 ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_ABOVE_NORMAL;
        std::thread([&] {
            SetThreadPriority(GetCurrentThread(), priority);
            for (int i = 0; i < 10; ++i) {
                Sleep(turn % 3 == 2 ? 6 : 0);
                const auto block = isolated->Render(256, 2);
                there.insert(there.end(), block.begin(), block.end());
                const auto reference = inProcess->Render(256, 2);
                here.insert(here.end(), reference.begin(), reference.end());
            }
        }).join();
        EXPECT_EQ(PriorityOfSomeThread(child, priority), priority) << "turn " << turn;
    }
    EXPECT_EQ(FaultOf(*isolated), "");
    EXPECT_TRUE(SameBytes(here, there));
}

// A plug-in that leaves the x87 rounding toward zero in method 15: the
// instrument's process's guard puts it back and records it, and the host's
// side tells it as in-process (export 7); the blocks still match.
TEST_F(IsolationTest, FloatingPointChangesAreToldAsInProcess)
{
    const std::string clsid = FaultyText(Fault::kScriptedByEnvironment);
    uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    // The script is the site, the fault and a control word in hexadecimal. The fault is 0 as the
    // plug-in is to change the rounding and nothing else; a current word of 0x037F, for example,
    // gives 0x0F7F.
    char script[48];
    std::snprintf(script, sizeof script, "%d 0 %x", static_cast<int>(ScriptedSite::kDirectRender),
                  static_cast<unsigned>(control | 0x0C00));
    // Set before either module is made, so that the plug-in in this process and the one in the new
    // process, which inherits the environment, follow the same script.
    ASSERT_TRUE(SetEnvironmentVariableA(kFaultyScriptVariable, script));
    auto inProcess = Make(clsid, false);
    auto isolated = Make(clsid, true);
    SetEnvironmentVariableA(kFaultyScriptVariable, nullptr);
    EXPECT_TRUE(SameBytes(Play(*inProcess, 2), Play(*isolated, 2)));
    const std::string here = host_->FloatingPointChangesOf(inProcess->Get());
    // Checks the in-process text by itself first, as two empty texts would otherwise pass the
    // comparison below.
    EXPECT_NE(here.find("rounding toward zero"), std::string::npos) << here;
    EXPECT_EQ(host_->FloatingPointChangesOf(isolated->Get()), here);
    EXPECT_EQ(FaultOf(*isolated), "");
}

enum class Provoke { kNothing, kRender, kNotes, kSave, kLoad, kEditor };

// Leads the host's calls to the point where the chosen fault happens. It also checks what the host
// gets from the faulted call itself, and so is meant for modules that do fault there.
void ProvokeIn(HostedModule& module, Provoke provoke)
{
    switch (provoke) {
    case Provoke::kNothing: break;
    case Provoke::kRender: module.Render(256, 2); break;
    case Provoke::kNotes:
        module.Notes({0x51}, {100});
        // The render makes sure that the notes reach the plug-in, whether they are handed over at
        // once or with the next block.
        module.Render(256, 2);
        break;
    case Provoke::kSave: {
        MemoryDataStream stream;
        module.Save(stream);
        EXPECT_TRUE(stream.bytes.empty()) << "a save that faulted gives the host nothing";
        break;
    }
    case Provoke::kLoad: {
        MemoryDataStream stream;
        // A stream with content, so that there is a state to hand to the plug-in's Load.
        stream.bytes.assign(24, 1);
        module.Load(stream);
        break;
    }
    case Provoke::kEditor: {
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        EXPECT_EQ(module.OpenEditor(hostWindow.Get()), nullptr) << "a page that faulted opens nothing";
        // Closing after a failed opening has to be harmless, as a host may do so without looking
        // at the result.
        module.CloseEditor();
        break;
    }
    }
}

// A fault the instrument's process's own guard contains, at each site the
// adapter calls the plug-in, is told exactly as the same fault in the host's
// process: the same text, down to the offset in the plug-in's DLL.
TEST_F(IsolationTest, AContainedFaultReadsAsInProcess)
{
    struct Case {
        const char* name;
        ScriptedSite site;
        TestFault fault;
        Provoke provoke;
        const char* call;
    } const cases[] = {
        {"access violation in the constructor", ScriptedSite::kConstructor, TestFault::kAccessViolation, Provoke::kNothing,
         "CoCreateInstance"},
        {"access violation in method 15", ScriptedSite::kDirectRender, TestFault::kAccessViolation, Provoke::kRender,
         "Render (method 15)"},
        {"division by zero in method 15", ScriptedSite::kDirectRender, TestFault::kDivisionByZero, Provoke::kRender,
         "Render (method 15)"},
        {"illegal instruction in method 15", ScriptedSite::kDirectRender, TestFault::kIllegalInstruction,
         Provoke::kRender, "Render (method 15)"},
        {"C++ exception escaping method 15", ScriptedSite::kDirectRender, TestFault::kCxxException, Provoke::kRender,
         "Render (method 15)"},
        {"stack overflow in method 15", ScriptedSite::kDirectRender, TestFault::kStackOverflow, Provoke::kRender,
         "Render (method 15)"},
        {"access violation in method 9", ScriptedSite::kTakeEvents, TestFault::kAccessViolation, Provoke::kNotes,
         "TakeEvents (method 9)"},
        {"access violation in Load", ScriptedSite::kLoad, TestFault::kAccessViolation, Provoke::kLoad, "Load"},
        {"access violation in Save", ScriptedSite::kSave, TestFault::kAccessViolation, Provoke::kSave, "Save"},
        {"access violation in the page's Activate", ScriptedSite::kActivate, TestFault::kAccessViolation,
         Provoke::kEditor, "Activate"},
    };
    const std::string clsid = FaultyText(Fault::kScriptedByEnvironment);
    for (const auto& c : cases) {
        const std::string script = std::to_string(static_cast<int>(c.site)) + " " + std::to_string(static_cast<int>(c.fault));
        ASSERT_TRUE(SetEnvironmentVariableA(kFaultyScriptVariable, script.c_str()));
        auto inProcess = Make(clsid, false);
        auto isolated = Make(clsid, true);
        ASSERT_NE(inProcess->Get(), nullptr) << c.name;
        ASSERT_NE(isolated->Get(), nullptr) << c.name;
        // Still set here: the page is made when the editor opens.
        ProvokeIn(*inProcess, c.provoke);
        ProvokeIn(*isolated, c.provoke);
        SetEnvironmentVariableA(kFaultyScriptVariable, nullptr);
        const std::string here = FaultOf(*inProcess);
        EXPECT_NE(here.find(std::string(FaultExceptionName(c.fault))), std::string::npos) << c.name << ": " << here;
        EXPECT_NE(here.find(std::string(" during ") + c.call + " ("), std::string::npos) << c.name << ": " << here;
        EXPECT_EQ(FaultOf(*isolated), here) << c.name;
        EXPECT_TRUE(AllZero(isolated->Render(256, 2))) << c.name;
        EXPECT_FALSE(isolated->HasEditorPage(0)) << c.name;
    }
}

struct IsolatedFault {
    const char* name;
    Fault fault;
    Provoke provoke;
    std::vector<const char*> says;  // parts of the module's fault text; none: any outcome is safe
    // Parts of another text that may come instead: the process's own guard
    // may end an endless loop in plug-in code first.
    std::vector<const char*> orSays = {};
};

// True when there are no parts, so an empty list accepts any text. The caller has to exclude that
// case where it is not wanted.
bool SaysAll(const std::string& text, const std::vector<const char*>& parts)
{
    return std::all_of(parts.begin(), parts.end(), [&](const char* part) { return text.find(part) != std::string::npos; });
}

const IsolatedFault kIsolatedFaults[] = {
    {"access violation in Receive", Fault::kCrashInReceive, Provoke::kRender,
     {"access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x", " during Receive (C0000005)"}},
    {"access violation in method 15", Fault::kCrashesInDirectRender, Provoke::kRender,
     {"access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x", " during Render (method 15) (C0000005)"}},
    {"C++ exception escaping Save", Fault::kThrowsInSave, Provoke::kSave,
     {"C++ exception thrown by Quillmere Faulty Instruments.dll during Save (E06D7363)"}},
    {"stack overflow in method 9", Fault::kOverflowsInNotes, Provoke::kNotes, {"stack overflow", "during TakeEvents (method 9)"}},
    {"access violation asked for its state", Fault::kCrashWhenAskedForState, Provoke::kSave,
     {"access violation", "during QueryInterface"}},
    {"a hang in Receive", Fault::kHangInReceive, Provoke::kRender,
     {"the instrument's process did not answer within 2 s during an audio block; ended"}},
    {"a fault on the plug-in's own thread", Fault::kCrashesOnOwnThread, Provoke::kRender,
     {"the instrument's process ended: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x",
      " on a thread of the plug-in's own (C0000005), during an audio block"}},
    {"the exception chain ended, then a fault", Fault::kBreaksChainAndCrashes, Provoke::kRender,
     {"the instrument's process ended: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x",
      " (C0000005), during an audio block"}},
    {"a deadlock", Fault::kDeadlocks, Provoke::kRender,
     {"the instrument's process did not answer within 2 s during an audio block; ended"}},
    {"an endless loop", Fault::kLoopsForEver, Provoke::kRender,
     {"the instrument's process did not answer within 2 s during an audio block; ended"},
     {"stuck for ", " in Receive"}},
    {"heap corruption", Fault::kCorruptsHeap, Provoke::kRender, {}},
};

// Each fault, isolated, beside a healthy in-process module made before it:
// the host lives on, the faulted module says what happened, is silent, deaf,
// without editor or state and ends cleanly, and the healthy one plays what
// it plays when nothing faults.
TEST_F(IsolationTest, WhatFaultsInTheInstrumentsProcessStaysThere)
{
    // Played before any fault and used for every round; each round's healthy module is new, so its
    // phrase starts from the same state.
    std::vector<double> expected;
    {
        auto reference = Make(kSample, false);
        expected = Play(*reference, 2);
    }
    // Wine keeps a handle for each filter graph ever made: the healthy modules' graphs.
    const long graphHandles = ProcessUse::BareFilterGraphGrowth(static_cast<int>(std::size(kIsolatedFaults))).handles;
    const ProcessUse before = ProcessUse::Now();
    for (const auto& c : kIsolatedFaults) {
        auto healthy = Make(kSample, false);
        auto faulty = Make(FaultyText(c.fault), true);
        ASSERT_NE(faulty->Get(), nullptr) << c.name;
        ProvokeIn(*faulty, c.provoke);
        const std::string said = FaultOf(*faulty);
        // The test for an empty orSays is needed because SaysAll accepts everything for an empty
        // list; without it, faults that have no second text would pass with any first one.
        EXPECT_TRUE(SaysAll(said, c.says) || (!c.orSays.empty() && SaysAll(said, c.orSays))) << c.name << ": " << said;
        if (!c.says.empty()) {
            // A note after the fault must be ignored, as the silent block that follows shows.
            faulty->Notes({0x51}, {100});
            EXPECT_TRUE(AllZero(faulty->Render(256, 2))) << c.name;
            EXPECT_FALSE(faulty->HasEditorPage(0)) << c.name;
            MemoryDataStream stream;
            faulty->Save(stream);
            EXPECT_TRUE(stream.bytes.empty()) << c.name;
            faulty->Load(stream);
        } else {
            // Where the outcome is open, the block may be sound or silence, but an infinity or a
            // NaN must not reach the host.
            const auto block = faulty->Render(256, 2);
            EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](double v) { return std::isfinite(v); })) << c.name;
        }
        // Ended before the healthy module plays, so the comparison covers the teardown as well as
        // the fault.
        faulty->End();
        EXPECT_TRUE(SameBytes(Play(*healthy, 2), expected)) << c.name << ": the healthy module beside it";
    }
    EXPECT_EQ(IsolatedChildren(), 0);
    const ProcessUse after = ProcessUse::Now();
    EXPECT_LE(after.handles - before.handles, graphHandles) << "handles the ended modules left";
}

// Killed with a code of the killer's, or with 0, which is also what a Wine
// process ended by SIGKILL reports: the text says which it can tell.
TEST_F(IsolationTest, AProcessKilledFromOutsideMidRenderLeavesASilentModule)
{
    struct Case {
        UINT code;
        const char* text;
    } const cases[] = {
        {0xDEAD, "the instrument's process ended: exit code 57005, during an audio block"},
        {0, "the instrument's process ended from outside, with no word of its own, during an audio block"},
    };
    for (const auto& c : cases) {
        auto healthy = Make(kSample, false);
        auto isolated = Make(kSample, true);
        DWORD child = 0;
        ASSERT_EQ(IsolatedChildren(&child), 1);
        isolated->Notes({0x51}, {100});
        EXPECT_TRUE(Sounds(isolated->Render(256, 2)));
        std::atomic<bool> killed{false};
        std::thread killer([&] {
            Sleep(100);
            const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child);
            TerminateProcess(process, c.code);
            CloseHandle(process);
            killed = true;
        });
        const DWORD start = GetTickCount();
        while (FaultOf(*isolated).empty() && GetTickCount() - start < kHangMs) isolated->Render(256, 2);
        killer.join();
        ASSERT_TRUE(killed);
        EXPECT_EQ(FaultOf(*isolated), c.text);
        EXPECT_TRUE(AllZero(isolated->Render(256, 2)));
        EXPECT_FALSE(isolated->HasEditorPage(0));
        isolated->End();
        std::vector<double> expected;
        {
            auto reference = Make(kSample, false);
            expected = Play(*reference, 2);
        }
        EXPECT_TRUE(SameBytes(Play(*healthy, 2), expected)) << c.text;
    }
}

// Modules made and ended one after another, each in a new process, or
// beside a module that lives, so that each may take the spare process and
// another spare is started for the next.
TEST_F(IsolationTest, ManyIsolatedModulesLeaveNothingInTheHost)
{
    struct Case {
        const char* name;
        bool spare;
        int modules;
    } const cases[] = {
        {"each in a new process", false, 200},
        {"beside a module that lives, with a spare", true, 50},
    };
    for (const auto& c : cases) {
        user_->Set("Spare", c.spare ? 1 : 0);
        auto round = [&](int modules) {
            std::unique_ptr<HostedModule> keeper = c.spare ? Make(kSample, true) : nullptr;
            for (int i = 0; i < modules; ++i) {
                auto module = Make(kSample, true);
                ASSERT_NE(module->Get(), nullptr) << c.name << ", module " << i;
            }
        };
        round(2);  // the first ones settle what stays for good
        const ProcessUse before = ProcessUse::Now();
        const int threadsBefore = ThreadsOf(GetCurrentProcessId());
        round(c.modules);
        const ProcessUse after = ProcessUse::Now();
        EXPECT_EQ(ThreadsOf(GetCurrentProcessId()), threadsBefore) << c.name;
        EXPECT_LE(after.handles - before.handles, 2) << c.name;
        EXPECT_LE(after.privateBytes - before.privateBytes, 256 * 1024) << c.name;
        EXPECT_EQ(IsolatedChildren(), 0) << c.name;
    }
}

// The channel's replies overwritten by the plug-in's own thread, over and
// over: counts past every buffer, texts without end, a window that is not its.
TEST_F(IsolationTest, AHostileReplyChangesNothingInTheHost)
{
    std::vector<double> expected;
    {
        auto reference = Make(kSample, false);
        expected = Play(*reference, 2);
    }
    auto healthy = Make(kSample, false);
    OwnedWindow hostWindow = TopLevelTestWindow("host");
    for (int round = 0; round < 4; ++round) {
        auto hostile = Make(FaultyText(Fault::kScribblesOnChannel), true);
        ASSERT_NE(hostile->Get(), nullptr);
        DWORD child = 0;
        ASSERT_EQ(IsolatedChildren(&child), 1);
        for (int i = 0; i < 20; ++i) hostile->Render(256, 2);
        MemoryDataStream stream;
        hostile->Save(stream);
        EXPECT_LE(stream.bytes.size(), 1024u) << "round " << round;
        const std::string afterSave = FaultOf(*hostile);
        EXPECT_TRUE(afterSave.empty() ||
                    (afterSave.rfind("the instrument's process sent a malformed reply while saving the state", 0) == 0 &&
                     afterSave.size() >= 7 && afterSave.compare(afterSave.size() - 7, 7, "; ended") == 0))
            << afterSave;
        const HWND editor = hostile->OpenEditor(hostWindow.Get());
        if (editor != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(GetWindow(editor, GW_CHILD), &owner);
            EXPECT_EQ(owner, child) << "only a window of the instrument's process sits in the editor";
            hostile->CloseEditor();
            DestroyWindow(editor);
        }
        // Its crash record claims to be written and has no end.
        if (afterSave.empty()) {
            const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child);
            TerminateProcess(process, 1);
            WaitForSingleObject(process, kHangMs);
            CloseHandle(process);
            hostile->Render(256, 2);
            const std::string ended = FaultOf(*hostile);
            EXPECT_EQ(ended.rfind("the instrument's process ended: zzz", 0), 0u) << ended;
            EXPECT_LT(ended.size(), 700u);
        }
    }
    EXPECT_TRUE(SameBytes(Play(*healthy, 2), expected));
}

// The page's thread hangs while audio stays healthy; the host then destroys
// its own window without closing the editor first, or shows the editor
// again after hiding it. The platform's sends to the page's window wait for
// that thread: the page's process is ended within the editor's deadline of
// its hang, whether or not a send waits, which frees them, and the host
// lives on.
TEST_F(IsolationTest, AHungPageIsEndedBeforeTheHostsWindowWaitsPastTheEditorsDeadline)
{
    struct Case {
        const char* name;
        void (*act)(OwnedWindow& hostWindow, HWND editor);
    } const cases[] = {
        {"the host destroys its window", [](OwnedWindow& hostWindow, HWND) { DestroyWindow(hostWindow.Release()); }},
        {"the host hides the editor and shows it again",
         [](OwnedWindow&, HWND editor) {
             ShowWindow(editor, SW_HIDE);
             ShowWindow(editor, SW_SHOW);
         }},
    };
    for (const auto& c : cases) {
        HostileSignal hung;
        auto module = Make(HostileText(Hostility::kHangsPageOnRequest), true);
        ASSERT_NE(module->Get(), nullptr) << c.name;
        OwnedWindow hostWindow = TopLevelTestWindow("host");
        const HWND editor = module->OpenEditor(hostWindow.Get());
        ASSERT_NE(editor, nullptr) << c.name;
        ShowWindow(hostWindow.Get(), SW_SHOW);
        ShowWindow(editor, SW_SHOW);
        const HWND page = GetWindow(editor, GW_CHILD);
        ASSERT_TRUE(PostMessageA(page, kHangPageMessage, 0, 0)) << c.name;
        ASSERT_TRUE(hung.Reached(1, kHangMs)) << c.name << ": the page's thread never began to hang";
        const DWORD hungAt = GetTickCount();
        module->Notes({0x51}, {100});
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(Sounds(module->Render(256, 2))) << c.name << ", block " << i;
        }
        EXPECT_EQ(FaultOf(*module), "") << c.name << ": audio plays on while only the page hangs";
        const DWORD start = GetTickCount();
        c.act(hostWindow, editor);
        const DWORD waited = GetTickCount() - start;
        // The editor's deadline (10 s, as the fault says) ends the page's
        // process long before its hang would; how long after the deadline is
        // the machine's, so the bound is one only the hang reaches.
        EXPECT_LE(waited, kHangMs) << c.name << ": the host's window thread waited " << waited << " ms";
        while (FaultOf(*module).empty() && GetTickCount() - hungAt < kHangMs) Sleep(50);
        EXPECT_LE(GetTickCount() - hungAt, kHangMs) << c.name << ": the hung page's process lived on";
        EXPECT_EQ(FaultOf(*module), "the instrument's page did not answer within 10 s; ended") << c.name;
        EXPECT_EQ(IsolatedChildren(), 0) << c.name;
        EXPECT_TRUE(AllZero(module->Render(256, 2))) << c.name;
        module->CloseEditor();
    }
}

// A save that trickles, or claims more than it brings: ended within a bound
// of the size it announced, and the host's memory grows by no more than what
// arrived, never by what was claimed.
TEST_F(IsolationTest, ASaveThatTricklesOrClaimsTooMuchFaultsWithinItsBound)
{
    struct Case {
        const char* name;
        Hostility hostility;
        const char* says;
    } const cases[] = {
        {"chunks of one byte of a claimed 256 MB", Hostility::kSavesOneByteChunks,
         "the instrument's process sent a malformed reply while saving the state (a chunk of 1 bytes where 262144 were "
         "due); ended"},
        {"chunks of empty appends", Hostility::kSavesEmptyAppends,
         "the instrument's process sent a malformed reply while saving the state (an empty append); ended"},
        {"a state of 1 MB, a chunk a second", Hostility::kSavesSlowly,
         "the instrument's process did not send its state of 1048576 bytes within 2.4 s while saving the state; ended"},
    };
    for (const auto& c : cases) {
        HostileSignal armed;
        auto module = Make(HostileText(c.hostility), true);
        ASSERT_NE(module->Get(), nullptr) << c.name;
        const long long before = ProcessUse::Now().privateBytes;
        PeakMemory peak;
        MemoryDataStream stream;
        const DWORD start = GetTickCount();
        module->Save(stream);
        const DWORD took = GetTickCount() - start;
        const long long grew = peak.Stop() - before;
        EXPECT_EQ(FaultOf(*module), c.says) << c.name;
        EXPECT_TRUE(stream.bytes.empty()) << c.name;
        // Ended by the bound the fault names: a trickle of 256 MB would take hours.
        EXPECT_LE(took, kHangMs) << c.name;
        EXPECT_LE(grew, 16ll * 1024 * 1024) << c.name << ": the host's memory grew by " << grew;
        EXPECT_EQ(IsolatedChildren(), 0) << c.name;
    }
}

// What the plug-in starts is in the module's job: it has none of the
// channel's handles, and it ends with the module.
TEST_F(IsolationTest, AGrandchildHasNoneOfTheChannelsHandlesAndGoesWithTheModule)
{
    HostileSignal armed;
    auto module = Make(HostileText(Hostility::kStartsAGrandchild), true);
    ASSERT_NE(module->Get(), nullptr);
    DWORD child = 0;
    ASSERT_EQ(IsolatedChildren(&child), 1);
    const std::vector<DWORD> grandchildren = ChildrenOf(child, kGrandchildName);
    ASSERT_EQ(grandchildren.size(), 1u);
    const HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_DUP_HANDLE, FALSE, grandchildren[0]);
    ASSERT_NE(grandchild, nullptr);
    // One handle of this process planted in it shows that the search below finds what is there.
    HANDLE planted = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), grandchild, &planted, SYNCHRONIZE, FALSE, 0));
    int hostHandles = 0;
    int sections = 0;
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(grandchild, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            continue;
        }
        // The host's handle in the child may only wait: its process is named through a copy that may ask.
        HANDLE asking = nullptr;
        if (DuplicateHandle(grandchild, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &asking,
                            PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
            if (GetProcessId(asking) == GetCurrentProcessId()) ++hostHandles;
            CloseHandle(asking);
        }
        if (const void* view = MapViewOfFile(copy, FILE_MAP_READ, 0, 0, sizeof(uint32_t))) {
            if (*static_cast<const uint32_t*>(view) == channel::kMagic) ++sections;
            UnmapViewOfFile(view);
        }
        CloseHandle(copy);
    }
    EXPECT_EQ(hostHandles, 1) << "handles of the host's process, the planted one included";
    EXPECT_EQ(sections, 0) << "the channel's section";
    module->End();
    EXPECT_EQ(WaitForSingleObject(grandchild, kHangMs), WAIT_OBJECT_0) << "the grandchild outlived its module";
    CloseHandle(grandchild);
}

// A host killed while its instrument's process is held in plug-in code on
// every thread it serves with: nothing of that process, nor what it
// started, is left a few seconds later.
TEST_F(IsolationTest, NothingOfTheInstrumentsProcessOutlivesAKilledHost)
{
    struct Case {
        const char* name;
        Hostility hostility;
        const char* drive;
        int places;  // where the instrument signals before it sleeps
        const char* group;  // null: a process of its own
    } const cases[] = {
        {"hanging in its constructor, with a grandchild", Hostility::kHangsInConstructor, "make", 1, nullptr},
        {"sleeping in a render and a save at once", Hostility::kSleepsInRenderAndSave, "render-and-save", 2, nullptr},
        {"hanging in its constructor in a group's process", Hostility::kHangsInConstructor, "make", 1, "strings"},
        {"sleeping in a render and a save at once in a group's process", Hostility::kSleepsInRenderAndSave,
         "render-and-save", 2, "strings"},
    };
    for (const auto& c : cases) {
        HostileSignal signal;
        std::string command = std::string("\"") + kIsolationHostProgram + "\" " + HostileText(c.hostility) + " " + c.drive;
        if (c.group != nullptr) command += std::string(" ") + c.group;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION host = {};
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &startup, &host))
            << c.name;
        CloseHandle(host.hThread);
        const bool reached = signal.Reached(c.places, kHangMs);
        // The instrument's process and what it started, held open before the host goes.
        std::vector<HANDLE> family;
        for (const DWORD child : ChildrenOf(host.dwProcessId, kIsolatedProgram)) {
            family.push_back(OpenProcess(SYNCHRONIZE, FALSE, child));
            for (const DWORD grandchild : ChildrenOf(child)) family.push_back(OpenProcess(SYNCHRONIZE, FALSE, grandchild));
        }
        const DWORD killedAt = GetTickCount();
        TerminateProcess(host.hProcess, 9);
        WaitForSingleObject(host.hProcess, kHangMs);
        CloseHandle(host.hProcess);
        EXPECT_TRUE(reached) << c.name << ": the instrument never reached its hang";
        EXPECT_GE(family.size(), c.hostility == Hostility::kHangsInConstructor ? 2u : 1u) << c.name;
        const DWORD start = GetTickCount();
        for (const HANDLE process : family) {
            const DWORD spent = GetTickCount() - start;
            EXPECT_EQ(WaitForSingleObject(process, spent < kHangMs ? kHangMs - spent : 0), WAIT_OBJECT_0)
                << c.name << ": a process outlived the host";
            CloseHandle(process);
        }
        if (c.group == nullptr) {
            RecordProperty(c.hostility == Hostility::kHangsInConstructor ? "constructorEndMs" : "sleepingEndMs",
                           static_cast<int>(GetTickCount() - killedAt));
        }
    }
}

// --- Handles and texts of the instrument's process's start ---

// What of the channel one process holds: sections that carry the channel's
// magic, handles of this process, and every handle at all.
struct HeldHandles {
    int sections = 0;
    int hostProcess = 0;
    int all = 0;
};

HeldHandles HandlesIn(HANDLE process)
{
    HeldHandles held;
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            continue;
        }
        ++held.all;
        HANDLE asking = nullptr;
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &asking,
                            PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
            if (GetProcessId(asking) == GetCurrentProcessId()) ++held.hostProcess;
            CloseHandle(asking);
        }
        if (const void* view = MapViewOfFile(copy, FILE_MAP_READ, 0, 0, sizeof(uint32_t))) {
            if (*static_cast<const uint32_t*>(view) == channel::kMagic) ++held.sections;
            UnmapViewOfFile(view);
        }
        CloseHandle(copy);
    }
    return held;
}

// A process this one starts as a host starts its tools, inheriting every
// inheritable handle; held suspended (it never runs) while its handles are read.
HeldHandles HandlesOfAnInheritingProcess()
{
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_list_tests";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    HeldHandles held;
    held.all = -1;
    if (!CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
        return held;
    }
    held = HandlesIn(started.hProcess);
    TerminateProcess(started.hProcess, 0);
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return held;
}

// While one host thread makes isolated modules, another starts its own
// tools with inheritance: none of them gets a handle of any channel.
TEST_F(IsolationTest, ProcessesTheHostStartsMeanwhileGetNoneOfTheChannelsHandles)
{
    const HeldHandles baseline = HandlesOfAnInheritingProcess();
    ASSERT_GE(baseline.all, 0);
    ASSERT_EQ(baseline.sections, 0);
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::thread maker([&] {
        user_->Choose(kSample, 1);
        while (!done) {
            HostedModule module(handler_, kSample);
            if (module.Get() != nullptr) ++made;
        }
    });
    std::vector<HeldHandles> seen;
    for (int i = 0; i < 100; ++i) seen.push_back(HandlesOfAnInheritingProcess());
    done = true;
    maker.join();
    EXPECT_GT(made, 0) << "no module was made meanwhile";
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].sections, 0) << "process " << i << " got a channel's section";
        EXPECT_EQ(seen[i].hostProcess, baseline.hostProcess) << "process " << i << " got a handle of the host";
        EXPECT_EQ(seen[i].all, baseline.all) << "process " << i << " got handles the first one had not";
    }
    // And the instrument's process holds what it serves with: the section, the host, its events.
    auto module = Make(kSample, true);
    DWORD child = 0;
    ASSERT_EQ(IsolatedChildren(&child), 1);
    const HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, child);
    ASSERT_NE(process, nullptr);
    const HeldHandles served = HandlesIn(process);
    CloseHandle(process);
    EXPECT_EQ(served.sections, 1);
    EXPECT_EQ(served.hostProcess, 1);
    EXPECT_TRUE(Sounds(Play(*module, 2)));
}

// While an isolated module lives, a process waits ready for the next make,
// which takes it and starts none; the module plays as in-process, and the
// spare goes with the last module.
TEST_F(IsolationTest, TheNextModuleTakesTheWaitingSpareProcess)
{
    user_->Set("Spare", 1);
    std::vector<double> expected;
    {
        auto reference = Make(kSample, false);
        expected = Play(*reference, 2);
    }
    auto first = Make(kSample, true);
    ASSERT_NE(first->Get(), nullptr);
    // A generous bound that only a spare never started reaches.
    const DWORD start = GetTickCount();
    while (IsolatedChildren() < 2 && GetTickCount() - start < kHangMs) Sleep(10);
    const std::vector<DWORD> children = ChildrenOf(GetCurrentProcessId(), kIsolatedProgram);
    ASSERT_EQ(children.size(), 2u) << "no spare process waits";
    // The spare is the one started after the first module's.
    FILETIME created[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        const HANDLE child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, children[i]);
        ASSERT_NE(child, nullptr);
        FILETIME exited, kernel, user;
        GetProcessTimes(child, &created[i], &exited, &kernel, &user);
        CloseHandle(child);
    }
    const std::vector<DWORD> spare = {CompareFileTime(&created[0], &created[1]) > 0 ? children[0] : children[1]};
    auto second = Make(kSample, true);
    ASSERT_NE(second->Get(), nullptr);
    EXPECT_TRUE(SameBytes(Play(*second, 2), expected));
    // The second module is the spare's: its end from outside silences that module alone.
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, spare[0]);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    second->Render(256, 2);
    EXPECT_EQ(FaultOf(*second), "the instrument's process ended: exit code 57005, during an audio block");
    EXPECT_TRUE(SameBytes(Play(*first, 2), expected));
    EXPECT_EQ(FaultOf(*first), "");
    second->End();
    first->End();
    EXPECT_EQ(IsolatedChildren(), 0) << "a process outlived the last module";
}

// --- Many modules on one host thread ---

// One host thread renders many isolated modules in turn, in an order rotated
// every round, at two block sizes: each renders byte for byte what the same
// instrument renders in the host's process, whatever the modules beside it.
TEST_F(IsolationTest, ManyModulesRenderedInTurnEachRenderAsInProcess)
{
    for (const size_t count : {size_t{1}, size_t{4}, size_t{16}}) {
        std::vector<std::unique_ptr<HostedModule>> here, there;
        for (size_t i = 0; i < count; ++i) {
            here.push_back(Make(kSample, false));
            there.push_back(Make(kSample, true));
            ASSERT_NE(there.back()->Get(), nullptr) << count;
            // Each its own chord, so that a block handed to the wrong module shows.
            const int32_t code = 0x40 + static_cast<int32_t>(i);
            here.back()->Notes({code, code + 4}, {100, 90});
            there.back()->Notes({code, code + 4}, {100, 90});
        }
        std::vector<std::vector<double>> heard(count), played(count);
        for (size_t round = 0; round < 24; ++round) {
            const int32_t frames = round % 2 == 0 ? 256 : 64;
            for (size_t k = 0; k < count; ++k) {
                const size_t i = (round + k) % count;
                const auto a = there[i]->Render(frames, 2);
                const auto b = here[i]->Render(frames, 2);
                played[i].insert(played[i].end(), a.begin(), a.end());
                heard[i].insert(heard[i].end(), b.begin(), b.end());
            }
        }
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(FaultOf(*there[i]), "") << count << " modules, module " << i;
            EXPECT_TRUE(Sounds(heard[i])) << count << " modules, module " << i;
            EXPECT_TRUE(SameBytes(played[i], heard[i])) << count << " modules, module " << i;
        }
    }
}

// The adapter copied, with its isolated program, into a folder whose path is
// longer than the platform starts a program from: the module says so, with
// the path and the limit, where the platform's own error would name a file
// not found that is there.
TEST_F(IsolationTest, AProgramPathPastThePlatformsLimitIsSaidAsSuch)
{
    wchar_t here[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, here, MAX_PATH);
    std::wstring bin = here;
    bin = bin.substr(0, bin.find_last_of(L'\\'));
    // The platform's long form, which its file functions take past the limit.
    std::wstring folder = L"\\\\?\\" + bin;
    std::vector<std::wstring> made;
    for (int i = 0; i < 3; ++i) {
        folder += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
        CreateDirectoryW(folder.c_str(), nullptr);
        made.push_back(folder);
    }
    const std::wstring adapter = folder + L"\\Quillmere DXi Adapter.dll";
    const std::wstring program = folder + L"\\Quillmere DXi Isolated.exe";
    ASSERT_TRUE(CopyFileW((bin + L"\\Quillmere DXi Adapter.dll").c_str(), adapter.c_str(), FALSE)) << GetLastError();
    ASSERT_TRUE(CopyFileW((bin + L"\\Quillmere DXi Isolated.exe").c_str(), program.c_str(), FALSE)) << GetLastError();
    const HMODULE copy = LoadLibraryW(adapter.c_str());
    ASSERT_NE(copy, nullptr) << "error " << GetLastError();
    // The path as the copy itself reads it, which is what it starts the program from.
    wchar_t loaded[4096] = {};
    GetModuleFileNameW(copy, loaded, 4096);
    std::wstring expectedProgram = loaded;
    expectedProgram = expectedProgram.substr(0, expectedProgram.find_last_of(L'\\') + 1) + L"Quillmere DXi Isolated.exe";
    ASSERT_GE(expectedProgram.size(), static_cast<size_t>(MAX_PATH));
    char shown[320] = {};
    WideCharToMultiByte(CP_ACP, 0, expectedProgram.c_str(), -1, shown, sizeof shown - 1, nullptr, nullptr);
    {
        using CreateHandler = void*(__cdecl*)();
        using DescribeFault = int32_t(__cdecl*)(void* module, char* text, int32_t capacity);
        const auto create = reinterpret_cast<CreateHandler>(
            reinterpret_cast<void*>(GetProcAddress(copy, MAKEINTRESOURCEA(adapter_export::kCreateAdapterHandler))));
        const auto describe = reinterpret_cast<DescribeFault>(
            reinterpret_cast<void*>(GetProcAddress(copy, MAKEINTRESOURCEA(adapter_export::kVeskModuleFault))));
        ASSERT_NE(create, nullptr);
        ASSERT_NE(describe, nullptr);
        void* const handler = create();
        ASSERT_NE(handler, nullptr);
        TestHost::CallSlot(handler, handler_slot::kScan);
        user_->Choose(kSample, 1);
        void* const module =
            reinterpret_cast<void*>(TestHost::CallSlot(handler, handler_slot::kCreateModule, {Word(kSample)}));
        ASSERT_NE(module, nullptr);
        char text[1024] = {};
        EXPECT_EQ(describe(module, text, sizeof text), 1);
        const std::string expected = "the instrument's process could not be started: its path is " +
                                     std::to_string(expectedProgram.size()) +
                                     " characters long, more than the platform's limit of " +
                                     std::to_string(MAX_PATH - 1) + " (" + shown + ")";
        EXPECT_EQ(text, expected);
        EXPECT_EQ(IsolatedChildren(), 0);
        TestHost::CallSlot(module, kEnd, {kDeleteFlags});
        TestHost::CallSlot(handler, handler_slot::kEnd, {kDeleteFlags});
    }
    FreeLibrary(copy);
    DeleteFileW(adapter.c_str());
    DeleteFileW(program.c_str());
    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
}

}  // namespace
