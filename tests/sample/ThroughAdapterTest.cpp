// The sample instrument played through the adapter, as a host plays it:
// both registrations, pitch, release to silence, state and editor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "HandlerSlots.h"
#include "HeapAllocationCounter.h"
#include "InstrumentFactory.h"
#include "ModuleSlots.h"
#include "SampleClsids.h"
#include "SampleLibrary.h"
#include "ScratchRegistry.h"
#include "SynthStateFormat.h"
#include "TestHost.h"
#include "TestWindow.h"

namespace {

const char kGraphText[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
const char kDirectText[] = "{EBA9A33B-D566-4E54-98EA-D4F54D37500D}";
// The octave is in the high four bits and the semitone, counted from 1, in the low four: 80 + 9 +
// 1 = 90 is octave 5, semitone 9, and 5 * 12 + 9 = 69.
constexpr int32_t kA4 = (5 << 4) + 9 + 1;  // MIDI note 69
constexpr int32_t kNoteOff = 255;

// Both registrations installed for this process only.
class SampleThroughAdapter : public ::testing::Test {
protected:
    // The scan has to run while the scratch entries are in place. The registry is restored
    // straight after it, so modules made later depend on what the handler took in during the scan.
    SampleThroughAdapter()
        : graphFactory_(CLSID_SampleSynth, [this](REFIID iid, void** out) { return sample_.Create(CLSID_SampleSynth, iid, out); }),
          directFactory_(CLSID_SampleSynthDirect,
                         [this](REFIID iid, void** out) { return sample_.Create(CLSID_SampleSynthDirect, iid, out); })
    {
        registry_.AddInstrument(kGraphText, "Quillmere Sample Synth");
        registry_.AddInstrument(kDirectText, "Quillmere Sample Synth (direct)");
        handler_ = host_.CreateAdapterHandler();
        TestHost::CallSlot(handler_, handler_slot::kScan);
        registry_.Restore();
    }
    // Runs before the members are destroyed, so the handler ends while the host, the factories and
    // the sample library still exist.
    ~SampleThroughAdapter() override { TestHost::CallSlot(handler_, handler_slot::kEnd, {kDeleteFlags}); }

    struct Module {
        void* module;
        const void* audio;
        const void* notes;
    };
    // Asks the handler for a module by its class id text, then looks up the audio and note
    // handlers by port name. On failure the test is marked failed and the three pointers come back
    // null.
    Module Make(const char* text)
    {
        Module m = {reinterpret_cast<void*>(TestHost::CallSlot(handler_, handler_slot::kCreateModule, {Word(text)})),
                    nullptr, nullptr};
        EXPECT_NE(m.module, nullptr) << text;
        if (m.module != nullptr) {
            const RecordingPortRegistry ports = ScriptedModules::Ports(m.module);
            m.audio = ports.HandlerFor("audio");
            m.notes = ports.HandlerFor("notes");
        }
        return m;
    }
    // Sends one event. The block points at this function's own parameters, so the pointers hold
    // for the length of the call and no longer. A note-off goes the same way, with the velocity
    // still filled in.
    static void Note(const Module& m, int32_t code, uint32_t velocity = 100)
    {
        NoteBlockRecord block = {};
        block.codes = &code;
        block.velocities = &velocity;
        block.count = 1;
        TestHost::CallHandler(m.notes, m.module, &block);
    }
    // Frames of host stereo audio, rendered in 256-frame blocks.
    static std::vector<double> Render(const Module& m, int frames)
    {
        // Two doubles per frame, interleaved, hence the offset 2 * done below. Of 44100 frames,
        // 172 blocks take 44032 and the last takes the remaining 68.
        std::vector<double> out(static_cast<size_t>(frames) * 2);
        for (int done = 0; done < frames; done += 256) {
            RenderThrough(m.module, m.audio, out.data() + 2 * done, std::min(256, frames - done), 2);
        }
        return out;
    }
    // The phrase every comparison plays: a note, held, released.
    static std::vector<double> Phrase(const Module& m)
    {
        Note(m, kA4);
        std::vector<double> out = Render(m, 8192);
        Note(m, kNoteOff);
        const std::vector<double> tail = Render(m, 44100);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }
    // Measures frequency from the left channel's rising zero crossings: n crossings span n - 1
    // periods. 62 crossings over 6114 frames give 61 * 44100 / 6114, about 439.99 Hz. Crossings
    // fall on whole frames, so one frame of error there shifts the result by about 0.07 Hz.
    static double PitchOfLeft(const std::vector<double>& stereo, size_t fromFrame)
    {
        std::vector<size_t> rising;
        for (size_t f = fromFrame + 1; f < stereo.size() / 2; ++f) {
            if (stereo[2 * (f - 1)] < 0.0 && stereo[2 * f] >= 0.0) rising.push_back(f);
        }
        // One crossing spans no period and would divide by zero; with none, front and back are
        // invalid. The 0.0 returned for silence fails a pitch expectation by itself.
        if (rising.size() < 2) return 0.0;
        return (rising.size() - 1) * 44100.0 / static_cast<double>(rising.back() - rising.front());
    }

    // Declared first so that it is destroyed last: the factories' callbacks reach the library
    // through this member.
    SampleLibrary sample_;
    ScratchRegistry registry_;
    TestHost host_;
    InstrumentFactory graphFactory_;
    InstrumentFactory directFactory_;
    void* handler_ = nullptr;
};

TEST_F(SampleThroughAdapter, BothRegistrationsPlayTheSamePitchAndFallSilent)
{
    std::vector<double> renders[2];
    const char* texts[2] = {kGraphText, kDirectText};
    for (int i = 0; i < 2; ++i) {
        Module m = Make(texts[i]);
        ASSERT_NE(m.module, nullptr);
        renders[i] = Phrase(m);
        const std::vector<double> held(renders[i].begin(), renders[i].begin() + 2 * 8192);
        // The first 2048 frames are skipped to leave the onset out; the other 6144 hold about 61
        // periods at 440 Hz.
        EXPECT_NEAR(PitchOfLeft(held, 2048), 440.0, 1.0) << texts[i];
        double peak = 0.0;
        for (double v : held) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 1000.0) << texts[i];
        // The last half second, well after the 300 ms release: exact silence.
        for (size_t v = renders[i].size() - 2 * 22050; v < renders[i].size(); ++v) {
            // The tail is 44100 frames, so this range starts 500 ms after the note-off, 200 ms
            // past the release. ASSERT stops at the first nonzero value instead of reporting up to
            // 44100 of them.
            ASSERT_EQ(renders[i][v], 0.0) << texts[i] << " value " << v;
        }
        ScriptedModules::End(m.module);
    }
    // Compared value by value with no tolerance: the two registrations must give the same samples,
    // not just the same pitch.
    EXPECT_EQ(renders[0], renders[1]);
}

TEST_F(SampleThroughAdapter, SavedStateLoadedIntoAFreshModuleReproducesTheRender)
{
    SynthParameters square;
    square.waveform = Waveform::Square;
    square.attackMs = 40;
    square.releaseMs = 100;
    uint8_t bytes[synth_state::kSize];
    synth_state::Encode(square, bytes);

    Module first = Make(kGraphText);
    MemoryDataStream in;
    in.bytes.assign(bytes, bytes + sizeof bytes);
    TestHost::CallSlot(first.module, module_slot::kLoadState, {Word(&in)});
    // Saved by the module after its load, not copied from the encoded bytes, so the second module
    // tests both directions: what was loaded must survive being saved and loaded again.
    MemoryDataStream saved;
    TestHost::CallSlot(first.module, module_slot::kSaveState, {Word(&saved)});
    const std::vector<double> expected = Phrase(first);
    ScriptedModules::End(first.module);

    Module second = Make(kGraphText);
    MemoryDataStream restore;
    restore.bytes = saved.bytes;
    TestHost::CallSlot(second.module, module_slot::kLoadState, {Word(&restore)});
    EXPECT_EQ(Phrase(second), expected);
    ScriptedModules::End(second.module);

    // A module with no state loaded is the control. If it rendered the same phrase, the equality
    // above would hold even with the state ignored.
    Module plain = Make(kGraphText);
    EXPECT_NE(Phrase(plain), expected) << "the state made no difference";
    ScriptedModules::End(plain.module);
}

TEST_F(SampleThroughAdapter, EditorOpensAtThePageSizeInsideTheHostWindow)
{
    Module m = Make(kDirectText);
    OwnedWindow parent = TopLevelTestWindow("host");
    ASSERT_TRUE(AsBool(TestHost::CallSlot(m.module, module_slot::kHasEditorPage, {0})));
    HWND editor = reinterpret_cast<HWND>(TestHost::CallSlot(m.module, module_slot::kOpenEditor, {0, Word(parent.Get())}));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(GetParent(editor), parent.Get());
    HWND page = GetWindow(editor, GW_CHILD);
    ASSERT_NE(page, nullptr);
    RECT editorRect = {}, pageRect = {};
    GetWindowRect(editor, &editorRect);
    GetWindowRect(page, &pageRect);
    // Window rectangles are in screen coordinates, so widths and heights are compared, not
    // corners.
    EXPECT_EQ(editorRect.right - editorRect.left, pageRect.right - pageRect.left);
    EXPECT_EQ(editorRect.bottom - editorRect.top, pageRect.bottom - pageRect.top);
    // Two empty windows would match each other as well, so the page must also have a real width.
    EXPECT_GT(pageRect.right - pageRect.left, 100);
    TestHost::CallSlot(m.module, module_slot::kCloseEditor, {0});
    DestroyWindow(editor);
    ScriptedModules::End(m.module);
}

// Real-time code allocates nothing per block. Counted on this thread, where
// the host's audio call runs, over many blocks of each size after the first,
// on both paths, for the whole call: adapter, plug-in and everything they
// reach (every allocator of the process ends in RtlAllocateHeap).
TEST_F(SampleThroughAdapter, NeitherPathAllocatesPerBlock)
{
    ASSERT_TRUE(HeapAllocationCounter::Install()) << "RtlAllocateHeap has no hot-patch entry here";
    HeapAllocationCounter::Start();
    // Volatile keeps the compiler from dropping the malloc and free as a pair without effect,
    // which would leave nothing to count.
    void* volatile probe = std::malloc(24);
    const long probeCount = HeapAllocationCounter::Stop();
    std::free(probe);
    ASSERT_GE(probeCount, 1) << "the counter misses malloc";

    const struct {
        int32_t frames;
        int32_t channels;
    } blocks[] = {{64, 2}, {256, 2}, {1000, 2}, {256, 1}};
    for (const char* text : {kGraphText, kDirectText}) {
        Module m = Make(text);
        ASSERT_NE(m.module, nullptr);
        Note(m, kA4);
        // Holds the largest block in the table, 1000 frames of 2 channels, and is allocated before
        // counting starts.
        std::vector<double> out(2 * 1000);
        for (const auto& b : blocks) {
            double* buffers[1] = {out.data()};
            int32_t channels = b.channels;
            AudioBlockRecord block = {buffers, b.frames, &channels};
            // The first blocks of a size may settle what the plug-in keeps.
            for (int i = 0; i < 4; ++i) TestHost::CallHandler(m.audio, m.module, &block);
            // Collected with OR because a sum could cancel: +4 and -4 add up to 0, while 4 | -4
            // stays nonzero.
            int32_t unbalanced = 0;
            HeapAllocationCounter::Start();
            for (int i = 0; i < 64; ++i) {
                // Called directly rather than through CallHandler for the stack difference in the
                // result. A thiscall callee removes its own arguments, so removing the wrong
                // number shows here.
                unbalanced |= AdapterLibrary::CallThiscall(m.audio, m.module, {Word(&block)}).stackDelta;
            }
            // Counting stops before the expectations, since building a failure message may
            // allocate on this same thread.
            const long count = HeapAllocationCounter::Stop();
            EXPECT_EQ(0, count) << text << ": " << b.frames << " x " << b.channels;
            EXPECT_EQ(0, unbalanced);
            double peak = 0.0;
            for (int32_t v = 0; v < b.frames * b.channels; ++v) peak = std::max(peak, std::fabs(out[v]));
            EXPECT_GT(peak, 1000.0) << text << ": the blocks counted were rendered";
        }
        ScriptedModules::End(m.module);
    }
    HeapAllocationCounter::Uninstall();
}

}  // namespace
