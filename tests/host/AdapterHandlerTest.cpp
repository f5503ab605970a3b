/*
 * Calls the adapter handler through its numbered slots, as a host does, and checks the answers,
 * the stack balance and who frees its memory. The catalogue that a scan fills is shared between
 * handlers, so the empty-list test has to come before any scan. Tests that need entries set up a
 * ScratchRegistry, scan through one handler and then look things up by index or CLSID text. Each
 * handler is ended through kEnd with a flags word, which also decides whether its memory is freed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "AdapterFreeWatch.h"
#include "HandlerSlots.h"
#include "HostObjects.h"
#include "ScratchRegistry.h"
#include "TestHost.h"

namespace {

using namespace handler_slot;

// Runs first in this program: nothing has scanned yet.
TEST(AdapterHandler, BeforeAnyScanTheListIsEmpty)
{
    TestHost host;
    void* handler = host.CreateAdapterHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(TestHost::CallSlot(handler, kCount), 0u);
    EXPECT_EQ(TestHost::CallSlot(handler, kCreateModule, {Word("{56A86895-0AD4-11CE-B03A-0020AF0BA770}")}), 0u);
    char text[128] = "x";
    TestHost::CallSlot(handler, kDescriptionOf, {0, Word("{56A86895-0AD4-11CE-B03A-0020AF0BA770}"), Word(text)});
    EXPECT_STREQ(text, "Unknown");
    EXPECT_EQ(TestHost::CallSlot(handler, kSlot6, {0, 0}), 11u);
    TestHost::CallSlot(handler, kEnd, {kDeleteFlags});
}

// Every slot with its exact argument count; each call checks the stack.
TEST(AdapterHandler, EverySlotPopsExactlyItsArguments)
{
    ScratchRegistry registry;
    registry.AddInstrument("{00000001-0000-0000-0000-000000000000}", "Only One");
    TestHost host;
    void* handler = host.CreateAdapterHandler();
    ASSERT_NE(handler, nullptr);
    RecordingPortSink sink;
    char text[128] = {};
    // A CLSID in braces takes 38 characters, plus the terminator.
    char clsid[39] = {};

    EXPECT_EQ(TestHost::CallSlot(handler, kSlot1), 0u);
    TestHost::CallSlot(handler, kFreeBlock, {0});
    // A null CLSID text gives no module, and below it gives the description Unknown.
    EXPECT_EQ(TestHost::CallSlot(handler, kCreateModule, {0}), 0u);
    TestHost::CallSlot(handler, kDeclarePorts, {7, Word(&sink)});
    TestHost::CallSlot(handler, kDescriptionOf, {7, 0, Word(text)});
    EXPECT_STREQ(text, "Unknown");
    EXPECT_EQ(TestHost::CallSlot(handler, kSlot6, {0xDEAD, 0xBEEF}), 11u);
    // Slots 7 and 12 give nothing to compare here; the stack check within the call is the test.
    TestHost::CallSlot(handler, kSlot7, {1, 2, 3});
    // Nothing before this line relies on the list; the index and CLSID lookups below do.
    TestHost::CallSlot(handler, kScan);
    EXPECT_EQ(TestHost::CallSlot(handler, kCount), 1u);
    TestHost::CallSlot(handler, kDescriptionAt, {0, Word(text)});
    EXPECT_STREQ(text, "Only One");
    TestHost::CallSlot(handler, kClsidTextAt, {0, Word(clsid)});
    EXPECT_STREQ(clsid, "{00000001-0000-0000-0000-000000000000}");
    TestHost::CallSlot(handler, kDescriptionOf, {7, Word(clsid), Word(text)});
    EXPECT_STREQ(text, "Only One");
    EXPECT_EQ(TestHost::CallSlot(handler, kSlot6, {1, 2}), 11u);
    TestHost::CallSlot(handler, kSlot12);
    TestHost::CallSlot(handler, kEnd, {kDeleteFlags});
}

// The stack check itself: one word short for slot 6, which pops two.
TEST(AdapterHandler, AWrongArgumentCountShowsAsAnUnbalancedStack)
{
    TestHost host;
    void* handler = host.CreateAdapterHandler();
    // Slot 6 pops 8 bytes but only 4 were pushed, so the stack pointer ends 4 too high. The
    // AdapterLibrary call returns that difference, which lets the test look at it.
    EXPECT_EQ(AdapterLibrary::CallSlot(handler, kSlot6, {0}).stackDelta, 4);
    EXPECT_EQ(AdapterLibrary::CallSlot(handler, kSlot6, {0, 0}).stackDelta, 0);
    TestHost::CallSlot(handler, kEnd, {kDeleteFlags});
}

TEST(AdapterHandler, DeclaresThePortsOfEveryModuleInOrder)
{
    TestHost host;
    void* handler = host.CreateAdapterHandler();
    RecordingPortSink sink;
    TestHost::CallSlot(handler, kDeclarePorts, {0, Word(&sink)});
    // An assert, since the loop below indexes three entries.
    ASSERT_EQ(sink.declarations.size(), 3u);
    const struct {
        bool input;
        const char* name;
    } expected[] = {{true, "notes"}, {true, "automation"}, {false, "audio"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.declarations[i].input, expected[i].input) << i;
        EXPECT_EQ(sink.declarations[i].name, expected[i].name) << i;
        EXPECT_EQ(sink.declarations[i].kind, 1) << i;
    }
    TestHost::CallSlot(handler, kEnd, {kDeleteFlags});
}

TEST(AdapterHandler, HandlersShareOneCatalogue)
{
    ScratchRegistry registry;
    registry.AddInstrument("{00000002-0000-0000-0000-000000000000}", "Shared");
    TestHost host;
    void* first = host.CreateAdapterHandler();
    void* second = host.CreateAdapterHandler();
    ASSERT_NE(first, second);
    TestHost::CallSlot(first, kScan);
    // Only the first handler has scanned, yet the second gives the same list.
    EXPECT_EQ(ListThroughHandler(second), ListThroughHandler(first));
    EXPECT_EQ(TestHost::CallSlot(second, kCount), 1u);
    TestHost::CallSlot(first, kEnd, {kDeleteFlags});
    TestHost::CallSlot(second, kEnd, {kDeleteFlags});
}

// A module not made leaves why in the thread's last error, as an HRESULT.
TEST(AdapterHandler, AModuleNotMadeLeavesWhyInTheLastError)
{
    ScratchRegistry registry;
    // Listed, with no server behind it.
    registry.AddInstrument("{00000003-0000-0000-0000-000000000000}", "No server");
    TestHost host;
    void* handler = host.CreateAdapterHandler();
    TestHost::CallSlot(handler, kScan);
    const struct {
        const char* clsid;
        // Win32 codes are wrapped: ERROR_NOT_FOUND, 1168 or 0x490, becomes 0x80070490.
        HRESULT why;
    } cases[] = {
        {"not a CLSID", E_INVALIDARG},
        {"{00000004-0000-0000-0000-000000000000}", HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},  // not listed
        {"{00000003-0000-0000-0000-000000000000}", REGDB_E_CLASSNOTREG},
    };
    for (const auto& c : cases) {
        // Cleared each time so that an error left by the case before cannot pass for this one.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(TestHost::CallSlot(handler, kCreateModule, {Word(c.clsid)}), 0u) << c.clsid;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.why)) << c.clsid;
    }
    TestHost::CallSlot(handler, kEnd, {kDeleteFlags});
}

// Ended as the host's compiler deletes: one flags word, and the handler's
// address back in EAX; bit 0 alone decides whether the memory goes back.
TEST(AdapterHandler, EndGivesTheMemoryBackOnlyWhenFlagsBitZeroIsSet)
{
    TestHost host;
    // An ended handler can no longer be called, so a second one stays alive to offer slot 2.
    void* keeper = host.CreateAdapterHandler();
    // 1 and 3 have bit 0 set and free the block. 0, 2 and 0xFFFFFFFE, which has every other bit
    // set, keep it.
    for (uint32_t flags : {1u, 0u, 2u, 3u, 0xFFFFFFFEu}) {
        void* handler = host.CreateAdapterHandler();
        ASSERT_TRUE(HeapBlockLive(handler));
        // Only the address is compared; with bit 0 set the block behind it is already gone.
        EXPECT_EQ(TestHost::CallSlot(handler, kEnd, {flags}), Word(handler)) << flags;
        const bool freed = (flags & 1) != 0;
        EXPECT_EQ(HeapBlockLive(handler), !freed) << flags;
        // A kept block is the host's to hand back through slot 2.
        if (!freed) TestHost::CallSlot(keeper, kFreeBlock, {Word(handler)});
        EXPECT_FALSE(HeapBlockLive(handler)) << flags;
    }
    TestHost::CallSlot(keeper, kEnd, {kDeleteFlags});
}

}  // namespace
