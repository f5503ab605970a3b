// A host that closes and opens projects loads and unloads the adapter again
// and again: each cycle here loads it (and asks for the sample's DLL), makes
// a module of the sample, plays a note through it, ends it and unloads it.
// The sample's DLL stays loaded from the first module on: the adapter keeps
// every plug-in DLL it made a module from for the rest of the process.
// Whatever a cycle takes and keeps (a TLS index, a handle, memory) shows as
// growth over the cycles: a TLS index or a handle from the first cycle on
// (the counts are exact), memory once it passes the slack.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "HandlerSlots.h"
#include "InstrumentFactory.h"
#include "ModuleSlots.h"
#include "ProcessUse.h"
#include "SampleClsids.h"
#include "SampleLibrary.h"
#include "ScratchRegistry.h"
#include "TestHost.h"

namespace {

const char kGraphText[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
constexpr int32_t kA4 = (5 << 4) + 9 + 1;  // MIDI note 69
constexpr int32_t kNoteOff = 255;
// Past the first loads, which fill caches that are the platform's.
constexpr int kWarmUpCycles = 20;
// Heap and region granularity: growth below this per cycle is no leak.
constexpr long long kMemorySlackPerCycle = 512;
// Enough that the slack of all cycles together passes one 64 KB region, so
// a region the platform commits once is not taken for a leak; a cycle that
// keeps what the runtime takes at each load (a TLS index, a thread handle,
// an event, some 19 KB) fails each of the three checks many times over.
constexpr int kCycles = 200;
static_assert(kMemorySlackPerCycle * kCycles > 64 * 1024);

// The next TLS index the process would hand out: an index a cycle keeps
// pushes it up for good.
DWORD NextTlsIndex()
{
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index;
}

void PlayNote(void* module, const void* notes, int32_t code)
{
    uint32_t velocity = 100;
    NoteBlockRecord block = {};
    block.codes = &code;
    block.velocities = &velocity;
    block.count = 1;
    TestHost::CallHandler(notes, module, &block);
}

// One project's life: the adapter loaded, a module made, played and ended,
// the adapter unloaded. False when a step failed.
bool Cycle()
{
    {
        const SampleLibrary sample;
        if (sample.Handle() == nullptr) return false;
        // The adapter makes the sample through COM; the class object comes
        // from the sample DLL this cycle loaded.
        const InstrumentFactory factory(
            CLSID_SampleSynth, [&sample](REFIID iid, void** out) { return sample.Create(CLSID_SampleSynth, iid, out); });
        const TestHost host;
        void* handler = host.CreateAdapterHandler();
        if (handler == nullptr) return false;
        {
            ScratchRegistry registry;
            registry.AddInstrument(kGraphText, "Quillmere Sample Synth");
            TestHost::CallSlot(handler, handler_slot::kScan);
        }
        void* module = reinterpret_cast<void*>(TestHost::CallSlot(handler, handler_slot::kCreateModule, {Word(kGraphText)}));
        bool played = false;
        if (module != nullptr) {
            const RecordingPortRegistry ports = ScriptedModules::Ports(module);
            const void* audio = ports.HandlerFor("audio");
            const void* notes = ports.HandlerFor("notes");
            if (audio != nullptr && notes != nullptr) {
                std::vector<double> block(2 * 256);
                PlayNote(module, notes, kA4);
                for (int i = 0; i < 4; ++i) RenderThrough(module, audio, block.data(), 256, 2);
                PlayNote(module, notes, kNoteOff);
                RenderThrough(module, audio, block.data(), 256, 2);
                played = true;
            }
            TestHost::CallSlot(module, module_slot::kEnd, {kDeleteFlags});
        }
        TestHost::CallSlot(handler, handler_slot::kEnd, {kDeleteFlags});
        if (!played) return false;
    }
    // The adapter really went, otherwise the cycles measured no unload at
    // all; the sample's DLL stayed.
    return GetModuleHandleA(kAdapterFileName) == nullptr && GetModuleHandleA(SampleLibrary::kFileName) != nullptr;
}

TEST(Unload, CyclesOfLoadPlayAndUnloadKeepNothing)
{
    for (int i = 0; i < kWarmUpCycles; ++i) ASSERT_TRUE(Cycle()) << "warm-up cycle " << i;
    // Each cycle's module makes one filter graph, which Wine keeps a handle of.
    const ProcessUse perGraph = ProcessUse::BareFilterGraphGrowth(100);

    const DWORD tlsBefore = NextTlsIndex();
    const ProcessUse before = ProcessUse::Now();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(Cycle()) << "cycle " << i;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ProcessUse after = ProcessUse::Now();
    const DWORD tlsAfter = NextTlsIndex();

    const long long graphHandles = perGraph.handles * kCycles / 100;
    const long long graphBytes = perGraph.privateBytes * kCycles / 100;
    const long long handles = after.handles - before.handles;
    const long long bytes = after.privateBytes - before.privateBytes;
    std::printf("%d cycles in %.1f s: next TLS index %lu -> %lu, handles %+lld (bare graphs %+lld), private memory "
                "%+lld KB (bare graphs %+lld KB)\n",
                kCycles, seconds, static_cast<unsigned long>(tlsBefore), static_cast<unsigned long>(tlsAfter), handles,
                graphHandles, bytes / 1024, graphBytes / 1024);
    EXPECT_EQ(tlsAfter, tlsBefore);
    EXPECT_LE(handles, graphHandles);
    EXPECT_LE(bytes - graphBytes, kMemorySlackPerCycle * kCycles)
        << (bytes - graphBytes) / kCycles << " bytes per cycle";
}

}  // namespace
