// The isolated section: the sample in a process of its own beside the same
// instrument in process, and beside the bare round trip between two processes.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchModule.h"
#include "EchoProcess.h"
#include "HostSession.h"
#include "SampleClsids.h"
#include "Stopwatch.h"
#include "ScratchChoice.h"
#include "Timing.h"

namespace {

void AddRow(BenchContext& c, const std::string& subject, int frames, const char* figure, const char* unit,
            const std::vector<double>& values)
{
    c.table->Add({"isolated", subject, frames, figure, unit, Summary::Of(values)});
}

}  // namespace

void RunIsolated(BenchContext& c)
{
    // Holds the per-CLSID choice between in-process and isolated that the modules below are made
    // under.
    ScratchChoice choice;
    EchoProcess echo;
    if (!echo.Ready()) {
        std::fprintf(stderr, "bench: no echo process; no isolated figures\n");
        return;
    }
    struct Case {
        const char* name;
        const CLSID* clsid;
        InstrumentFactory* factory;
    };
    const Case cases[] = {
        {"sample synth (graph), 16 voices", &CLSID_SampleSynth, c.sampleGraph},
        {"sample synth (direct), 16 voices", &CLSID_SampleSynthDirect, c.sampleDirect},
    };
    for (const auto& instrument : cases) {
        const std::string text = ClsidText(*instrument.clsid);
        // The choice has to be set before each module is made: first off for the in-process
        // module, then on for the isolated one. Swapping these steps would mix up the two sets of
        // figures.
        choice.Isolate(text, false);
        BenchModule here(c.adapter->Handler(), text);
        // The in-process plug-in is not called directly here, so the reference kept by the factory
        // is taken and dropped.
        instrument.factory->TakeLast();
        choice.Isolate(text, true);
        BenchModule there(c.adapter->Handler(), text);
        if (!here.Ready() || !there.Ready()) {
            std::fprintf(stderr, "bench: no isolated module for \"%s\" (is the sample registered?)\n", instrument.name);
            continue;
        }
        here.SendNotes(48, 16, 100);
        there.SendNotes(48, 16, 100);
        for (int32_t frames : {64, 256, 1024}) {
            // Stereo, so 64 frames need 128 doubles. Both modules render into the same buffer,
            // since only the time matters.
            std::vector<double> buffer(2 * static_cast<size_t>(frames));
            // The order fixes the indexes used below: 0 in-process, 1 isolated, 2 the bare round
            // trip.
            const auto times = TimeVariants({[&](int n) { here.Render(buffer.data(), frames, n); },
                                             [&](int n) { there.Render(buffer.data(), frames, n); },
                                             [&](int n) { echo.RoundTrips(n); }},
                                            c.repetitions, c.batchMicros);
            // Taken repetition by repetition. With 30 us isolated, 10 us in-process and a floor of
            // 16 us, the overhead is 20 us and its ratio to the floor 1.25.
            const std::vector<double> overhead = Differences(times[1], times[0]);
            AddRow(c, instrument.name, frames, "in-process block", "us/block", times[0]);
            AddRow(c, instrument.name, frames, "isolated block", "us/block", times[1]);
            AddRow(c, instrument.name, frames, "bare round trip (floor)", "us/block", times[2]);
            AddRow(c, instrument.name, frames, "overhead isolated-in-process", "us/block", overhead);
            AddRow(c, instrument.name, frames, "ratio overhead/floor", "x", Ratios(overhead, times[2]));
        }
    }
    // Making and ending an isolated module: its process started and the plug-in made there.
    const std::string text = ClsidText(CLSID_SampleSynth);
    choice.Isolate(text, true);
    std::vector<double> make;
    std::vector<double> end;
    // Starting a process is slow next to rendering a block, so the default 41 repetitions are
    // capped at 11 here.
    const int rounds = c.repetitions < 11 ? c.repetitions : 11;
    // Round -1 is a warm-up whose times are discarded, so 11 recorded rounds make 12 modules.
    for (int r = -1; r < rounds; ++r) {
        Stopwatch makeWatch;
        // Called by slot number rather than through BenchModule, whose constructor also registers
        // ports and would add that to the time.
        void* module = reinterpret_cast<void*>(CallSlot(c.adapter->Handler(), 3, {Word(text.c_str())}));
        const double made = makeWatch.Microseconds();
        if (module == nullptr) break;
        Stopwatch endWatch;
        CallSlot(module, 23, {kDeleteFlags});
        const double ended = endWatch.Microseconds();
        if (r >= 0) {
            make.push_back(made / 1000.0);
            end.push_back(ended / 1000.0);
        }
    }
    // These figures do not depend on a block size, so the frame count is given as 0.
    AddRow(c, "sample synth (graph)", 0, "make isolated (handler slot 3)", "ms", make);
    AddRow(c, "sample synth (graph)", 0, "end isolated (module slot 23)", "ms", end);
}
