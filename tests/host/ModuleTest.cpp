/*
 * Drives adapter modules through their numbered slots, as a host would, and compares what a
 * scripted plug-in recorded with exact call lists. Most tests set the script first, make a module,
 * call slots or port handlers on it, end it, and then read the record, which the fixture object
 * keeps after the module is gone. The script has to be complete before the module is made, because
 * probing, linking and the start calls all happen during making. Ending is an explicit step in
 * these tests, since the release order and the count of living instances can be checked only
 * afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AdapterFreeWatch.h"
#include "MessageBoxCloser.h"
#include "ModuleSlots.h"

namespace {

using namespace module_slot;

// Puts one recorded call on each line, so that a failed comparison prints the whole traffic in
// order.
std::string Joined(const std::vector<std::string>& calls)
{
    std::string out;
    for (const auto& c : calls) out += "  " + c + "\n";
    return out;
}

// The calls of the instrument contract, without the pin traffic of linking.
std::vector<std::string> ContractCalls(const InstrumentRecord& record)
{
    std::vector<std::string> out;
    for (const auto& c : record.calls) {
        // Most names are matched by prefix because their arguments or interface names vary: "Run"
        // takes in "Run(0)". "Stop", "Destroyed" and "EnumPins" must match whole. Calls such as
        // "In.ReceiveConnection 2" fall through, and the order of those kept is unchanged.
        if (c.rfind("QI ", 0) == 0 || c.rfind("EventSink.", 0) == 0 || c.rfind("Release ", 0) == 0 ||
            c.rfind("Run", 0) == 0 || c == "Stop" || c == "Destroyed" || c == "EnumPins") {
            out.push_back(c);
        }
    }
    return out;
}

TEST(Module, WithEveryInterfaceFollowsTheContractFromMakingToEnding)
{
    ScriptedModules modules;
    modules.script.directRender = true;
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(modules.record.instancesMade, 1);
    // This slot sends one 7(0), 4 pair and the teardown below sends the same pair again, which is
    // why the expected list holds it twice.
    TestHost::CallSlot(module, kStopEvents);
    ScriptedModules::End(module);

    // The release order is part of the contract and is not the probing order reversed: HeldA and
    // HeldB are asked for first and given back last, in the same order as they were found.
    const std::vector<std::string> expected = {
        "EnumPins", "Run(0)",
        "QI IDxiHeldA", "QI IDxiHeldB", "QI IDxiDirectRender", "QI IDxiEventSink", "QI IDxiHeldC",
        "EventSink.3", "EventSink.7(0)", "EventSink.6(0,0)", "EventSink.6(0,0)",
        // slot 25, then teardown
        "EventSink.7(0)", "EventSink.4",
        "EventSink.7(0)", "EventSink.4",
        "Release IDxiDirectRender", "Release IDxiEventSink", "Release IDxiHeldC", "Release IDxiHeldA", "Release IDxiHeldB",
        // The graph manager looks at the pins once more as it lets the filter go.
        "Stop", "EnumPins", "Destroyed",
    };
    EXPECT_EQ(ContractCalls(modules.record), expected) << Joined(modules.record.calls);
    EXPECT_EQ(modules.record.instancesAlive, 0);
}

TEST(Module, LinksBothPinsWithTwoChannelFloatAndBreaksTheLinksWhenEnded)
{
    ScriptedModules modules;
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    // Looks at the last attempt only, so earlier offers in another format would not fail the test.
    // The trailing 2 is the channel count.
    EXPECT_EQ(modules.record.CallsStartingWith("In.ReceiveConnection").back(), "In.ReceiveConnection 2");
    EXPECT_EQ(modules.record.CallsStartingWith("Out.Connect").back(), "Out.Connect 2");
    // Drops the calls of making, so that the positions compared below belong to the teardown
    // alone.
    modules.record.calls.clear();
    ScriptedModules::End(module);
    const auto& calls = modules.record.calls;
    // A call that is not in the list gets the index calls.size(), behind every real one. A missing
    // "Stop" therefore fails the first comparison and a missing "In.Disconnect" the second.
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("Stop"), at("In.Disconnect")) << Joined(calls);
    EXPECT_LT(at("In.Disconnect"), at("Out.Disconnect")) << Joined(calls);
    EXPECT_EQ(modules.record.instancesAlive, 0);
}

TEST(Module, WithoutEventSinkMakesNoEventCallAndReleasesOnlyWhatItFound)
{
    ScriptedModules modules;
    modules.script.eventSink = false;
    modules.script.heldB = false;
    // Stands before the module is made, so that a box raised during making is counted too.
    MessageBoxCloser boxes;
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    // Both slots work on the event interface when there is one; here they must pass without a
    // call, a crash or a box.
    TestHost::CallSlot(module, kOfferHostSite);
    TestHost::CallSlot(module, kStopEvents);
    ScriptedModules::End(module);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(modules.record.CallsStartingWith("EventSink.").empty()) << Joined(modules.record.calls);
    // HeldC still goes before HeldA, as in the full teardown. The direct interface is not in the
    // list because this script does not turn it on.
    EXPECT_EQ(modules.record.CallsStartingWith("Release "),
              (std::vector<std::string>{"Release IDxiHeldC", "Release IDxiHeldA"}));
    EXPECT_EQ(modules.record.instancesAlive, 0);
}

TEST(Module, HostSiteAnswersOtherThanEFailStillGetTheStartCalls)
{
    // S_FALSE is a success code while E_NOTIMPL and E_NOINTERFACE are failures, so a module that
    // tested the answer with FAILED() would not pass. The refusal path belongs to the exact value
    // E_FAIL.
    for (HRESULT answer : {S_OK, S_FALSE, E_NOTIMPL, E_NOINTERFACE}) {
        // A fresh script and record for each answer; a shared record would add the start calls of
        // one round to the next.
        ScriptedModules modules;
        modules.script.hostSiteAnswer = answer;
        MessageBoxCloser boxes;
        void* module = modules.Make();
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(modules.record.CallsStartingWith("EventSink."),
                  (std::vector<std::string>{"EventSink.3", "EventSink.7(0)", "EventSink.6(0,0)", "EventSink.6(0,0)"}))
            << std::hex << answer;
        EXPECT_TRUE(boxes.Boxes().empty());
        ScriptedModules::End(module);
    }
}

TEST(Module, HostSiteRefusedWithEFailShowsTheBoxOnceAndStopsEvents)
{
    ScriptedModules modules;
    modules.script.hostSiteAnswer = E_FAIL;
    MessageBoxCloser boxes;
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    // Must stop the test on a mismatch, as the next two lines index the first box.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "ii");
    EXPECT_EQ(boxes.Boxes()[0].text, "the DXi didn't like the view");

    // The refused interface is given back at once and never used again.
    const auto& calls = modules.record.calls;
    const auto site = std::find(calls.begin(), calls.end(), "EventSink.3");
    ASSERT_NE(site, calls.end());
    // The release has to be the very next call after the offer, with nothing sent to the plug-in
    // in between.
    EXPECT_EQ(*(site + 1), "Release IDxiEventSink");

    // Three ways that would reach the event interface if it were still held: offering the site
    // again, stopping events, and a note. The checks after the end show that none of them did.
    TestHost::CallSlot(module, kOfferHostSite);
    TestHost::CallSlot(module, kStopEvents);
    int32_t code = 0x41;
    uint32_t velocity = 100;
    // codes and velocities are parallel arrays of count entries, here one note; both must stay
    // valid during the handler call.
    NoteBlockRecord notes = {};
    notes.codes = &code;
    notes.velocities = &velocity;
    notes.count = 1;
    TestHost::CallHandler(ScriptedModules::Ports(module).HandlerFor("notes"), module, &notes);
    ScriptedModules::End(module);

    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(modules.record.CallsStartingWith("EventSink."), std::vector<std::string>{"EventSink.3"});
    // Exactly one release over the whole life, so teardown does not give back a second time what
    // the refusal already gave back.
    EXPECT_EQ(modules.record.CallsStartingWith("Release IDxiEventSink").size(), 1u);
    EXPECT_EQ(modules.record.instancesAlive, 0);
}

TEST(Module, TextsThatNameNoCataloguedInstrumentMakeNothing)
{
    ScriptedModules modules;
    // The first text is well formed but names nothing in the catalogue, and the last has a final
    // group one digit short. The others are plain text, an empty text and a null pointer.
    const char* texts[] = {"{5C0DE001-7E57-4A11-9D1C-000000000002}", "not a clsid", "", nullptr,
                           "{5C0DE001-7E57-4A11-9D1C-00000000000}"};
    for (const char* text : texts) {
        EXPECT_EQ(modules.Make(text), nullptr) << (text ? text : "null");
    }
    // Null alone would also result from a creation that was tried and failed; the count shows that
    // none was tried.
    EXPECT_EQ(modules.Creations(), 0);
}

TEST(Module, APlugInThatCannotBeCreatedGivesNull)
{
    ScratchRegistry registry;
    registry.AddInstrument("{5C0DE001-7E57-4A11-9D1C-0000000000FF}", "Not installed");
    TestHost host;
    void* handler = host.CreateAdapterHandler();
    TestHost::CallSlot(handler, handler_slot::kScan);
    // The scan ran while the scratch registry listed the instrument, and the creation runs with
    // the real one back. The text is thus catalogued, but no installed class stands behind it.
    registry.Restore();
    EXPECT_EQ(TestHost::CallSlot(handler, handler_slot::kCreateModule, {Word("{5C0DE001-7E57-4A11-9D1C-0000000000FF}")}), 0u);
    TestHost::CallSlot(handler, handler_slot::kEnd, {kDeleteFlags});
}

TEST(Module, RegistersAudioThenNotesAndReturnsTheSecondResult)
{
    ScriptedModules modules;
    // The same contract for a module with an instrument and for one without. Both are made before
    // the first pass begins.
    for (void* module : {modules.Make(), static_cast<void*>(modules.Host().CreateVeskModule())}) {
        ASSERT_NE(module, nullptr);
        RecordingPortRegistry ports;
        // The registry numbers its answers from here: "audio" gets 40 and "notes" gets 41, so a
        // returned 41 can only be the second result.
        ports.nextResult = 40;
        EXPECT_EQ(TestHost::CallSlot(module, kRegisterPorts, {Word(&ports)}), 41u);
        ASSERT_EQ(ports.registrations.size(), 2u);
        EXPECT_EQ(ports.registrations[0].name, "audio");
        EXPECT_EQ(ports.registrations[1].name, "notes");
        EXPECT_EQ(ports.registrations[0].word, 0u);
        EXPECT_EQ(ports.registrations[1].word, 0u);
        EXPECT_NE(ports.registrations[0].handler, ports.registrations[1].handler);
        ScriptedModules::End(module);
    }
}

// A module without an instrument: every slot with its exact argument count,
// and none of them reaches a plug-in.
TEST(Module, WithoutInstrumentEverySlotPopsItsArgumentsAndDoesNothing)
{
    TestHost host;
    void* module = host.CreateVeskModule();
    ASSERT_NE(module, nullptr);
    MemoryDataStream stream;
    stream.bytes = {1, 2, 3};
    // The length of args is the number of stack words the slot must pop. byteResult marks slots
    // that answer in the low byte alone, where the rest of EAX means nothing.
    const struct {
        int slot;
        std::vector<uint32_t> args;
        uint32_t result;
        bool byteResult;
    } slots[] = {
        {kSlot0, {}, 0, false}, {kLoadState, {Word(&stream)}, 0, true}, {kSaveState, {Word(&stream)}, 0, true},
        {kSlot4, {}, 0, false}, {kSlot5, {1, 2}, 0, false}, {kSlot6, {1, 2}, 0, false}, {kSlot7, {1, 2}, 0, false},
        {kSlot8, {1, 2}, 0, false}, {kSlot9, {1, 2}, 0, false}, {kSlot10, {1, 2}, 0, false}, {kSlot11, {1, 2}, 0, false},
        {kSlot12, {}, 0, true}, {kSlot13, {}, 0, true}, {kSlot14, {1, 2}, 0, true}, {kSlot15, {1}, 0, false},
        {kSlot16, {1, 2, 3}, 0, true}, {kSlot17, {1, 2}, 0, true}, {kSlot18, {1, 2}, 0, true}, {kSlot19, {1}, 0, true},
        {kHasEditorPage, {0}, 0, true}, {kOpenEditor, {0, 0}, 0, false}, {kCloseEditor, {0}, 0, true},
        {kOfferHostSite, {}, 0, true}, {kStopEvents, {}, 0, true},
    };
    for (const auto& s : slots) {
        uint32_t eax;
        // The argument list is a braced list whose length is fixed where the call is written, so
        // each count needs a call of its own.
        switch (s.args.size()) {
        case 0: eax = TestHost::CallSlot(module, s.slot); break;
        case 1: eax = TestHost::CallSlot(module, s.slot, {s.args[0]}); break;
        case 2: eax = TestHost::CallSlot(module, s.slot, {s.args[0], s.args[1]}); break;
        default: eax = TestHost::CallSlot(module, s.slot, {s.args[0], s.args[1], s.args[2]}); break;
        }
        // A byte answer is not compared with the whole of EAX. Of these slots three are checked to
        // be false; for the others the call itself, with its argument count, is the test.
        if (s.byteResult) {
            if (s.slot == kHasEditorPage || s.slot == kSlot16 || s.slot == kSlot17) {
                EXPECT_FALSE(AsBool(eax)) << s.slot;
            }
        } else {
            EXPECT_EQ(eax, s.result) << "slot " << s.slot;
        }
    }
    EXPECT_EQ(stream.reads, 0);
    EXPECT_TRUE(stream.appends.empty());

    // Four frames of two channels make eight values. 7.0 is neither silence nor signal, so finding
    // it again means that the module wrote nothing at all, not even zeros.
    double buffer[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    RenderThrough(module, ScriptedModules::Ports(module).HandlerFor("audio"), buffer, 4, 2);
    for (double v : buffer) EXPECT_EQ(v, 7.0);
    ScriptedModules::End(module);
}

// Ended as the host's compiler deletes: the teardown always runs, the memory
// goes back only with flags bit 0, and EAX holds the module's address.
TEST(Module, EndTearsDownAlwaysAndFreesOnlyWhenFlagsBitZeroIsSet)
{
    // Bit 0 is set in 1 and 3 and clear in 0, 2 and 0xFFFFFFFE. The last has every other bit set
    // and must still leave the memory alone.
    for (uint32_t flags : {1u, 0u, 2u, 3u, 0xFFFFFFFEu}) {
        ScriptedModules modules;
        void* module = modules.Make();
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(HeapBlockLive(module));
        // After a freeing end the pointer is compared as a number and no longer followed.
        EXPECT_EQ(TestHost::CallSlot(module, kEnd, {flags}), Word(module)) << flags;
        const bool freed = (flags & 1) != 0;
        EXPECT_EQ(HeapBlockLive(module), !freed) << flags;
        EXPECT_EQ(modules.record.instancesAlive, 0) << flags;
        EXPECT_FALSE(modules.record.CallsStartingWith("Release IDxiEventSink").empty()) << flags;
        // A block that was not freed still belongs to the module's heap and is given back through
        // the handler, so the check below holds for every flag value.
        if (!freed) TestHost::CallSlot(modules.Handler(), handler_slot::kFreeBlock, {Word(module)});
        EXPECT_FALSE(HeapBlockLive(module)) << flags;
    }
}

// A probe answered with success and a null pointer finds nothing: the
// module neither calls through it nor gives it back.
TEST(Module, AProbeThatSucceedsWithNullCountsAsAbsent)
{
    const struct {
        const GUID* iid;
        const char* name;
    } probes[] = {
        {&IID_IDxiHeldA, "IDxiHeldA"}, {&IID_IDxiHeldB, "IDxiHeldB"}, {&IID_IDxiDirectRender, "IDxiDirectRender"},
        {&IID_IDxiEventSink, "IDxiEventSink"}, {&IID_IDxiHeldC, "IDxiHeldC"},
    };
    for (const auto& p : probes) {
        ScriptedModules modules;
        modules.script.directRender = true;
        // The script answers this one interface with success and a null pointer; the others are
        // found as usual, so the module has to cope with each gap separately.
        modules.script.nullAnswerFor = p.iid;
        MessageBoxCloser boxes;
        void* module = modules.Make();
        ASSERT_NE(module, nullptr) << p.name;
        const void* audio = ScriptedModules::Ports(module).HandlerFor("audio");
        double buffer[128] = {};
        // 64 frames of two channels fill the 128 values.
        RenderThrough(module, audio, buffer, 64, 2);
        // The plug-in's signal either way: without the direct interface the graph path renders.
        EXPECT_EQ(buffer[0], -32767.0) << p.name;
        TestHost::CallSlot(module, kOfferHostSite);
        TestHost::CallSlot(module, kStopEvents);
        ScriptedModules::End(module);
        EXPECT_TRUE(modules.record.CallsStartingWith(std::string("Release ") + p.name).empty()) << p.name;
        if (p.iid == &IID_IDxiEventSink) {
            EXPECT_TRUE(modules.record.CallsStartingWith("EventSink.").empty()) << Joined(modules.record.calls);
        }
        if (p.iid == &IID_IDxiDirectRender) {
            EXPECT_TRUE(modules.record.CallsStartingWith("DirectRender.").empty()) << Joined(modules.record.calls);
        }
        EXPECT_TRUE(boxes.Boxes().empty()) << p.name;
        EXPECT_EQ(modules.record.instancesAlive, 0) << p.name;
    }
}

// The module keeps the host site alive until its plug-in is gone, then lets
// it go: a plug-in that keeps it without counting still finds it at every
// note, and none that leaves it leaks it.
TEST(Module, TheHostSiteLivesUntilThePlugInIsGoneAndNoLonger)
{
    // Once with a plug-in that counts its reference to the site and once with one that keeps the
    // bare pointer.
    for (bool borrow : {false, true}) {
        ScriptedModules modules;
        modules.script.borrowSite = borrow;
        void* module = modules.Make();
        ASSERT_NE(module, nullptr);
        ASSERT_NE(modules.record.siteSeen, nullptr);
        if (borrow) {
            EXPECT_GE(modules.record.siteCountInPassing, 1u);
        }
        const void* notes = ScriptedModules::Ports(module).HandlerFor("notes");
        // Two entries, a note with velocity 100 and a 255 with velocity 0. The borrowing plug-in
        // asks the site for its tempo map at each one, hence the count of 2 below.
        int32_t codes[2] = {0x41, 255};
        uint32_t velocities[2] = {100, 0};
        NoteBlockRecord block = {};
        block.codes = codes;
        block.velocities = velocities;
        block.count = 2;
        TestHost::CallHandler(notes, module, &block);
        if (borrow) {
            EXPECT_EQ(modules.record.tempoMapsAtNotes, 2);
        }
        EXPECT_TRUE(HeapBlockLive(modules.record.siteSeen)) << borrow;
        ScriptedModules::End(module);
        // siteSeen serves here as an address to look up in the heap; the site behind it is gone
        // and must not be called.
        EXPECT_FALSE(HeapBlockLive(modules.record.siteSeen)) << borrow;
    }
}

// A failed EnumPins may leave anything in its out pointer; the module makes
// no call through it and stays usable, its graph unbuilt.
TEST(Module, AFailedEnumPinsLeavesNothingToRelease)
{
    ScriptedModules modules;
    modules.script.failFirstEnumPins = true;
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    double buffer[128];
    // Filled with 7.0 so that the zeros below prove the module wrote silence. A module made
    // without an instrument would leave the buffer as it was.
    std::fill(std::begin(buffer), std::end(buffer), 7.0);
    RenderThrough(module, ScriptedModules::Ports(module).HandlerFor("audio"), buffer, 64, 2);
    for (double v : buffer) ASSERT_EQ(v, 0.0);
    ScriptedModules::End(module);
    EXPECT_EQ(modules.record.instancesAlive, 0);
}

}  // namespace
