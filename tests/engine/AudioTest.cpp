/*
 * Drives the audio handler of a module built around a scripted plug-in, as a host would, and
 * checks the doubles that come back. A test makes a module, renders into a GuardedBuffer and ends
 * the module; any change to the script comes before the module is made. Frames are interleaved,
 * and a plug-in sample of 1.0 becomes 32767.0. The parameterised tests repeat this on the graph
 * path, with either allocator, and on the direct path. The others pick their own path to check
 * silence, delivery reports and queued output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ModuleSlots.h"

namespace {

// A host buffer with guard values on both sides, to show any overrun.
class GuardedBuffer {
public:
    // Differs from the fill value 7.0 and from silence at 0.0, so a stray write of either shows up
    // as a changed guard.
    static constexpr double kGuard = 12345.0;
    static constexpr size_t kGuardValues = 64;

    // Everything starts as guard and the middle is then overwritten with the fill. For 512 values
    // the storage has 640, with the host's part at 64 to 575. The fill of 7.0 tells samples nobody
    // wrote from samples written as silence.
    explicit GuardedBuffer(size_t values, double fill = 7.0)
        : storage_(values + 2 * kGuardValues, kGuard), values_(values)
    {
        std::fill(Data(), Data() + values, fill);
    }
    double* Data() { return storage_.data() + kGuardValues; }
    double operator[](size_t i) const { return storage_[kGuardValues + i]; }
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuardValues; ++i) {
            if (storage_[i] != kGuard || storage_[kGuardValues + values_ + i] != kGuard) return false;
        }
        return true;
    }

private:
    std::vector<double> storage_;
    size_t values_;
};

struct Path {
    // Ends up in the test's name through the generator below, so googletest needs it unique and
    // made of letters, digits or underscores.
    const char* name;
    bool direct;
    // On the graph path: the plug-in brings its own allocator, else it takes
    // the one the capture renderer's pin offers.
    bool ownAllocator;
};
const Path kPaths[] = {
    {"graph", false, false},
    {"graphOwnAllocator", false, true},
    {"direct", true, false},
};

class Audio : public ::testing::TestWithParam<Path> {
protected:
    // googletest runs this before each test body, so the path is settled before MakeModule()
    // builds anything, and a body may still change the rest of the script.
    void SetUp() override
    {
        modules_.script.directRender = GetParam().direct;
        modules_.script.ownAllocator = GetParam().ownAllocator;
    }

    // Builds the module and stores its audio handler in audio_, so a test calls this before using
    // audio_ and later ends the returned module itself. The checks are EXPECT because the ASSERT
    // macros return void and cannot be used in a function that returns a value.
    void* MakeModule()
    {
        void* module = modules_.Make();
        EXPECT_NE(module, nullptr);
        audio_ = ScriptedModules::Ports(module).HandlerFor("audio");
        if (!GetParam().direct) {
            // The link to the renderer was made with the allocator the case names.
            const char* expected = GetParam().ownAllocator ? "Out.Allocator own" : "Out.Allocator downstream";
            EXPECT_EQ(modules_.record.CallsStartingWith("Out.Allocator"), std::vector<std::string>{expected});
        }
        return module;
    }

    ScriptedModules modules_;
    const void* audio_ = nullptr;
};

TEST_P(Audio, PlugInFullScaleBecomesHostFullScaleOf32767)
{
    void* module = MakeModule();
    GuardedBuffer buffer(2 * 256);
    RenderThrough(module, audio_, buffer.Data(), 256, 2);
    for (int f = 0; f < 256; ++f) {
        ASSERT_EQ(buffer[2 * f], -32767.0) << f;
        ASSERT_EQ(buffer[2 * f + 1], 16383.5) << f;
    }
    EXPECT_TRUE(buffer.GuardsIntact());
    // The trailing space in the prefix keeps out longer names that merely begin with In.Receive.
    // One match means the 256 frames went through in a single render.
    const size_t renders = modules_.record.CallsStartingWith(GetParam().direct ? "DirectRender" : "In.Receive ").size();
    EXPECT_EQ(renders, 1u);
    ScriptedModules::End(module);
}

TEST_P(Audio, LongBlocksAreRenderedInSlicesAndOtherChannelCountsAreMixed)
{
    // A ramp shows every frame in its place across the slices.
    modules_.script.left = 0.0f;
    modules_.script.right = 0.25f;
    // A power of two keeps the ramp exact in float: the clock ends at 2299, where left is
    // 2299/4096 and right is 1024/4096 minus that.
    modules_.script.step = 1.0f / 4096.0f;
    void* module = MakeModule();
    const struct {
        int32_t frames;
        int32_t channels;
    } blocks[] = {{1000, 2}, {1000, 1}, {300, 3}};
    // Runs on across the blocks, since the plug-in's signal does not restart with a new block: the
    // second starts at frame 1000 and the third at 2000.
    long long clock = 0;
    for (const auto& b : blocks) {
        GuardedBuffer buffer(static_cast<size_t>(b.frames) * b.channels);
        RenderThrough(module, audio_, buffer.Data(), b.frames, b.channels);
        for (int32_t f = 0; f < b.frames; ++f, ++clock) {
            const float t = static_cast<float>(clock) * modules_.script.step;
            const double left = static_cast<double>(modules_.script.left + t);
            const double right = static_cast<double>(modules_.script.right - t);
            const double* frame = &buffer.Data()[static_cast<size_t>(f) * b.channels];
            if (b.channels == 1) {
                // The ramps rise and fall by the same amount, so their mean stays 0.125 and each
                // mono frame is 4095.875.
                ASSERT_DOUBLE_EQ(frame[0], (left + right) / 2 * 32767.0) << f;
                continue;
            }
            ASSERT_DOUBLE_EQ(frame[0], left * 32767.0) << b.channels << " channels, frame " << f;
            ASSERT_DOUBLE_EQ(frame[1], right * 32767.0) << b.channels << " channels, frame " << f;
            // Channels past the second get silence, not the 7.0 they held before.
            for (int32_t c = 2; c < b.channels; ++c) ASSERT_EQ(frame[c], 0.0);
        }
        EXPECT_TRUE(buffer.GuardsIntact()) << b.frames << " x " << b.channels;
    }
    ScriptedModules::End(module);
}

TEST_P(Audio, EmptyOrNegativeBlocksWriteNothing)
{
    void* module = MakeModule();
    const struct {
        int32_t frames;
        int32_t channels;
    } blocks[] = {{0, 2}, {-5, 2}, {16, 0}, {16, -1}};
    for (const auto& b : blocks) {
        // Sized apart from the case, because a product such as -5 * 2 would turn into a huge
        // size_t.
        GuardedBuffer buffer(32);
        RenderThrough(module, audio_, buffer.Data(), b.frames, b.channels);
        for (size_t i = 0; i < 32; ++i) ASSERT_EQ(buffer[i], 7.0) << b.frames << " x " << b.channels;
        EXPECT_TRUE(buffer.GuardsIntact());
    }
    ScriptedModules::End(module);
}

// Parameters are expanded when googletest initialises, so TEST_P bodies further down are run on
// these paths too.
INSTANTIATE_TEST_SUITE_P(EveryPath, Audio, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& path) { return path.param.name; });

TEST(AudioSilence, ADirectPlugInThatWritesNothingGivesSilence)
{
    ScriptedModules modules;
    modules.script.directRender = true;
    modules.script.directWrites = false;
    void* module = modules.Make();
    GuardedBuffer buffer(128);
    RenderThrough(module, ScriptedModules::Ports(module).HandlerFor("audio"), buffer.Data(), 64, 2);
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(buffer[i], 0.0);
    ScriptedModules::End(module);
}

// What fell short of a block the host cannot see (the adapter's silence
// fills a short delivery; a write past the direct path's block lands in a
// guard zone behind it): export 9 tells it, with the numbers.
TEST(AudioDeliveries, ShortDeliveriesAndWritesPastTheDirectBlockAreToldThroughExport9)
{
    const struct {
        const char* name;
        bool direct;
        bool deliverHalf;
        int overrunBytes;
        const char* told;
    } cases[] = {
        {"graph, whole", false, false, 0, ""},
        {"direct, within", true, false, 0, ""},
        {"graph, half", false, true, 0, "during Receive: delivered 32 of its 64-frame block's frames in 3 of 3 blocks"},
        {"direct, past", true, false, 16, "during Render (method 15): wrote 16 bytes past the end of its 64-frame block in 3 of 3 blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModules modules;
        modules.script.directRender = c.direct;
        modules.script.deliverHalf = c.deliverHalf;
        modules.script.directOverrunBytes = c.overrunBytes;
        void* module = modules.Make();
        ASSERT_NE(module, nullptr);
        const void* audio = ScriptedModules::Ports(module).HandlerFor("audio");
        for (int i = 0; i < 3; ++i) {
            GuardedBuffer buffer(128);
            RenderThrough(module, audio, buffer.Data(), 64, 2);
            EXPECT_TRUE(buffer.GuardsIntact());
            // Whatever the plug-in wrote past its block, the block itself is its signal.
            EXPECT_EQ(buffer[0], -32767.0);
            // Element 127 is the right channel of frame 63. With half delivered, frames 0 to 31
            // carry the signal and 32 to 63 are silence; otherwise it is 16383.5.
            EXPECT_EQ(buffer[127], c.deliverHalf ? 0.0 : 0.5f * 32767.0);
        }
        TestHost host;
        using Deliveries = int32_t(__cdecl*)(void*, char*, int32_t);
        const auto deliveries = reinterpret_cast<Deliveries>(reinterpret_cast<void (*)()>(host.Export(adapter_export::kVeskModuleDeliveries)));
        ASSERT_NE(deliveries, nullptr);
        // Starts non-empty so that a call which leaves the buffer alone fails the text comparison.
        char text[256] = "x";
        EXPECT_EQ(deliveries(module, text, sizeof text), c.told[0] != '\0' ? 1 : 0);
        EXPECT_STREQ(text, c.told);
        EXPECT_EQ(deliveries(nullptr, text, sizeof text), 0);
        ScriptedModules::End(module);
    }
}

// A plug-in that queues its output when the renderer says it may block
// would deliver after the render step; the renderer says it never blocks.
TEST(AudioGraph, APlugInWithAnOutputQueueStillDeliversWithinTheStep)
{
    ScriptedModules modules;
    modules.script.queueWhenDownstreamBlocks = true;
    void* module = modules.Make();
    ASSERT_NE(module, nullptr);
    GuardedBuffer buffer(128);
    RenderThrough(module, ScriptedModules::Ports(module).HandlerFor("audio"), buffer.Data(), 64, 2);
    EXPECT_TRUE(modules.record.CallsStartingWith("queued").empty());
    for (size_t f = 0; f < 64; ++f) {
        ASSERT_EQ(buffer[2 * f], -32767.0) << f;
        ASSERT_EQ(buffer[2 * f + 1], 0.5f * 32767.0) << f;
    }
    ScriptedModules::End(module);
}

// Links that could not be made leave the graph path silent.
TEST(AudioSilence, PlugInsTheGraphCannotDriveGiveSilence)
{
    const struct {
        const char* name;
        void (*configure)(InstrumentScript&);
    } cases[] = {
        {"input takes one channel only", [](InstrumentScript& s) { s.inputStereo = false; }},
        {"output takes one channel only", [](InstrumentScript& s) { s.outputStereo = false; }},
        {"input pin without IMemInputPin", [](InstrumentScript& s) { s.inputHasMemInputPin = false; }},
        {"renders nothing in Receive", [](InstrumentScript& s) { s.renderInReceive = false; }},
    };
    for (const auto& c : cases) {
        ScriptedModules modules;
        c.configure(modules.script);
        void* module = modules.Make();
        ASSERT_NE(module, nullptr) << c.name;
        GuardedBuffer buffer(128);
        RenderThrough(module, ScriptedModules::Ports(module).HandlerFor("audio"), buffer.Data(), 64, 2);
        for (size_t i = 0; i < 128; ++i) ASSERT_EQ(buffer[i], 0.0) << c.name;
        ScriptedModules::End(module);
        // Read after the end: a plug-in whose links failed must still be released with its module.
        EXPECT_EQ(modules.record.instancesAlive, 0) << c.name;
    }
}

}  // namespace

namespace {

// A host built by another compiler aligns its stack to 4 bytes only; the
// handlers must work from every such entry, not just from ours.
TEST_P(Audio, RendersTheSameFromAnyFourByteAlignedStack)
{
    void* module = MakeModule();
    std::vector<std::vector<double>> outputs;
    for (int32_t offset : {0, 4, 8, 12}) {
        GuardedBuffer buffer(2 * 300);
        double* buffers[1] = {buffer.Data()};
        int32_t channels = 2;
        AudioBlockRecord block = {buffers, 300, &channels};
        const uint32_t args[] = {Word(&block)};
        // Receives how far the stack pointer is off after the call; 0 means the handler popped
        // exactly its one argument word.
        int32_t delta = 0;
        QuillCallThiscallAt(audio_, module, args, 1, &delta, offset);
        EXPECT_EQ(delta, 0) << offset;
        EXPECT_TRUE(buffer.GuardsIntact()) << offset;
        outputs.emplace_back(buffer.Data(), buffer.Data() + 600);
    }
    // The default signal is constant, so successive blocks from one module can be compared value
    // for value. Index 3 stands for offset 12.
    for (size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[0]) << "entry offset " << 4 * i;
    EXPECT_EQ(outputs[0][0], -32767.0);
    ScriptedModules::End(module);
}

}  // namespace
