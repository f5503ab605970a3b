// The benchmark's sections, each adding its rows to the table.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BenchContext.h"
#include "BenchModule.h"
#include "DirectFixture.h"
#include "GraphFixture.h"
#include "HeapAllocationCounter.h"
#include "endpoints/CaptureRenderer.h"
#include "host/ClsidText.h"
#include "host/DxiCatalogue.h"
#include "NoteFixture.h"
#include "NullInstrument.h"
#include "SampleClsids.h"
#include "ScratchChoice.h"
#include "Stopwatch.h"
#include "TaskAllocationCounter.h"
#include "containment/guard/PluginGuard.h"
#include "Timing.h"

#include <uuids.h>

namespace {

// Only 1024 passes the frames > 256 tests below, so the sliced rows exist for that size alone.
const int32_t kBlockSizes[] = {64, 256, 1024};

struct InstrumentCase {
    const char* name;
    bool sample;  // else the null instrument
    // With 0 notes silence is expected, and WarnIfSilent says nothing.
    int notes;
};

// The direct, graph and path sections all walk this list, so their rows carry the same subjects
// and can be set side by side.
const InstrumentCase kCases[] = {
    {"sample synth, 1 voice", true, 1},
    {"sample synth, 16 voices", true, 16},
    {"sample synth, 64 notes (16 sound)", true, 64},
    {"null instrument", false, 0},
};

void AddRow(BenchContext& c, const char* section, const std::string& subject, int frames, const char* figure,
            const char* unit, const std::vector<double>& values)
{
    c.table->Add({section, subject, frames, figure, unit, Summary::Of(values)});
}

// Makes an instrument outside the adapter, for a graph fixture to drive by itself. It is a second
// instance beside the one the adapter creates for its module.
ComPtr<IBaseFilter> StandaloneInstance(BenchContext& c, bool sample)
{
    ComPtr<IBaseFilter> filter;
    if (sample) {
        c.sampleGraphClass->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());
    } else {
        NullInstrument::Create(false, IID_IBaseFilter, filter.PutVoid());
    }
    return filter;
}

// A block that renders nothing may be quick for the wrong reason, so a peak of 0 with notes held
// is reported. It is a warning only: the rows are still added.
void WarnIfSilent(const char* what, const char* subject, int notes, double peak)
{
    if (notes > 0 && peak <= 0.0) std::fprintf(stderr, "bench: %s of \"%s\" is silent\n", what, subject);
}

}  // namespace

std::string ClsidText(const CLSID& clsid)
{
    // The braced form has 32 hex digits, 4 hyphens and 2 braces, 38 characters, and one more for
    // the null.
    char text[39] = {};
    FormatClsid(clsid, text);
    return text;
}

// Times the adapter's block call against the plug-in's own method 15, both through one fixture per
// case. The fixture is kept over all block sizes, so making the module is in no figure. A case
// whose module cannot be made is skipped and the others still run.
void RunDirectPath(BenchContext& c)
{
    for (const auto& instrument : kCases) {
        InstrumentFactory& factory = instrument.sample ? *c.sampleDirect : *c.nullDirect;
        const CLSID& clsid = instrument.sample ? CLSID_SampleSynthDirect : CLSID_NullInstrumentDirect;
        DirectFixture fixture(c.adapter->Handler(), factory, ClsidText(clsid), instrument.notes);
        if (!fixture.Ready()) {
            std::fprintf(stderr, "bench: no direct module for \"%s\"\n", instrument.name);
            continue;
        }
        for (int32_t frames : kBlockSizes) {
            // The order here fixes the indices used below: times[0] is the adapter, times[1] the
            // raw call.
            std::vector<BlockLoop> loops = {[&](int n) { fixture.Adapter(frames, n); },
                                            [&](int n) { fixture.Raw(frames, n); }};
            // Added last so the first two indices hold for every size. times[2] exists only under
            // this condition, and the rows that read it repeat the same test. At 1024 frames the
            // raw path is cut into 4 slices of 256.
            if (frames > 256) loops.push_back([&](int n) { fixture.RawSliced(frames, n); });
            const auto times = TimeVariants(loops, c.repetitions, c.batchMicros);
            // The peaks are taken after TimeVariants has returned, so the check is in none of the
            // times.
            WarnIfSilent("the adapter's direct output", instrument.name, instrument.notes, fixture.AdapterPeak(frames));
            WarnIfSilent("method 15's output", instrument.name, instrument.notes, fixture.RawPeak(frames));
            AddRow(c, "direct", instrument.name, frames, "adapter RenderAudioBlock", "us/block", times[0]);
            AddRow(c, "direct", instrument.name, frames, "raw method 15", "us/block", times[1]);
            AddRow(c, "direct", instrument.name, frames, "ratio adapter/raw", "x", Ratios(times[0], times[1]));
            AddRow(c, "direct", instrument.name, frames, "overhead adapter-raw", "us/block",
                   Differences(times[0], times[1]));
            if (frames > 256) {
                AddRow(c, "direct", instrument.name, frames, "raw in 256-frame slices", "us/block", times[2]);
                AddRow(c, "direct", instrument.name, frames, "ratio adapter/raw sliced", "x", Ratios(times[0], times[2]));
            }
        }
    }
}

// Times three ways through a graph instrument: the adapter's module, the standalone instance
// receiving a ready sample, and a conventional push. The gap between the first two is what the
// adapter adds to the instrument's own work.
void RunGraphPath(BenchContext& c)
{
    for (const auto& instrument : kCases) {
        const CLSID& clsid = instrument.sample ? CLSID_SampleSynth : CLSID_NullInstrument;
        GraphFixture fixture(c.adapter->Handler(), ClsidText(clsid), StandaloneInstance(c, instrument.sample),
                             instrument.notes);
        // The adapter's instance is not needed here: the alone figure uses a second one.
        (instrument.sample ? c.sampleGraph : c.nullGraph)->TakeLast();
        if (!fixture.Ready()) {
            std::fprintf(stderr, "bench: no graph module or chain for \"%s\"\n", instrument.name);
            continue;
        }
        for (int32_t frames : kBlockSizes) {
            // times[0] is the adapter, times[1] the instrument alone and times[2] the conventional
            // push. The slices, where they apply, come fourth as times[3].
            std::vector<BlockLoop> loops = {[&](int n) { fixture.Adapter(frames, n); },
                                            [&](int n) { fixture.Alone(frames, n); },
                                            [&](int n) { fixture.Conventional(frames, n); }};
            if (frames > 256) loops.push_back([&](int n) { fixture.AloneSliced(frames, n); });
            const auto times = TimeVariants(loops, c.repetitions, c.batchMicros);
            WarnIfSilent("the adapter's graph output", instrument.name, instrument.notes, fixture.AdapterPeak(frames));
            WarnIfSilent("the instrument's own output", instrument.name, instrument.notes, fixture.AlonePeak(frames));
            AddRow(c, "graph", instrument.name, frames, "adapter RenderAudioBlock", "us/block", times[0]);
            AddRow(c, "graph", instrument.name, frames, "alone: Receive, ready sample", "us/block", times[1]);
            AddRow(c, "graph", instrument.name, frames, "conventional push", "us/block", times[2]);
            AddRow(c, "graph", instrument.name, frames, "ratio adapter/alone", "x", Ratios(times[0], times[1]));
            AddRow(c, "graph", instrument.name, frames, "ratio adapter/conventional", "x", Ratios(times[0], times[2]));
            AddRow(c, "graph", instrument.name, frames, "overhead adapter-alone", "us/block",
                   Differences(times[0], times[1]));
            if (frames > 256) {
                AddRow(c, "graph", instrument.name, frames, "alone in 256-frame slices", "us/block", times[3]);
                AddRow(c, "graph", instrument.name, frames, "ratio adapter/alone sliced", "x", Ratios(times[0], times[3]));
            }
        }
    }
}

// Compares the adapter with itself: the same instrument and notes over the graph path and over the
// direct one. Both fixtures live at the same time, and a case is skipped unless both are ready,
// since one half gives no ratio.
void RunPathRatio(BenchContext& c)
{
    for (const auto& instrument : kCases) {
        InstrumentFactory& directFactory = instrument.sample ? *c.sampleDirect : *c.nullDirect;
        const CLSID& directClsid = instrument.sample ? CLSID_SampleSynthDirect : CLSID_NullInstrumentDirect;
        const CLSID& graphClsid = instrument.sample ? CLSID_SampleSynth : CLSID_NullInstrument;
        DirectFixture direct(c.adapter->Handler(), directFactory, ClsidText(directClsid), instrument.notes);
        GraphFixture graph(c.adapter->Handler(), ClsidText(graphClsid), StandaloneInstance(c, instrument.sample),
                           instrument.notes);
        (instrument.sample ? c.sampleGraph : c.nullGraph)->TakeLast();
        if (!direct.Ready() || !graph.Ready()) {
            std::fprintf(stderr, "bench: no direct or graph module for \"%s\"\n", instrument.name);
            continue;
        }
        for (int32_t frames : kBlockSizes) {
            // Both paths in one rotation, so each repetition's ratio compares like with like.
            const auto times = TimeVariants({[&](int n) { graph.Adapter(frames, n); },
                                             [&](int n) { direct.Adapter(frames, n); }},
                                            c.repetitions, c.batchMicros);
            AddRow(c, "paths", instrument.name, frames, "graph RenderAudioBlock", "us/block", times[0]);
            AddRow(c, "paths", instrument.name, frames, "direct RenderAudioBlock", "us/block", times[1]);
            AddRow(c, "paths", instrument.name, frames, "ratio graph/direct", "x", Ratios(times[0], times[1]));
            AddRow(c, "paths", instrument.name, frames, "overhead graph-direct", "us/block",
                   Differences(times[0], times[1]));
        }
    }
}

// Times taking one sample from an allocator and giving it back, for the standard allocator and for
// the one the capture renderer's pin offers. Both get the same properties at each size, so the
// pairs differ only in the allocator.
void RunAllocators(BenchContext& c)
{
    // Ours as a plug-in meets it: asked of the capture renderer's input pin.
    HRESULT hr = S_OK;
    CaptureRenderer* renderer = CaptureRenderer::Create(nullptr, &hr);
    // Declared before the pin and the allocators, so it is destroyed after them and the renderer
    // outlives the interfaces taken from it.
    ComPtr<IBaseFilter> rendererRef(renderer, kAddRef);
    ComPtr<IMemInputPin> pin;
    ComPtr<IMemAllocator> ours;
    ComPtr<IMemAllocator> standard;
    // A failure at any step here leaves ours empty, which the check after the standard allocator's
    // creation reports.
    if (renderer != nullptr && renderer->GetPin(0) != nullptr) {
        ComPtr<IPin> input(renderer->GetPin(0), kAddRef);
        if (SUCCEEDED(input.As(IID_IMemInputPin, pin))) pin->GetAllocator(ours.Put());
    }
    // Needs COM initialised on this thread.
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, standard.PutVoid());
    if (!ours || !standard) {
        std::fprintf(stderr, "bench: no renderer allocator or no standard allocator\n");
        return;
    }
    for (int32_t frames : kBlockSizes) {
        // What the sample synth asks for a stereo float link.
        ALLOCATOR_PROPERTIES wanted = {1, frames * 8, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        bool ready = true;
        for (IMemAllocator* allocator : {standard.Get(), ours.Get()}) {
            // Properties cannot be changed while an allocator is committed, and from the second
            // size on both are still committed from the pass before.
            allocator->Decommit();
            // Stays true only if both allocators accept. After one refusal the && skips the calls
            // for the next, and the size is left out as a whole, as the ratio needs both times.
            ready = ready && SUCCEEDED(allocator->SetProperties(&wanted, &actual)) && SUCCEEDED(allocator->Commit());
        }
        if (!ready) {
            std::fprintf(stderr, "bench: an allocator refused %d-frame buffers\n", frames);
            continue;
        }
        // With a single buffer, each sample has to go back before the next GetBuffer, which with
        // flags of 0 waits until one is free. Holding a sample over a turn of the loop would hang
        // it.
        auto pairs = [](IMemAllocator* allocator, int n) {
            for (int i = 0; i < n; ++i) {
                IMediaSample* sample = nullptr;
                if (SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)) && sample != nullptr) {
                    sample->Release();
                }
            }
        };
        const auto times = TimeVariants({[&](int n) { pairs(standard.Get(), n); },
                                         [&](int n) { pairs(ours.Get(), n); }},
                                        c.repetitions, c.batchMicros);
        AddRow(c, "allocator", "standard (CLSID_MemoryAllocator)", frames, "GetBuffer+Release", "us/pair", times[0]);
        AddRow(c, "allocator", "renderer pin's own", frames, "GetBuffer+Release", "us/pair", times[1]);
        AddRow(c, "allocator", "standard / renderer pin's", frames, "ratio", "x", Ratios(times[0], times[1]));
    }
    // The last size leaves both committed, so their buffers are given up here, before the
    // references go.
    standard->Decommit();
    ours->Decommit();
}

// Times making a module and ending it, each under its own watch, through the same numbered slots a
// host would call. Every round makes a new module and ends it before the next, so no two are alive
// together.
void RunModuleLife(BenchContext& c)
{
    struct LifeCase {
        const char* name;
        const CLSID* clsid;
        InstrumentFactory* factory;
    };
    const LifeCase cases[] = {
        {"sample synth (graph only)", &CLSID_SampleSynth, c.sampleGraph},
        {"sample synth (direct)", &CLSID_SampleSynthDirect, c.sampleDirect},
        {"null instrument (graph only)", &CLSID_NullInstrument, c.nullGraph},
    };
    enum { kCreateModule = 3, kEndModule = 23 };
    for (const auto& life : cases) {
        const std::string text = ClsidText(*life.clsid);
        std::vector<double> make;
        std::vector<double> end;
        // One untimed round first: the first instance pays for loading what the graph manager needs.
        for (int r = -1; r < c.repetitions; ++r) {
            Stopwatch makeWatch;
            void* module = reinterpret_cast<void*>(CallSlot(c.adapter->Handler(), kCreateModule, {Word(text.c_str())}));
            const double made = makeWatch.Microseconds();
            // Placed between the two watches: the make time is already read and the end watch has
            // not started, so dropping this reference counts in neither. It must come before the
            // end call, or the instance would outlive its module and its teardown would be missing
            // from the end time.
            life.factory->TakeLast();  // the module holds the only reference again
            if (module == nullptr) {
                std::fprintf(stderr, "bench: no module for \"%s\"\n", life.name);
                // Ends the rounds of this case only. The rows below then hold the rounds finished
                // so far.
                break;
            }
            Stopwatch endWatch;
            CallSlot(module, kEndModule, {kDeleteFlags});
            const double ended = endWatch.Microseconds();
            // Round -1 runs in full but is not kept, so 11 repetitions make 12 modules and give 11
            // figures.
            if (r >= 0) {
                make.push_back(made / 1000.0);
                end.push_back(ended / 1000.0);
            }
        }
        AddRow(c, "module", life.name, 0, "make (handler slot 3)", "ms", make);
        AddRow(c, "module", life.name, 0, "end (module slot 23)", "ms", end);
    }
}

// Times a scan of catalogues with 0, 125 and 250 entries, then splits the time into reading and
// sorting by solving for the growth with size. The compares are also timed alone in process, as a
// check on the fitted sort.
void RunCatalogue(BenchContext& c)
{
    // The index s picks the same catalogue in sets, sizes and times. The fit further down has the
    // counts 125 and 250 written into its constants, so changing sizes means changing those too.
    const int sets[] = {c.emptySet, c.halfSet, c.fullSet};
    const int sizes[] = {0, 125, 250};
    std::vector<double> times[3];
    int fullCount = -1;
    for (int r = 0; r < c.repetitions; ++r) {
        for (int k = 0; k < 3; ++k) {
            // Rotates the order each repetition: 0 1 2, then 1 2 0, then 2 0 1. A slow drift of
            // the machine is so spread over the three sizes instead of falling on the last.
            const int s = (k + r) % 3;
            // Switched before the watch starts, so only the scan is timed.
            c.catalogue->Use(sets[s]);
            Stopwatch watch;
            c.adapter->Scan();
            times[s].push_back(watch.Microseconds() / 1000.0);
            if (s == 2) fullCount = c.adapter->Count();
        }
    }
    // The rotation may end on another set: with 11 repetitions the last scan is of the empty one.
    // The full set is scanned again because the descriptions read below come from the adapter's
    // current list.
    c.catalogue->Use(c.fullSet);
    c.adapter->Scan();
    if (fullCount != 250) std::fprintf(stderr, "bench: the 250-entry scan listed %d entries\n", fullCount);

    // Reading is linear in the entries, the sort compares every pair once:
    // T(n) = fixed + a*n + b*n(n-1)/2, solved per repetition from n = 0, 125, 250.
    std::vector<double> sort;
    std::vector<double> perEntry;
    for (size_t r = 0; r < times[0].size(); ++r) {
        // Subtracting the empty scan removes the fixed cost, leaving d1 = 125a + 7750b and d2 =
        // 250a + 31125b, where 7750 = 125 * 124 / 2 and 31125 = 250 * 249 / 2.
        const double d1 = times[1][r] - times[0][r];
        const double d2 = times[2][r] - times[0][r];
        // Taking d1 twice cancels a, so b = (d2 - 2 d1) / 15625. With d1 = 2 ms and d2 = 5 ms, b
        // is 0.000064 ms a compare and the sort of 250 comes to 1.992 ms. Noise that puts d2 below
        // twice d1 gives a negative estimate.
        const double b = (d2 - 2.0 * d1) / (31125.0 - 2.0 * 7750.0);
        sort.push_back(b * 31125.0);
        // What remains of d1 without its compares, spread over 125 entries and turned from ms into
        // us. In the same example (2 - 0.496) / 125 * 1000 is about 12.03 us an entry.
        perEntry.push_back((d1 - b * 7750.0) / 125.0 * 1000.0);
    }
    // The sort's comparisons alone, in process: the catalogue's own comparison
    // over every pair of the 250 descriptions, as its pairwise sort makes them.
    std::vector<std::string> descriptions;
    for (int32_t i = 0; i < c.adapter->Count(); ++i) descriptions.push_back(c.adapter->DescriptionAt(i));
    // Volatile, so every result has to be added and the compiler cannot drop the compares as
    // unused.
    volatile int after = 0;
    const auto compares = TimeCalls(
        [&] {
            // Written as i + 1 < size() because size() - 1 would wrap to a huge number on an empty
            // list.
            for (size_t i = 0; i + 1 < descriptions.size(); ++i) {
                for (size_t j = i + 1; j < descriptions.size(); ++j) {
                    after += DxiCatalogue::IsAfter(descriptions[i].c_str(), descriptions[j].c_str()) ? 1 : 0;
                }
            }
        },
        c.repetitions);
    for (int s = 0; s < 3; ++s) {
        const std::string figure = "scan+sort (slot 8), " + std::to_string(sizes[s]) + " entries";
        AddRow(c, "catalogue", "scratch HKLM", 0, figure.c_str(), "ms", times[s]);
    }
    AddRow(c, "catalogue", "scratch HKLM", 0, "sort of 250, fit estimate", "ms", sort);
    // The compares are timed in microseconds, and 1e-3 brings them to the ms of the fitted sort,
    // so the two rows can be compared directly.
    AddRow(c, "catalogue", "in process", 0, "the sort's 31125 compares", "ms", Scaled(compares, 1e-3));
    AddRow(c, "catalogue", "scratch HKLM", 0, "reading per entry, estimated", "us", perEntry);
}

// Times sending notes through the adapter's port against the plug-in's method 9, on one fixture.
// One turn of either loop is a round of two blocks, one of note-ons and one of note-offs.
void RunNotes(BenchContext& c)
{
    NoteFixture fixture(c.adapter->Handler(), *c.sampleDirect, ClsidText(CLSID_SampleSynthDirect));
    if (!fixture.Ready()) {
        std::fprintf(stderr, "bench: no note module for the sample synth\n");
        return;
    }
    const auto times = TimeVariants({[&](int n) { fixture.Adapter(n); }, [&](int n) { fixture.Raw(n); }},
                                    c.repetitions, c.batchMicros);
    // Microseconds per round of two blocks into nanoseconds per note.
    const double perNote = 1000.0 / (2 * NoteFixture::kNotesPerBlock);
    const char* subject = "sample synth, 16 on + 16 off";
    // With 16 notes a block the factor is 1000 / 32 = 31.25, so a round of 2 us reads as 62.5 ns a
    // note.
    AddRow(c, "notes", subject, 0, "adapter notes port", "ns/note", Scaled(times[0], perNote));
    AddRow(c, "notes", subject, 0, "raw method 9", "ns/note", Scaled(times[1], perNote));
    AddRow(c, "notes", subject, 0, "overhead adapter-raw", "ns/note",
           Scaled(Differences(times[0], times[1]), perNote));
}

namespace {

// The plug-in's side of a guarded call: nothing, behind a pointer the compiler cannot follow.
__attribute__((noinline)) void EmptyPluginCall(int* calls) { ++*calls; }
// The pointer itself is volatile, so it is read again before each call and the target cannot be
// assumed.
void (*volatile g_pluginCall)(int*) = &EmptyPluginCall;

// A plug-in that leaves flush-to-zero set at every return.
__attribute__((noinline)) void FlushToZeroPluginCall(int* calls)
{
    ++*calls;
    uint32_t mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    // Sets bit 15 alone, leaving the rounding mode and the exception masks as they were.
    mxcsr |= 0x8000;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
}
void (*volatile g_changingCall)(int*) = &FlushToZeroPluginCall;

// A plug-in's COM method that does nothing, as the audio path calls it:
// through the guard's own thunk. Not inlined, so the plain call is a call:
// the compiler would otherwise guess the one implementation it sees and
// inline it into the loop.
struct EmptyPluginFace {
    __attribute__((noinline)) virtual HRESULT STDMETHODCALLTYPE Count(int* calls)
    {
        ++*calls;
        return S_OK;
    }
};
EmptyPluginFace g_face;
// Volatile like the function pointers above: the object is loaded anew for each call, so its type
// stays unknown and the call goes through the vtable.
EmptyPluginFace* volatile g_facePointer = &g_face;

}  // namespace

// Measures what PluginGuard costs twice: around calls that do nothing, where the difference from
// the plain call is nearly all guard, and around a real Receive, where cache and floating-point
// state are those of a working block.
void RunGuard(BenchContext& c)
{
    PluginGuard guard;
    int calls = 0;
    // The rows below go by position: 0 plain, 1 guarded, 2 watched, 3 guarded with the modes
    // changed, 4 plain virtual, 5 watched method. A new variant belongs at the end, or the indices
    // must move with it.
    const std::vector<BlockLoop> loops = {
        [&](int n) {
            // Even the plain call sits in a lambda run on the spot, so it has the same shape as
            // the guarded ones and the difference is the guard.
            for (int i = 0; i < n; ++i) [&] { g_pluginCall(&calls); }();
        },
        [&](int n) {
            for (int i = 0; i < n; ++i) guard.Call("bench", [&] { g_pluginCall(&calls); });
        },
        [&](int n) {
            for (int i = 0; i < n; ++i) guard.WatchedCall("bench", [&] { g_pluginCall(&calls); });
        },
        [&](int n) {
            for (int i = 0; i < n; ++i) guard.Call("bench", [&] { g_changingCall(&calls); });
        },
        [&](int n) {
            for (int i = 0; i < n; ++i) g_facePointer->Count(&calls);
        },
        [&](int n) {
            for (int i = 0; i < n; ++i) guard.WatchedMethod("bench", g_facePointer, &EmptyPluginFace::Count, &calls);
        },
    };
    const auto times = TimeVariants(loops, c.repetitions, c.batchMicros);
    // A time means nothing if the calls never reached the plug-in's side, so the shared counter
    // must have moved and the guard must have seen no fault.
    if (guard.Faulted() || calls == 0) std::fprintf(stderr, "bench: the guarded calls did not run\n");
    // The loops are timed in us per call, and 1000 turns that into ns.
    const std::vector<double> overhead = Scaled(Differences(times[1], times[0]), 1000.0);
    AddRow(c, "guard", "empty plug-in call", 0, "plain call", "ns/call", Scaled(times[0], 1000.0));
    AddRow(c, "guard", "empty plug-in call", 0, "guarded call", "ns/call", Scaled(times[1], 1000.0));
    AddRow(c, "guard", "empty plug-in call", 0, "overhead guarded-plain", "ns/call", overhead);
    AddRow(c, "guard", "empty plug-in call", 0, "overhead watched-plain", "ns/call",
           Scaled(Differences(times[2], times[0]), 1000.0));
    // Measured against the empty plain call, so this figure also holds the plug-in's own reading
    // and writing of MXCSR.
    AddRow(c, "guard", "modes changed", 0, "overhead guarded-plain", "ns/call",
           Scaled(Differences(times[3], times[0]), 1000.0));
    // The COM rows have their own baseline, times[4], because a virtual call costs differently
    // from one through a plain function pointer.
    AddRow(c, "guard", "empty COM method", 0, "plain virtual call", "ns/call", Scaled(times[4], 1000.0));
    AddRow(c, "guard", "empty COM method", 0, "watched method", "ns/call", Scaled(times[5], 1000.0));
    AddRow(c, "guard", "empty COM method", 0, "overhead watched method-plain", "ns/call",
           Scaled(Differences(times[5], times[4]), 1000.0));
    // Per block, measured in place: the sample's own Receive with its 16
    // voices through the guard's watched method against the same Receive
    // plain, in one rotation, so the cache and the modes' work are a real
    // block's.
    GraphFixture fixture(c.adapter->Handler(), ClsidText(CLSID_SampleSynth), StandaloneInstance(c, true), 16);
    // Drops the reference to the adapter's instance. Both loops below drive the standalone one.
    c.sampleGraph->TakeLast();
    if (!fixture.Ready()) {
        std::fprintf(stderr, "bench: no graph chain for the guard's per-block cost\n");
        // Only the per-block rows are lost. Those of the empty calls are already in the table.
        return;
    }
    // A guard of its own, so that Faulted() at the end speaks of the Receive calls alone.
    PluginGuard blockGuard;
    for (int32_t frames : {64, 256}) {
        const auto blocks = TimeVariants({[&](int n) { fixture.Alone(frames, n); },
                                          [&](int n) { fixture.AloneGuarded(blockGuard, frames, n); }},
                                         c.repetitions, c.batchMicros);
        AddRow(c, "guard", "sample synth Receive, 16 voices", frames, "plain Receive", "us/block", blocks[0]);
        AddRow(c, "guard", "sample synth Receive, 16 voices", frames, "watched Receive", "us/block", blocks[1]);
        AddRow(c, "guard", "sample synth Receive, 16 voices", frames, "overhead per block, measured", "ns/block",
               Scaled(Differences(blocks[1], blocks[0]), 1000.0));
    }
    if (blockGuard.Faulted()) std::fprintf(stderr, "bench: the guarded Receive faulted\n");
}

// Counts allocations per rendered block instead of time, with one counter for COM task memory and
// one for the heap. Each counter first proves itself on known allocations, then every path runs
// under those that passed. A fixture that is not ready just leaves its rows out.
void RunAllocations(BenchContext& c)
{
    TaskAllocationCounter* task = TaskAllocationCounter::Instance();
    const bool heap = HeapAllocationCounter::Install();
    if (task == nullptr) std::fprintf(stderr, "bench: the malloc spy was refused; no task-memory counts\n");
    if (!heap) std::fprintf(stderr, "bench: RtlAllocateHeap has no hot-patch entry here; no heap counts\n");
    // Both flags start as whether the counter is there at all, and the trials below can only clear
    // them. From then on they decide which counters run and which rows appear.
    bool heapSeen = heap;
    bool taskSeen = task != nullptr;
    // Each counter must see one allocation it is meant to see, or its rows are left out.
    if (heap) {
        HeapAllocationCounter::Start();
        // Through volatile pointers, so the compiler cannot drop the pairs.
        void* volatile block = std::malloc(24);
        int* volatile object = new int(1);
        // Stopped before the block and the object are given back, so the window holds the two
        // allocations and not their release.
        const long seen = HeapAllocationCounter::Stop();
        delete object;
        std::free(block);
        // At least 2, for malloc and new. This counter takes in all heap allocations, so others in
        // the window may raise the number.
        heapSeen = seen >= 2;
        if (!heapSeen) std::fprintf(stderr, "bench: the heap counter missed malloc or new; no heap counts\n");
    }
    if (task != nullptr) {
        task->Start();
        void* block = CoTaskMemAlloc(24);
        const long seen = task->Stop();
        CoTaskMemFree(block);
        // Exactly 1 here: a higher count would mean the spy sees more than the one call made.
        taskSeen = seen == 1;
        if (!taskSeen) std::fprintf(stderr, "bench: the malloc spy missed CoTaskMemAlloc; no task-memory counts\n");
    }
    if (!taskSeen && !heapSeen) {
        // Both ways out of this function take the heap hook off again, so later sections run
        // without it.
        HeapAllocationCounter::Uninstall();
        return;
    }

    const int kBlocks = 64;
    // Runs a loop three times, each time with 4 uncounted blocks to settle first-use allocations
    // and then 64 counted ones, and adds a row for each working counter.
    auto count = [&](const std::string& subject, int32_t frames, const BlockLoop& loop) {
        std::vector<double> taskCounts;
        std::vector<double> heapCounts;
        for (int r = 0; r < 3; ++r) {
            loop(4);
            if (taskSeen) task->Start();
            // The heap counter starts last and stops first, so whatever the task counter does in
            // its own Start and Stop stays out of the heap count.
            if (heapSeen) HeapAllocationCounter::Start();
            loop(kBlocks);
            const long heapCount = heapSeen ? HeapAllocationCounter::Stop() : 0;
            const long taskCount = taskSeen ? task->Stop() : 0;
            // Stored after both counters have stopped, so the vectors' own growth is not counted.
            // 128 allocations over 64 blocks read as 2 per block, and a single stray one as about
            // 0.016.
            taskCounts.push_back(static_cast<double>(taskCount) / kBlocks);
            heapCounts.push_back(static_cast<double>(heapCount) / kBlocks);
        }
        if (taskSeen) AddRow(c, "allocs", subject, frames, "task-memory allocations", "per block", taskCounts);
        if (heapSeen) AddRow(c, "allocs", subject, frames, "heap allocations (all)", "per block", heapCounts);
    };

    {
        DirectFixture sample(c.adapter->Handler(), *c.sampleDirect, ClsidText(CLSID_SampleSynthDirect), 16);
        DirectFixture none(c.adapter->Handler(), *c.nullDirect, ClsidText(CLSID_NullInstrumentDirect), 0);
        // Both fixtures are needed: if either failed, the whole group is skipped. The braces end
        // them before the next group builds its own.
        if (sample.Ready() && none.Ready()) {
            for (int32_t frames : kBlockSizes) {
                count("direct: adapter, synth 16 voices", frames, [&](int n) { sample.Adapter(frames, n); });
                count("direct: raw method 15, synth 16", frames, [&](int n) { sample.Raw(frames, n); });
                count("direct: adapter, null instrument", frames, [&](int n) { none.Adapter(frames, n); });
            }
        }
    }
    {
        GraphFixture sample(c.adapter->Handler(), ClsidText(CLSID_SampleSynth), StandaloneInstance(c, true), 16);
        GraphFixture none(c.adapter->Handler(), ClsidText(CLSID_NullInstrument), StandaloneInstance(c, false), 0);
        // Dropped before counting starts, so each adapter module alone holds its instance, as it
        // would in a host.
        c.sampleGraph->TakeLast();
        c.nullGraph->TakeLast();
        if (sample.Ready() && none.Ready()) {
            for (int32_t frames : kBlockSizes) {
                count("graph: adapter, synth 16 voices", frames, [&](int n) { sample.Adapter(frames, n); });
                count("graph: alone, synth 16 voices", frames, [&](int n) { sample.Alone(frames, n); });
                count("graph: conventional, synth 16", frames, [&](int n) { sample.Conventional(frames, n); });
                count("graph: adapter, null instrument", frames, [&](int n) { none.Adapter(frames, n); });
            }
        }
    }
    {
        NoteFixture notes(c.adapter->Handler(), *c.sampleDirect, ClsidText(CLSID_SampleSynthDirect));
        if (notes.Ready()) {
            // The frame count is 0 because no audio block size applies. Here a block is one of
            // notes.
            count("notes: adapter, 16-note blocks, synth", 0, [&](int n) { notes.AdapterBlocks(n); });
        }
    }
    {
        // Declared before the module, so it is destroyed after it and the scratch registry stays
        // in place for the module's whole life.
        ScratchChoice choice;
        // Has to be written before the module is made, since the choice applies to modules made
        // afterwards.
        choice.Isolate(ClsidText(CLSID_SampleSynthDirect), true);
        BenchModule isolated(c.adapter->Handler(), ClsidText(CLSID_SampleSynthDirect));
        if (isolated.Ready()) {
            isolated.SendNotes(48, 16, 100);
            // Two doubles a frame for the largest block, 1024, and allocated once outside the
            // counted loop. A larger entry in kBlockSizes would need a larger buffer.
            std::vector<double> buffer(2 * 1024);
            for (int32_t frames : kBlockSizes) {
                // The counters watch this process only, so what the instrument allocates in its
                // own process is not in these rows.
                count("isolated: host's side, synth 16", frames, [&](int n) { isolated.Render(buffer.data(), frames, n); });
            }
        }
    }
    HeapAllocationCounter::Uninstall();
}
