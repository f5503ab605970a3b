// The isolated section: the sample in a process of its own beside the same
// instrument in process, and beside the bare floors between two processes
// (an event round trip, a spin ping-pong on the same doorbells): back to
// back, then paced one block per period of real time as a host plays, alone
// and sixteen at once, with the CPU time the instruments' processes take.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchContext.h"
#include "BenchModule.h"
#include "ChildCpu.h"
#include "EchoProcess.h"
#include "HostSession.h"
#include "Pacer.h"
#include "SampleClsids.h"
#include "Stopwatch.h"
#include "ScratchChoice.h"
#include "Timing.h"

namespace {

// A figure that exists only once is passed as a one-element list, so its median, min and max
// coincide.
void AddRow(BenchContext& c, const std::string& subject, int frames, const char* figure, const char* unit,
            const std::vector<double>& values)
{
    c.table->Add({"isolated", subject, frames, figure, unit, Summary::Of(values)});
}

// Median, min and max, then the tail: one row each for p99 and p99.9.
void AddTail(BenchContext& c, const std::string& subject, int frames, const std::string& figure, const char* unit,
             const std::vector<double>& values)
{
    AddRow(c, subject, frames, figure.c_str(), unit, values);
    AddRow(c, subject, frames, (figure + " p99").c_str(), unit, {Summary::Percentile(values, 0.99)});
    AddRow(c, subject, frames, (figure + " p99.9").c_str(), unit, {Summary::Percentile(values, 0.999)});
}

constexpr int32_t kPacedFrames = 256;
constexpr double kSampleRate = 44100.0;
// The figure texts in RunPacedMany spell out "all 16", so they have to change together with this
// count.
constexpr int kPacedInstruments = 16;

double Sum(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum;
}

// Percent of one core per second of audio.
double CoreShare(double cpuMicros, int periods, double periodMicros, int instruments)
{
    // For example, 58,050 us of CPU over 100 periods of 5,805 us is 10 percent of a core for one
    // instrument; shared by 16 instruments it is 0.625 percent each.
    return 100.0 * cpuMicros / (static_cast<double>(periods) * periodMicros * instruments);
}

// Times one isolated block, one in-process block and one event round trip in every period, in that
// order, so each overhead value pairs two blocks of the same period. Both modules must already
// have their notes. The isolated instrument's process is then watched for a second with no blocks
// coming.
void RunPaced(BenchContext& c, EchoProcess& echo, BenchModule& here, BenchModule& there, const char* subject)
{
    // 256 frames at 44,100 Hz last about 5,805 us.
    const double period = 1e6 * kPacedFrames / kSampleRate;
    const int periods = c.pacedPeriods;
    std::vector<double> buffer(2 * static_cast<size_t>(kPacedFrames));
    std::vector<double> inProcess, isolated, overhead, floor;
    const ChildCpu children;
    // A wrong count is only reported and the run goes on; the CPU rows would then cover a
    // different number of processes than the one instrument CoreShare divides by.
    if (children.Processes() != 1) {
        std::fprintf(stderr, "bench: found %d instruments' processes, not 1\n", children.Processes());
    }
    // These blocks are untimed. They come before the pacer is made and the CPU time is read, so
    // they neither use up the first period nor count as load.
    for (int warm = 0; warm < 50; ++warm) there.Render(buffer.data(), kPacedFrames, 1);
    Pacer pacer(period);
    const double cpuBefore = children.Micros();
    for (int p = 0; p < periods; ++p) {
        pacer.NextPeriod();
        Stopwatch a;
        there.Render(buffer.data(), kPacedFrames, 1);
        // The reading is kept in a local and stored after the last stopwatch, so a growing vector
        // never falls inside a timed stretch.
        const double apart = a.Microseconds();
        Stopwatch b;
        here.Render(buffer.data(), kPacedFrames, 1);
        const double inside = b.Microseconds();
        Stopwatch e;
        echo.RoundTrips(1);
        floor.push_back(e.Microseconds());
        isolated.push_back(apart);
        inProcess.push_back(inside);
        // This is a difference of two single blocks, so it can be negative when the in-process one
        // was disturbed.
        overhead.push_back(apart - inside);
    }
    const double cpu = children.Micros() - cpuBefore;
    // The host stopped: what its instrument's process spends with no block coming.
    Sleep(100);
    // Read only after the 100 ms pause, so that what follows the last block is not counted as idle
    // cost.
    const double idleBefore = children.Micros();
    Stopwatch idle;
    Sleep(1000);
    const double idleCpu = children.Micros() - idleBefore;
    // Sleep may last longer than the second asked for, so the share is taken over the measured
    // time.
    const double idleMicros = idle.Microseconds();

    AddTail(c, subject, kPacedFrames, "paced in-process block", "us/block", inProcess);
    AddTail(c, subject, kPacedFrames, "paced isolated block", "us/block", isolated);
    AddTail(c, subject, kPacedFrames, "paced overhead", "us/block", overhead);
    AddTail(c, subject, kPacedFrames, "paced event round trip (floor)", "us/block", floor);
    AddRow(c, subject, kPacedFrames, "paced: child process CPU", "% core", {CoreShare(cpu, periods, period, 1)});
    AddRow(c, subject, kPacedFrames, "paced: in-process render", "% core",
           {CoreShare(Sum(inProcess), periods, period, 1)});
    // The host's thread spins while its instrument renders, where in-process it renders itself.
    AddRow(c, subject, kPacedFrames, "paced: CPU over in-process", "% core",
           {CoreShare(cpu + Sum(isolated) - Sum(inProcess), periods, period, 1)});
    // Idle CPU over idle time: 1,000 us spent in 1,000,000 us gives 0.1 percent. The frame count
    // is 0 because no block is rendered.
    AddRow(c, subject, 0, "host stopped: child process CPU", "% core", {100.0 * idleCpu / idleMicros});
}

// Sixteen instruments of one host thread, in turn in every period, isolated
// beside in-process; the CPU per instrument.
void RunPacedMany(BenchContext& c, ScratchChoice& choice, const std::string& text, const char* subject)
{
    // The choice must be set before the modules are made, as it decides where each one's plug-in
    // will live; hence all in-process modules first, then all isolated ones.
    choice.Isolate(text, false);
    std::vector<std::unique_ptr<BenchModule>> here, there;
    for (int i = 0; i < kPacedInstruments; ++i) {
        here.push_back(std::make_unique<BenchModule>(c.adapter->Handler(), text));
        // The returned reference is dropped at once, so this code does not keep the instance alive
        // beyond its module. The isolated modules need no such call, their plug-ins being made in
        // other processes.
        c.sampleGraph->TakeLast();
    }
    choice.Isolate(text, true);
    for (int i = 0; i < kPacedInstruments; ++i) {
        there.push_back(std::make_unique<BenchModule>(c.adapter->Handler(), text));
    }
    // One module that is not ready gives up the whole comparison without adding a row; the vectors
    // end the modules already made.
    for (int i = 0; i < kPacedInstruments; ++i) {
        if (!here[i]->Ready() || !there[i]->Ready()) {
            std::fprintf(stderr, "bench: no %d isolated modules\n", kPacedInstruments);
            return;
        }
        here[i]->SendNotes(48, 16, 100);
        there[i]->SendNotes(48, 16, 100);
    }
    const double period = 1e6 * kPacedFrames / kSampleRate;
    const int periods = c.pacedPeriods;
    std::vector<double> buffer(2 * static_cast<size_t>(kPacedFrames));
    std::vector<double> inProcess, isolated, ratio;
    // The modules of RunIsolated's loop are gone by now, so only the sixteen made here should be
    // counted.
    const ChildCpu children;
    if (children.Processes() != kPacedInstruments) {
        std::fprintf(stderr, "bench: found %d instruments' processes, not %d\n", children.Processes(),
                     kPacedInstruments);
    }
    for (int warm = 0; warm < 50; ++warm) {
        for (auto& m : there) m->Render(buffer.data(), kPacedFrames, 1);
    }
    Pacer pacer(period);
    const double cpuBefore = children.Micros();
    for (int p = 0; p < periods; ++p) {
        pacer.NextPeriod();
        Stopwatch a;
        // The modules render one after another on this thread, so the time is the sum over all
        // sixteen and has to fit into one period to keep pace.
        for (auto& m : there) m->Render(buffer.data(), kPacedFrames, 1);
        const double apart = a.Microseconds();
        Stopwatch b;
        for (auto& m : here) m->Render(buffer.data(), kPacedFrames, 1);
        const double inside = b.Microseconds();
        isolated.push_back(apart);
        inProcess.push_back(inside);
        // The ratio is taken period by period, so its tail shows single bad periods: 1,200 us
        // against 800 us gives 1.5. A zero reading in process gives 0 instead of a division by
        // zero.
        ratio.push_back(inside > 0.0 ? apart / inside : 0.0);
    }
    const double cpu = children.Micros() - cpuBefore;
    const std::string many = std::to_string(kPacedInstruments) + " x " + subject;
    AddTail(c, many, kPacedFrames, "paced in-process, all 16", "us/period", inProcess);
    AddTail(c, many, kPacedFrames, "paced isolated, all 16", "us/period", isolated);
    AddTail(c, many, kPacedFrames, "ratio isolated/in-process", "x", ratio);
    AddRow(c, many, kPacedFrames, "child CPU per instrument", "% core",
           {CoreShare(cpu, periods, period, kPacedInstruments)});
    // The host's time in isolated renders counts as CPU, because its thread spins there, and is
    // added to the children's; the in-process time is what the same audio costs without isolation.
    // CoreShare then divides by the sixteen instruments.
    AddRow(c, many, kPacedFrames, "CPU over in-process per instr.", "% core",
           {CoreShare(cpu + Sum(isolated) - Sum(inProcess), periods, period, kPacedInstruments)});
}

}  // namespace

// Runs the whole section under one ScratchChoice: both sample instruments back to back, the graph
// one paced as well, then the spin floor in long batches, sixteen instruments at once, and the
// cost of making and ending a module. Modules made in the loop end with each pass, so later parts
// start without their processes.
void RunIsolated(BenchContext& c)
{
    ScratchChoice choice;
    EchoProcess echo;
    // Without the echo process there are no floors to compare with, so the whole section is left
    // out.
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
        // The choice is switched between the two constructions, so the same class id yields one
        // module in process and one isolated.
        choice.Isolate(text, false);
        BenchModule here(c.adapter->Handler(), text);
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
            std::vector<double> buffer(2 * static_cast<size_t>(frames));
            // The results come back in the order of these variants, and the indexes below rely on
            // it: 0 in process, 1 isolated, 2 event round trip, 3 spin ping-pong.
            const auto times = TimeVariants({[&](int n) { here.Render(buffer.data(), frames, n); },
                                             [&](int n) { there.Render(buffer.data(), frames, n); },
                                             [&](int n) { echo.RoundTrips(n); },
                                             [&](int n) { echo.SpinRoundTrips(n); }},
                                            c.repetitions, c.batchMicros);
            const std::vector<double> overhead = Differences(times[1], times[0]);
            AddRow(c, instrument.name, frames, "in-process block", "us/block", times[0]);
            AddRow(c, instrument.name, frames, "isolated block", "us/block", times[1]);
            AddRow(c, instrument.name, frames, "event round trip (floor)", "us/block", times[2]);
            AddRow(c, instrument.name, frames, "spin ping-pong (floor)", "us/block", times[3]);
            AddRow(c, instrument.name, frames, "overhead isolated-in-process", "us/block", overhead);
            // A ratio of 1 means isolation costs as much as a bare event round trip: 12 us of
            // overhead over a 10 us floor gives 1.2.
            AddRow(c, instrument.name, frames, "ratio overhead/event floor", "x", Ratios(overhead, times[2]));
        }
        // Compares addresses, which works because the table holds the address of this same object.
        // The paced run reuses both modules with their notes already sent.
        if (instrument.clsid == &CLSID_SampleSynth) RunPaced(c, echo, here, there, instrument.name);
    }
    // The spin floor in long batches (about 0.1 s each), so that it measures
    // the spin and not waking the echo process at each batch's start.
    std::vector<double> spinFloor;
    constexpr int kLongBatch = 200000;
    for (int r = 0; r < std::min(c.repetitions, 11); ++r) {
        Stopwatch batch;
        echo.SpinRoundTrips(kLongBatch);
        // Dividing by the batch length gives one round trip: 0.1 s over 200,000 trips is 0.5 us.
        spinFloor.push_back(batch.Microseconds() / kLongBatch);
    }
    AddRow(c, "echo process", 0, "spin ping-pong (floor), long batches", "us/block", spinFloor);
    // The same scratch choice: a second one would give the real key back when it goes.
    RunPacedMany(c, choice, ClsidText(CLSID_SampleSynth), "sample synth (graph)");
    // Making and ending an isolated module: its process started and the plug-in made there.
    const std::string text = ClsidText(CLSID_SampleSynth);
    choice.Isolate(text, true);
    std::vector<double> make;
    std::vector<double> end;
    const int rounds = c.repetitions < 11 ? c.repetitions : 11;
    // Round -1 runs in full but is not recorded, which keeps the costs of a first start out of the
    // figures; 11 rounds mean 12 modules made.
    for (int r = -1; r < rounds; ++r) {
        Stopwatch makeWatch;
        void* module = reinterpret_cast<void*>(CallSlot(c.adapter->Handler(), 3, {Word(text.c_str())}));
        const double made = makeWatch.Microseconds();
        // A failed make ends the loop, and the rows below then cover only the rounds recorded so
        // far.
        if (module == nullptr) break;
        Stopwatch endWatch;
        // This call ends the module, so the pointer must not be used afterwards; each round starts
        // from a new one.
        CallSlot(module, 23, {kDeleteFlags});
        const double ended = endWatch.Microseconds();
        if (r >= 0) {
            make.push_back(made / 1000.0);
            end.push_back(ended / 1000.0);
        }
    }
    AddRow(c, "sample synth (graph)", 0, "make isolated (handler slot 3)", "ms", make);
    AddRow(c, "sample synth (graph)", 0, "end isolated (module slot 23)", "ms", end);
}
