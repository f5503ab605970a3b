// The host thread's state around a plug-in's calls, hosted in this process:
// floating-point modes, callee-saved registers, the exception chain, the x87
// stack, the apartment, the current directory, the error mode and the
// unhandled-exception filter a plug-in leaves changed are put back after the
// call and named among the module's changes.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <iterator>
#include <string>
#include <vector>

#include "HostExceptionFrame.h"
#include "ModuleSlots.h"

#include "FaultyModules.h"
#include "HostedModule.h"

namespace {

using namespace module_slot;

// Indexed by bits 8 and 9 of the x87 control word, its precision field: for 0x027F, (0x027F >> 8)
// & 3 is 2, so the name is "53-bit".
const char* const kPrecisionNames[] = {"24-bit", "reserved", "53-bit", "64-bit"};

// Runs the seven changes at each of three sites, making a fresh module for each pair. The host's
// modes are compared after creation and again after a block, and the healthy module's block must
// still equal the one rendered before any culprit existed.
TEST(ThreadState, FloatingPointModesAPlugInLeavesAreBackAfterEveryCallAndRecorded)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const Modes host = HostModes();
    // Kept because the expected text names the precision the host had before, which depends on how
    // this process was started.
    const std::string hostPrecision = kPrecisionNames[(host.x87 >> 8) & 3];
    const struct {
        const char* name;
        // A cleared mask bit means the exception is unmasked: ~0x0005 clears bit 0 (invalid) and
        // bit 2 (zero-divide). Setting both bits of 0x0C00 selects rounding toward zero, and
        // clearing 0x0300 selects 24-bit precision.
        uint16_t x87;    // 0: left alone
        // MXCSR keeps its masks higher up than the x87 word: 0x0280 is invalid (0x0080) plus
        // zero-divide (0x0200), and 0x0100 is denormal. 0x8040 joins flush-to-zero (0x8000) with
        // denormals-are-zero (0x0040). Rounding is the two-bit field 0x6000, cleared first so that
        // 0x2000 alone means down.
        uint32_t mxcsr;  // 0: left alone
        // Null for the precision row, whose text needs the host's own precision and is put
        // together inside the loop.
        const char* words;
    } changes[] = {
        {"x87 exceptions unmasked", static_cast<uint16_t>(host.x87 & ~0x0005), 0,
         "x87 exceptions unmasked (invalid, zero-divide)"},
        {"SSE exceptions unmasked", 0, host.mxcsr & ~0x0280u, "MXCSR exceptions unmasked (invalid, zero-divide)"},
        {"SSE denormal exception unmasked", 0, host.mxcsr & ~0x0100u, "MXCSR exceptions unmasked (denormal)"},
        {"flush-to-zero and denormals-are-zero", 0, host.mxcsr | 0x8040u, "MXCSR flush-to-zero and denormals-are-zero set"},
        {"x87 rounding toward zero", static_cast<uint16_t>(host.x87 | 0x0C00), 0, "x87 rounding toward zero (was nearest)"},
        {"SSE rounding down", 0, (host.mxcsr & ~0x6000u) | 0x2000u, "MXCSR rounding down (was nearest)"},
        {"x87 24-bit precision", static_cast<uint16_t>(host.x87 & ~0x0300), 0, nullptr},
    };
    // The second member is the name the adapter's text gives the call, so it must match the
    // recorded wording exactly.
    const struct {
        FaultSite site;
        const char* call;
    } sites[] = {{FaultSite::kDirectRender, "Render (method 15)"}, {FaultSite::kReceive, "Receive"}, {FaultSite::kConstructor, "CoCreateInstance"}};
    for (const auto& site : sites) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(change.name) + " in " + site.call);
            // Starts from a default script, so nothing set for the previous pair carries over into
            // this module.
            modules.script = InstrumentScript();
            // Chooses the path the block takes: method 15 is scripted for its own site alone, and
            // the Receive and constructor rows run with it off.
            modules.script.directRender = site.site == FaultSite::kDirectRender;
            modules.script.modesIn = site.site;
            modules.script.leftX87Control = change.x87;
            modules.script.leftMxcsr = change.mxcsr;
            HostedModule module(modules.Make(kScriptableInstrumentText));
            ASSERT_NE(module.Get(), nullptr);
            // For the constructor site the modes have already been changed by now, so this check
            // has to come before the first block. For the other two sites the change is due in the
            // render below.
            EXPECT_EQ(HostModes(), host) << "after the module was made";
            const std::vector<double> audio = module.Render();
            EXPECT_EQ(HostModes(), host) << "after a block";
            EXPECT_FALSE(AllZero(audio));
            EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "a mode change is no fault";

            const std::string words = change.words != nullptr ? change.words : "x87 precision 24-bit (was " + hostPrecision + ")";
            const std::string text = FaultyModules::Host().FloatingPointChangesOf(module.Get());
            // Asks with no buffer at all: the answer is still 1 when changes are recorded, so a
            // caller can test for them without fetching the text.
            EXPECT_EQ(FaultyModules::Host().ModuleFloatingPointChanges(module.Get(), nullptr, 0), 1) << text;
            EXPECT_EQ(text.find(std::string("during ") + site.call + ": " + words), 0u) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << "one change, one line: " << text;
            EXPECT_EQ(healthy.Render(), before);
        }
    }
    // Changes are booked to the module whose call made them: after 21 culprits on the same thread
    // the healthy one still has none.
    EXPECT_EQ(FaultyModules::Host().FloatingPointChangesOf(healthy.Get()), "");
}

// One call both leaves modes changed and faults, so the modes must be put back on the fault's way
// out as well as on a normal return. Both words changed in that call share one line, joined by ";
// ". The second half uses that text to try the export's buffer handling.
TEST(ThreadState, FloatingPointModesAreBackAfterAFaultAndTheChangesExportAnswersAnyBuffer)
{
    FaultyModules modules;
    TestHost& host = FaultyModules::Host();
    const Modes modes = HostModes();
    modules.script.directRender = true;
    modules.script.modesIn = FaultSite::kDirectRender;
    // Unmasks zero-divide alone (0x0004); the next line adds flush-to-zero (0x8000) without
    // denormals-are-zero, so the expected text names just these two.
    modules.script.leftX87Control = static_cast<uint16_t>(modes.x87 & ~0x0004);
    modules.script.leftMxcsr = modes.mxcsr | 0x8000u;
    modules.script.fault = TestFault::kAccessViolation;
    modules.script.faultIn = FaultSite::kDirectRender;
    HostedModule module(modules.Make(kScriptableInstrumentText));
    EXPECT_TRUE(AllZero(module.Render()));
    EXPECT_EQ(HostModes(), modes);
    EXPECT_FALSE(host.FaultOf(module.Get()).empty());
    const std::string whole = host.FloatingPointChangesOf(module.Get());
    EXPECT_EQ(whole.find("during Render (method 15): x87 exceptions unmasked (zero-divide); MXCSR flush-to-zero set"), 0u) << whole;

    // Must stay larger than the whole text plus two: the last capacity tried is the text's length
    // plus one, and the byte after that is read too.
    char text[512];
    // The capacity counts the terminator. 0 writes nothing, 1 just the terminator, and 17 gives
    // the 16 characters "during Render (m". The text's own length loses its last character, and
    // one more fits it exactly.
    for (const int32_t capacity : {0, 1, 2, 17, static_cast<int32_t>(whole.size()), static_cast<int32_t>(whole.size()) + 1}) {
        SCOPED_TRACE(capacity);
        // Refilled on each pass so that a byte written at or beyond the capacity shows up as
        // something other than 'x'.
        std::fill(std::begin(text), std::end(text), 'x');
        EXPECT_EQ(host.ModuleFloatingPointChanges(module.Get(), text, capacity), 1);
        if (capacity > 0) {
            EXPECT_EQ(std::string(text), whole.substr(0, static_cast<size_t>(capacity) - 1));
        }
        EXPECT_EQ(text[capacity], 'x') << "written past the buffer";
    }
    // A negative capacity still answers 1, as a size of 0 does.
    EXPECT_EQ(host.ModuleFloatingPointChanges(module.Get(), text, -5), 1);
    // Filled again so that the terminator found in text[0] below can only come from the call with
    // a null module, which answers 0 yet leaves an empty string.
    std::fill(std::begin(text), std::end(text), 'x');
    EXPECT_EQ(host.ModuleFloatingPointChanges(nullptr, text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(host.ModuleFloatingPointChanges(nullptr, nullptr, 0), 0);
}

// Unlike a changed mode, a damaged register or exception chain counts as a fault: the state is
// repaired, but the module's block is silent and its fault text names what was damaged and in
// which call.
TEST(ThreadState, AReturnThatLeavesARegisterOrTheChainWrongIsRepairedAndFaultsTheModule)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const struct {
        ReturnDamage damage;
        // This row turns method 15 off, so the block takes the graph path and the damage happens
        // in QueryInterface, as its expected text says.
        bool pinQuery;  // the graph path's query of the input pin, every block
        const char* text;
    } cases[] = {
        {ReturnDamage::kEbp, false, "returned with EBP changed during Render (method 15) (repaired)"},
        {ReturnDamage::kChain, false, "returned with the exception chain changed during Render (method 15) (repaired)"},
        {ReturnDamage::kEbx, false, "returned with EBX changed during Render (method 15) (repaired)"},
        {ReturnDamage::kEsi, false, "returned with ESI changed during Render (method 15) (repaired)"},
        {ReturnDamage::kEdi, false, "returned with EDI changed during Render (method 15) (repaired)"},
        {ReturnDamage::kNone, true, "returned with EBX changed during QueryInterface (repaired)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HostExceptionFrame hostHandler;
        modules.script = InstrumentScript();
        modules.script.directRender = !c.pinQuery;
        modules.script.returnDamage = c.damage;
        modules.script.pinQueryLeavesEbx = c.pinQuery;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        // A global switch, raised after the module was made and lowered right after its block, so
        // the queries during creation and the healthy module's later block run with it at 0.
        quillTestPinQueryDamages = c.pinQuery ? 1 : 0;
        // Render checks the stack and that the chain is the host's again.
        EXPECT_TRUE(AllZero(module.Render()));
        quillTestPinQueryDamages = 0;
        // Compared whole, not by its start, so the repair note must be there and nothing may
        // follow it.
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), c.text);
        // The host's own handler is still the one its next bug reaches.
        HostExceptionFrame::HostFault();
        EXPECT_EQ(hostHandler.Seen(), 1);
        EXPECT_EQ(healthy.Render(), before);
    }
}

// MMX code that returns without EMMS leaves every x87 register in use: the
// host's next x87 arithmetic that needs the stack would give NaN.
TEST(ThreadState, AnX87StackLeftInUseIsEmptiedAndNamedAmongTheChanges)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const Modes modes = HostModes();
    const struct {
        FaultSite site;
        const char* call;
    } sites[] = {{FaultSite::kDirectRender, "Render (method 15)"}, {FaultSite::kReceive, "Receive"}};
    for (const auto& site : sites) {
        SCOPED_TRACE(site.call);
        HostExceptionFrame hostHandler;
        modules.script = InstrumentScript();
        modules.script.directRender = site.site == FaultSite::kDirectRender;
        modules.script.x87LeftIn = site.site;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        ASSERT_NE(module.Get(), nullptr);
        // The samples are not looked at; the call is made for the state it leaves behind.
        module.Render();
        EXPECT_TRUE(X87StackTopEmpty()) << "the host's x87 stack is left in use";
        // Eight values on the stack at once, as a host's x87 sum may hold them.
        volatile long double one = 1.0L;
        long double sum = 0.0L;
        // Eight loads fill all eight x87 registers and seven faddp fold them into one, giving 8.0.
        // Were one register still in use, a load would overflow the stack and, with the exception
        // masked, yield NaN, which fails the comparison. This covers the registers that a look at
        // the top alone would miss.
        asm volatile(
            "fldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\tfldt %1\n\t"
            "faddp\n\tfaddp\n\tfaddp\n\tfaddp\n\tfaddp\n\tfaddp\n\tfaddp"
            : "=t"(sum)
            : "m"(one));
        EXPECT_EQ(sum, 8.0L);
        EXPECT_EQ(HostModes(), modes);
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "a stack left in use is no fault";
        const std::string text = FaultyModules::Host().FloatingPointChangesOf(module.Get());
        EXPECT_EQ(text, std::string("during ") + site.call + ": x87 stack left in use (emptied)");
        HostExceptionFrame::HostFault();
        EXPECT_EQ(hostHandler.Seen(), 1);
        EXPECT_EQ(healthy.Render(), before);
    }
}

// What careless plug-ins leave changed of the host thread's and the
// process's state, each in a call that is not on the audio path.
void UninitializeTwice()
{
    // COM counts a thread's initializations and ends the apartment when the count reaches zero, so
    // a second unbalanced call also takes away an initialization beyond the first.
    CoUninitialize();
    CoUninitialize();
}
// Counts as a change only while the process runs somewhere other than the root of C:, which the
// matching row relies on.
void ChangeDirectory() { SetCurrentDirectoryA("C:\\"); }
// Toggles the two bits instead of setting them, so the mode differs whatever it was: 0 becomes 3,
// and 3 becomes 0.
void ChangeErrorMode() { SetErrorMode(GetErrorMode() ^ (SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS)); }
LONG WINAPI PlugInsFilter(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }
void ReplaceFilter() { SetUnhandledExceptionFilter(&PlugInsFilter); }

// A snapshot compared as a whole. The result of the apartment query is kept beside the type, so a
// thread that lost its apartment differs from the host's even where the type alone would not tell.
struct ThreadState {
    APTTYPE apartment = APTTYPE_CURRENT;
    HRESULT inApartment = E_FAIL;
    std::string directory;
    UINT errorMode = 0;
    LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
    bool operator==(const ThreadState& o) const
    {
        return apartment == o.apartment && inApartment == o.inApartment && directory == o.directory &&
               errorMode == o.errorMode && filter == o.filter;
    }
};

ThreadState CurrentThreadState()
{
    ThreadState state;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    state.inApartment = CoGetApartmentType(&state.apartment, &qualifier);
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    state.directory = directory;
    state.errorMode = GetErrorMode();
    // Windows has no call that merely reads the filter: setting one returns the previous one, so
    // it is swapped for null and put back at once. Without the second call, taking the snapshot
    // would itself change the state being tested.
    state.filter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(state.filter);
    return state;
}

// Each misdeed runs while the module is being made, in its constructor or in the site offer. The
// snapshot must therefore match the host's right after creation, and again after the module's end.
TEST(ThreadState, ThreadAndProcessStateAPlugInLeavesOffTheAudioPathIsPutBackAndNamed)
{
    FaultyModules modules;
    HostedModule healthy(modules.Make(kScriptableInstrumentText));
    const std::vector<double> before = healthy.Render();
    const ThreadState host = CurrentThreadState();
    // The last row needs an apartment to lose, so the test stops here unless the thread is in a
    // single-threaded one.
    ASSERT_EQ(host.inApartment, S_OK);
    ASSERT_TRUE(host.apartment == APTTYPE_STA || host.apartment == APTTYPE_MAINSTA) << host.apartment;
    const Modes modes = HostModes();
    const struct {
        const char* name;
        void (*leave)();
        FaultSite site;
        // Two rows stop before a part that varies, the error mode's number and the apartment's
        // description; the "(put back)" that follows is looked for separately.
        const char* words;  // the line's start
    } cases[] = {
        {"current directory", &ChangeDirectory, FaultSite::kConstructor, "during creation: current directory changed (put back)"},
        {"error mode", &ChangeErrorMode, FaultSite::kSiteOffer, "during the site offer: error mode 0x"},
        {"unhandled-exception filter", &ReplaceFilter, FaultSite::kConstructor,
         "during creation: unhandled-exception filter replaced (put back)"},
        // Last: the apartment's end revokes the test's class objects registered in it.
        {"two CoUninitialize", &UninitializeTwice, FaultSite::kSiteOffer, "during the site offer: COM apartment "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostExceptionFrame hostHandler;
        modules.script = InstrumentScript();
        modules.script.stateIn = c.site;
        modules.script.leaveState = c.leave;
        HostedModule module(modules.Make(kScriptableInstrumentText));
        ASSERT_NE(module.Get(), nullptr);
        EXPECT_EQ(CurrentThreadState(), host);
        EXPECT_EQ(HostModes(), modes);
        EXPECT_FALSE(AllZero(module.Render()));
        EXPECT_EQ(FaultyModules::Host().FaultOf(module.Get()), "") << "a state left changed is no fault";
        const std::string text = FaultyModules::Host().FloatingPointChangesOf(module.Get());
        EXPECT_EQ(text.find(c.words), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << "one change, one line: " << text;
        EXPECT_NE(text.find("(put back)"), std::string::npos) << text;
        // Ended explicitly, before the scope closes, so that the next check also covers what
        // ending the module does to the thread.
        module.End();
        EXPECT_EQ(CurrentThreadState(), host);
        HostExceptionFrame::HostFault();
        EXPECT_EQ(hostHandler.Seen(), 1);
        EXPECT_EQ(healthy.Render(), before);
    }
    EXPECT_EQ(FaultyModules::Host().FloatingPointChangesOf(healthy.Get()), "");
}

}  // namespace
