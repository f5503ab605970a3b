#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AdapterFreeWatch.h"
#include "ModuleSlots.h"

namespace {

class Notes : public ::testing::Test {
protected:
    void SetUp() override { Make(); }
    void TearDown() override
    {
        if (module_ != nullptr) ScriptedModules::End(module_);
    }
    void Make()
    {
        module_ = modules_.Make();
        ASSERT_NE(module_, nullptr);
        notes_ = ScriptedModules::Ports(module_).HandlerFor("notes");
        modules_.record.events.clear();
        modules_.record.calls.clear();
    }
    void Send(std::vector<int32_t> codes, std::vector<uint32_t> velocities, int32_t count = -1)
    {
        SendTo(module_, std::move(codes), std::move(velocities), count);
    }
    void SendTo(void* module, std::vector<int32_t> codes, std::vector<uint32_t> velocities, int32_t count = -1)
    {
        NoteBlockRecord block;
        std::memset(&block, 0xCD, sizeof block);  // the host's own bytes are not read
        block.codes = codes.data();
        block.velocities = velocities.data();
        block.count = count < 0 ? static_cast<int32_t>(codes.size()) : count;
        TestHost::CallHandler(notes_, module, &block);
    }
    static std::vector<uint8_t> Bytes(const QueuedEvent& e)
    {
        std::vector<uint8_t> out(8);
        std::memcpy(out.data(), &e, 8);
        return out;
    }

    ScriptedModules modules_;
    void* module_ = nullptr;
    const void* notes_ = nullptr;
};

TEST_F(Notes, CodesBecomeNoteOnMessagesOnChannelOne)
{
    // The notes follow from code - 1, split into sixteens and a remainder, as 12 * sixteens +
    // remainder. 0x41 gives 64, so 4 and 0, note 48; 256 gives 255, so 15 and 15, note 195; 0
    // gives -1, so -1 and 15, note 3. Velocity keeps its low byte, and zero still makes a note-on.
    const struct {
        int32_t code;
        uint32_t velocity;
        uint8_t note;
        uint8_t velocityByte;
    } cases[] = {
        {1, 100, 0, 100}, {13, 1, 12, 1}, {17, 2, 12, 2}, {0x41, 64, 48, 64}, {0x9C, 127, 119, 127},
        {0, 5, 3, 5}, {256, 5, 195, 5}, {0x41, 0x1FF, 48, 0xFF}, {0x41, 0, 48, 0},
    };
    for (const auto& c : cases) {
        modules_.record.events.clear();
        Send({c.code}, {c.velocity});
        ASSERT_EQ(modules_.record.events.size(), 1u) << c.code;
        EXPECT_EQ(Bytes(modules_.record.events[0].event),
                  (std::vector<uint8_t>{0, 0, 0, 0, 0x90, c.note, c.velocityByte, 0}))
            << "code " << c.code << " velocity " << c.velocity;
    }
}

TEST_F(Notes, NoteOffNamesTheNoteItsEntryStartedOrNoteZero)
{
    // Nothing has been started yet, so code 255 stops note 0. Later, entry 0 stops 48 and entry 1
    // stops 52, the notes begun at the same positions.
    Send({255}, {90});
    Send({0x41, 0x45}, {90, 90});
    Send({255, 255}, {0, 0});
    Send({255}, {0});
    const auto& e = modules_.record.events;
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(Bytes(e[0].event), (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 0, 0, 0}));
    EXPECT_EQ(Bytes(e[3].event), (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 48, 0, 0}));
    EXPECT_EQ(Bytes(e[4].event), (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 52, 0, 0}));
    // Forgotten once it has been stopped.
    EXPECT_EQ(Bytes(e[5].event), (std::vector<uint8_t>{0, 0, 0, 0, 0x80, 0, 0, 0}));
}

TEST_F(Notes, EachEntryGetsItsOwnOneEventQueueInBlockOrder)
{
    Send({0x41, 0x42, 0x43}, {1, 2, 3});
    const auto& e = modules_.record.events;
    ASSERT_EQ(e.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i].countDuringCall, 1) << i;
        EXPECT_EQ(e[i].reportedCount, 1) << i;
        EXPECT_EQ((e[i].event.message >> 8) & 0xFF, 48u + i) << i;
        EXPECT_EQ(e[i].event.time, 0);
    }
    EXPECT_EQ(modules_.record.CallsStartingWith("EventSink.9"), std::vector<std::string>(3, "EventSink.9(0)"));
}

TEST_F(Notes, EmptyOrNegativeCountsSendNothing)
{
    Send({0x41}, {1}, 0);
    // Both array pointers are null here, so the handler must not read an entry.
    NoteBlockRecord block = {};
    block.count = -3;
    TestHost::CallHandler(notes_, module_, &block);
    EXPECT_TRUE(modules_.record.events.empty());
}

TEST_F(Notes, APlugInWithoutEventsGetsNoNotes)
{
    ScriptedModules::End(module_);
    modules_.script.eventSink = false;
    Make();
    Send({0x41, 255}, {1, 1});
    EXPECT_TRUE(modules_.record.calls.empty());
}

// A plug-in that gives back the queue it was handed owes that reference to
// nobody: the module's pool holds the queue, which is never freed under it
// and is handed out again for the next notes.
TEST_F(Notes, AQueueReleasedByThePlugInIsNeverFreed)
{
    ScriptedModules::End(module_);
    modules_.script.releaseQueue = true;
    Make();
    AdapterFreeWatch frees(modules_.Host().Library());
    ASSERT_TRUE(frees.Watching());
    Send({0x41, 0x45, 255}, {100, 90, 0});
    EXPECT_EQ(AdapterFreeWatch::StackFrees(), 0);
    const auto& e = modules_.record.events;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(Bytes(e[1].event), (std::vector<uint8_t>{0, 0, 0, 0, 0x90, 52, 90, 0}));
    EXPECT_EQ(e[0].queue, e[2].queue);
    EXPECT_TRUE(HeapBlockLive(e[2].queue));
    EXPECT_TRUE(HeapsValid());
}

// A plug-in that counts every queue it is handed and calls them later: each
// kept queue is the plug-in's from its call on, answers its own note after
// the call and after its module's end, faults its module while there is one
// when handed a bad pointer, and ends at the plug-in's last Release. The
// module beside it plays on exactly, and the queues it was handed and did not
// keep are one and the same.
TEST_F(Notes, AKeptQueueAnswersItsOwnNoteAfterItsCallAndAfterTheModulesEnd)
{
    const std::vector<double> before = RenderedBlock(module_);
    modules_.script.keepQueues = true;
    void* keeper = modules_.Make();
    ASSERT_NE(keeper, nullptr);
    SendTo(keeper, {0x41, 0x45, 255}, {100, 90, 0});
    auto kept = modules_.record.keptQueues;
    const auto events = modules_.record.events;
    ASSERT_EQ(kept.size(), 3u);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(kept[0].Get(), kept[1].Get());
    EXPECT_NE(kept[1].Get(), kept[2].Get());
    modules_.record.keptQueues.clear();

    const auto expectOwnNotes = [&](const char* when) {
        for (size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE(std::string(when) + ", queue " + std::to_string(i));
            LONG count = 0;
            EXPECT_EQ(kept[i]->GetCount(&count), S_OK);
            EXPECT_EQ(count, 1);
            QueuedEvent seen = {};
            EXPECT_EQ(kept[i]->GetAt(0, &seen), S_OK);
            EXPECT_EQ(Bytes(seen), Bytes(events[i].event));
            EXPECT_TRUE(HeapBlockLive(kept[i].Get()));
        }
    };
    expectOwnNotes("after the call");
    EXPECT_EQ(RenderedBlock(module_), before);

    // A bad pointer while the module lives is its fault, and its alone.
    auto* const wild = reinterpret_cast<QueuedEvent*>(0x10);
    EXPECT_EQ(kept[0]->GetAt(0, wild), E_POINTER);
    EXPECT_NE(modules_.Host().FaultOf(keeper).find("IMfxDataQueue::GetAt"), std::string::npos)
        << modules_.Host().FaultOf(keeper);
    EXPECT_EQ(modules_.Host().FaultOf(module_), "");
    ScriptedModules::End(keeper);
    keeper = nullptr;

    expectOwnNotes("after the module's end");
    EXPECT_EQ(kept[1]->GetAt(0, wild), E_POINTER);
    EXPECT_EQ(kept[2]->GetCount(reinterpret_cast<LONG*>(0x10)), E_POINTER);
    EXPECT_EQ(RenderedBlock(module_), before);
    EXPECT_EQ(modules_.Host().FaultOf(module_), "");

    // The healthy module's queues went back to its pool after each note.
    modules_.record.events.clear();
    Send({0x41, 0x45}, {100, 90});
    ASSERT_EQ(modules_.record.events.size(), 2u);
    EXPECT_EQ(modules_.record.events[0].queue, modules_.record.events[1].queue);

    // Each looked at before anything else can take its block again.
    for (auto& queue : kept) {
        const void* const address = queue.Get();
        queue.Reset();
        const bool live = HeapBlockLive(address);
        EXPECT_FALSE(live);
    }
    EXPECT_TRUE(HeapsValid());
    EXPECT_EQ(RenderedBlock(module_), before);
}

}  // namespace
