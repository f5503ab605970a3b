// bench: what the adapter costs per audio block, next to the instrument
// alone, plus allocations per block, module life and the catalogue scan.
// It drives the adapter only through its exports, tables and port handlers.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchContext.h"
#include "EchoProcess.h"
#include "InstrumentFactory.h"
#include "NullInstrument.h"
#include "SampleClsids.h"
#include "Stopwatch.h"

namespace {

// Joined to the program's own folder by SampleServer; main also names it when loading fails.
const char kSampleFileName[] = "Quillmere Sample Synth.dll";

// Instances of the sample's class object, made for the adapter's CoCreateInstance.
InstrumentFactory::Maker FromClass(IClassFactory* factory)
{
    // The lambda copies the bare pointer and takes no reference, so the class object must outlive
    // each factory that holds this maker. main sees to that by declaring its SampleServer before
    // the factories. The null outer pointer asks for an instance that is not aggregated.
    return [factory](REFIID iid, void** out) { return factory->CreateInstance(nullptr, iid, out); };
}

// One maker for both forms of the null instrument.
InstrumentFactory::Maker NullInstruments(bool direct)
{
    // Captured by value, because the lambda is called long after this function has returned.
    return [direct](REFIID iid, void** out) { return NullInstrument::Create(direct, iid, out); };
}

// The sample DLL loaded from beside the program, its class objects at hand.
class SampleServer {
public:
    // A constructor cannot return a failure, so each early return leaves the class objects null,
    // and main tests Graph() and Direct() before it uses either.
    SampleServer()
    {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        // Cuts the file name and keeps the backslash: C:\b\bench.exe becomes C:\b\, to which the
        // DLL's name is appended. The full path makes the loader take the copy beside the program
        // instead of searching its usual folders.
        char* slash = std::strrchr(path, '\\');
        if (slash != nullptr) slash[1] = '\0';
        module_ = LoadLibraryA((std::string(path) + kSampleFileName).c_str());
        if (module_ == nullptr) return;
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        // GetProcAddress returns a generic function type; the step through void (*)() avoids the
        // compiler's warning about casting between unlike function types.
        auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "DllGetClassObject")));
        // The library stays loaded in this case, and the destructor still unloads it, because
        // module_ is already set.
        if (get == nullptr) return;
        get(CLSID_SampleSynth, IID_IClassFactory, graph_.PutVoid());
        get(CLSID_SampleSynthDirect, IID_IClassFactory, direct_.PutVoid());
    }
    // The class objects' code lives in the DLL, so both are released before FreeLibrary. Left to
    // the members' own destructors, which run after this body, the releases would call into
    // unloaded code.
    ~SampleServer()
    {
        graph_.Reset();
        direct_.Reset();
        if (module_ != nullptr) FreeLibrary(module_);
    }
    // A copy would free the same module a second time.
    SampleServer(const SampleServer&) = delete;
    SampleServer& operator=(const SampleServer&) = delete;

    // Borrowed, without a reference added: valid only while this object lives, and null when the
    // constructor gave up early.
    IClassFactory* Graph() const { return graph_.Get(); }
    IClassFactory* Direct() const { return direct_.Get(); }

private:
    // Stays null when the load fails, which tells the destructor there is nothing to free.
    HMODULE module_ = nullptr;
    ComPtr<IClassFactory> graph_;
    ComPtr<IClassFactory> direct_;
};

// Printed whole after the table, whichever sections ran, so it may explain rows that a run with
// --only does not have. It repeats figures set in code, such as the catalogue sizes 0, 125 and 250
// that main passes to AddSet; change both together.
const char kNotes[] =
    "Each figure: median of the repetitions with min and max; a repetition times a batch of blocks\n"
    "(about the batch time) and divides. Ratios and differences are taken within each repetition.\n"
    "direct: adapter = RenderAudioBlock through its port handler (clear, method 15, scale to doubles);\n"
    "  raw = method 15 on the same instance into a float scratch, nothing else.\n"
    "graph: adapter = RenderAudioBlock through the private graph; alone = a second instance, its input\n"
    "  pin's Receive with one ready sample (kept for the run), output copied by a minimal sink;\n"
    "  conventional = GetBuffer from a committed CLSID_MemoryAllocator, fill by converting the host's\n"
    "  doubles, Receive, Release, output converted back to host doubles.\n"
    "paths: the graph and the direct module of the same instrument, same notes, timed in one rotation.\n"
    "allocator: GetBuffer and Release of one buffer of frames x 8 bytes, committed; the renderer pin's\n"
    "  is what the capture renderer's input pin hands a plug-in that asks for an allocator.\n"
    "The sample synth has 16 voices: of 64 notes 48 are stolen and 16 sound.\n"
    "1024 frames: the adapter renders in slices of 256 frames (4 plug-in calls); raw, alone and\n"
    "  conventional take the block in one call; the sliced rows cut it as the adapter does.\n"
    "allocs: task memory counted by an IMallocSpy (alloc and realloc, this thread); heap = calls of\n"
    "  ntdll RtlAllocateHeap on this thread from any module (every CRT's malloc/new, task memory\n"
    "  included), through a hot-patch of its entry; heap reallocations are not seen.\n"
    "catalogue: slot 8 on scratch keys of 0, 125 and 250 entries. Scan and sort are one call, so the\n"
    "  sort is estimated per repetition from T(n) = fixed + a*n + b*n(n-1)/2 (wide spread: registry\n"
    "  reads go through wineserver and jitter by milliseconds), and its comparisons are timed in\n"
    "  process with the catalogue's own comparison function (swaps not included).\n"
    "The heap figure counts calls, not bytes or net growth.\n"
    "guard: an empty plug-in function called through a pointer, plainly and inside PluginGuard::Call\n"
    "  (the frame linked at fs:[0] and made the thread's slot, x87 control word and MXCSR put back,\n"
    "  the x87 stack's top probed, ESP, EBP, EBX, ESI, EDI and the chain checked); WatchedCall adds\n"
    "  the watchdog's sequence; 'empty COM method' is WatchedMethod, the audio path's calls through\n"
    "  the guard's own thunk, beside a plain virtual call; 'modes changed' is\n"
    "  a plug-in that sets flush-to-zero in every call, which the guard puts back and looks up among\n"
    "  the changes it has recorded; per block, measured: the sample's own Receive (16 voices, a ready\n"
    "  sample, no adapter) through the guard's watched method against the same Receive plain, in one\n"
    "  rotation, per repetition.\n"
    "windows: a window of a class of the bench's (its own procedure) made and destroyed on the host's\n"
    "  thread with no module watching it, with the window guard's hook on it (the host's window, not\n"
    "  taken), and made inside the module's guarded call (taken: its procedure under the guard); a\n"
    "  message sent on the thread to a plain and to a guarded window; GetProp, the window property the\n"
    "  guard does not use.\n"
    "exports: 6 and 7 on a healthy module of the null instrument, from a thread of their own, with the\n"
    "  loader lock free and while another thread holds it (LdrLockLoaderLock, as a DllMain runs).\n"
    "notes: rounds of a 16-entry note block of note-ons and the block of their note-offs through the\n"
    "  direct sample's \"notes\" handler (a data queue per note, method 9 under the guard), beside the\n"
    "  same 32 events handed to the same instance's method 9 in one-event queues made beforehand.\n"
    "isolated: the sample's module in a process of its own (the sample as registered in the prefix)\n"
    "  beside its in-process module, same notes, and two floors between two processes: a bare round\n"
    "  trip of the same events (a kernel call each way) and a spin ping-pong on the same shared\n"
    "  doorbells, both sides spinning for the batch; overhead = isolated - in-process, per repetition.\n"
    "  paced: one 256-frame block per period of real time (5.8 ms), isolated, in-process, event round\n"
    "  trip in turn; overhead per period, p99 and p99.9 over the periods; CPU = the instruments'\n"
    "  processes' run time (the Unix side's schedstat, read through Z:) per second of audio, in % of\n"
    "  one core; 'CPU over in-process' adds the host's thread's time in the isolated block and takes\n"
    "  away the in-process block's; host stopped = the same process's CPU over a second with no block.\n"
    "  16 x: sixteen modules of one host thread in turn each period, all isolated, then all in-process.\n"
    "  make = a new module through handler slot 3, its process started and the plug-in made there; the\n"
    "  allocs rows count the host's side of an isolated block (the host's thread only).\n"
    "scale: 1, 4, 16, 32 and 64 modules of the sample (graph, 16 voices) rendered in turn by one host\n"
    "  thread, the order rotated by one each period, each in a process of its own, beside as many\n"
    "  in-process, in alternating stretches of 250 periods; 64 and 256 frames; every 97th period the\n"
    "  host spins 150 us before its round. round = from the period's start to the last module's end;\n"
    "  missed = rounds longer than the period; CPU = the instruments' processes, this whole process and\n"
    "  the prefix's wineserver, every thread's schedstat, per second of audio per instrument;\n"
    "  wineserver in % of one core; --scale-most N stops after N modules,\n"
    "  --scale-only N runs that count alone, --scale-frames N that block size alone.\n"
    "  in N groups: the 64 modules made a quarter each under another group's name (the isolation\n"
    "  value as REG_SZ), N processes where groups are in effect (--scale-groups N; 0: no such rows);\n"
    "  the row's subject says how many processes ran them.\n";

// Goes to stderr, so redirected results stay free of it. It does not list --echo, which main
// handles before it reads the options.
void Usage()
{
    std::fprintf(stderr,
                 "usage: bench [--csv FILE] [--repeats N] [--batch-us MICROSECONDS] [--paced-periods N]"
                 " [--only isolated|scale|notes|guard|paths] [--scale-most N] [--scale-only N]"
                 " [--scale-frames 64|256] [--scale-groups N]\n");
}

}  // namespace

// Returns 0 after a full run, 1 when the set-up fails or the CSV cannot be written, and 2 for a
// bad command line. With --echo the result is whatever EchoProcess::Serve returns.
int main(int argc, char** argv)
{
    // Has to come before the option loop, which would refuse --echo as unknown, and before COM and
    // the adapter are set up, which this form of the program skips. It counts only as the first
    // argument.
    if (argc > 1 && std::strcmp(argv[1], "--echo") == 0) return EchoProcess::Serve(argc, argv);
    const char* csv = "bench.csv";
    // An odd count has a single middle value: of 41 sorted repetitions, the 21st.
    int repetitions = 41;
    double batchMicros = 3000.0;
    // 256-frame periods: 2000 are 11.6 s of real time, enough for a p99.9 of 2 blocks.
    int pacedPeriods = 2000;
    // One section alone, for measuring a change to it: empty runs them all.
    std::string only;
    // The scale section's largest count of modules (1, 4, 16, 32, 64); 0: every count.
    int scaleMost = 0;
    int scaleOnly = 0;
    int scaleFrames = 0;
    // With 4 groups, the 64 modules of the grouped rows are split 16 to a group.
    int scaleGroups = 4;
    // Each option takes its value with ++i and the loop then steps past it: for --repeats 5 at
    // index 1, argv[2] is read and the next turn starts at 3. An option given twice keeps its last
    // value.
    for (int i = 1; i < argc; ++i) {
        // False on the last argument. An option without its value then matches no branch and ends
        // in Usage, so argv is not read past its end.
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--csv") == 0 && more) {
            // Points into argv, which lasts as long as the program, so no copy is needed.
            csv = argv[++i];
        } else if (std::strcmp(argv[i], "--repeats") == 0 && more) {
            // atoi gives 0 for text that is not a number, so --repeats abc is turned away by the
            // range check after the loop.
            repetitions = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--batch-us") == 0 && more) {
            batchMicros = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--paced-periods") == 0 && more) {
            pacedPeriods = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--scale-only") == 0 && more) {
            scaleOnly = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--scale-frames") == 0 && more) {
            scaleFrames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--scale-groups") == 0 && more) {
            scaleGroups = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--scale-most") == 0 && more) {
            scaleMost = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && more &&
                   (std::strcmp(argv[i + 1], "isolated") == 0 || std::strcmp(argv[i + 1], "notes") == 0 ||
                    std::strcmp(argv[i + 1], "guard") == 0 || std::strcmp(argv[i + 1], "scale") == 0 ||
                    std::strcmp(argv[i + 1], "paths") == 0)) {
            // The name was compared before being consumed, so an unknown section falls through to
            // Usage. A new name has to be added to that condition, to the usage text and to the
            // tests on only further down.
            only = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    // Checked once after the loop, so the order of the options does not matter.
    if (repetitions < 3 || batchMicros <= 0.0 || pacedPeriods < 1) {
        Usage();
        return 2;
    }

    // Made before COM and the set-up, so the time printed at the end covers them as well as the
    // sections.
    Stopwatch total;
    // The host initialises COM on its thread before it loads the adapter.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int status = 0;
    {
        // This block closes before CoUninitialize, so everything in it that holds COM objects is
        // gone by then. Its objects are destroyed in reverse order: the adapter first, then the
        // catalogue and the factories, and the sample's DLL last, after everything that may call
        // into it.
        SampleServer sample;
        if (sample.Graph() == nullptr || sample.Direct() == nullptr) {
            std::fprintf(stderr, "bench: cannot load %s or its class objects\n", kSampleFileName);
            return 1;
        }
        using Keeps = InstrumentFactory::Keeps;
        // The four factories use the same CLSIDs as the catalogue entries below, so an instrument
        // listed there has a class object registered here.
        InstrumentFactory sampleGraph(CLSID_SampleSynth, FromClass(sample.Graph()), Keeps::LastMade);
        InstrumentFactory sampleDirect(CLSID_SampleSynthDirect, FromClass(sample.Direct()), Keeps::LastMade);
        // The flag and the CLSID must agree: false goes with the graph form, true with the direct
        // one.
        InstrumentFactory nullGraph(CLSID_NullInstrument, NullInstruments(false), Keeps::LastMade);
        InstrumentFactory nullDirect(CLSID_NullInstrumentDirect, NullInstruments(true), Keeps::LastMade);
        if (FAILED(sampleGraph.Registration()) || FAILED(sampleDirect.Registration()) ||
            FAILED(nullGraph.Registration()) || FAILED(nullDirect.Registration())) {
            std::fprintf(stderr, "bench: cannot register the instruments' class objects\n");
            return 1;
        }

        ScratchCatalogue catalogue;
        const std::vector<ScratchCatalogue::Entry> real = {
            {ClsidText(CLSID_SampleSynth), "Quillmere Sample Synth"},
            {ClsidText(CLSID_SampleSynthDirect), "Quillmere Sample Synth (direct)"},
            {ClsidText(CLSID_NullInstrument), "Bench Null Instrument"},
            {ClsidText(CLSID_NullInstrumentDirect), "Bench Null Instrument (direct)"},
        };
        // Three sizes suit the three unknowns of the sort estimate in kNotes. The pair term
        // n(n-1)/2 is 31125 for 250 entries and 7750 for 125, so T(250) - 2*T(125) + T(0) cancels
        // the fixed and linear parts and leaves 15625*b.
        const int fullSet = catalogue.AddSet(real, 250);
        const int halfSet = catalogue.AddSet(real, 125);
        const int emptySet = catalogue.AddSet({}, 0);
        // A negative index means the set could not be made. Use comes last in the chain, so it is
        // only reached with a valid index, and the full set is in use before the adapter is opened
        // and scans.
        if (fullSet < 0 || halfSet < 0 || emptySet < 0 || !catalogue.Use(fullSet)) {
            std::fprintf(stderr, "bench: cannot make the scratch catalogues\n");
            return 1;
        }

        HostSession adapter;
        std::string error;
        if (!adapter.Open(error)) {
            std::fprintf(stderr, "bench: %s\n", error.c_str());
            return 1;
        }
        adapter.Scan();

        SYSTEM_INFO system = {};
        GetNativeSystemInfo(&system);
        std::printf("Quillmere DXi Adapter benchmark: %lu logical processors, %d repetitions, batches of ~%.0f us\n\n",
                    system.dwNumberOfProcessors, repetitions, batchMicros);

        ResultTable table;
        // Filled by position, so the values must follow the order of BenchContext's members. Many
        // neighbours are plain ints, and two of them swapped would still compile. The pointers are
        // borrowed from this block's locals.
        BenchContext context = {&adapter, &sampleGraph, &sampleDirect, &nullGraph, &nullDirect, sample.Graph(),
                                &catalogue, fullSet, halfSet, emptySet, &table, repetitions, batchMicros,
                                pacedPeriods, scaleMost, scaleOnly, scaleFrames, scaleGroups};
        // Sections tested on all alone have no --only name and run just in a full run. Timed
        // sections belong above RunAllocations, whose heap patch would otherwise be part of their
        // figures.
        const bool all = only.empty();
        if (all || only == "paths") {
            RunDirectPath(context);
            RunGraphPath(context);
            RunPathRatio(context);
        }
        if (all) {
            RunAllocators(context);
            RunModuleLife(context);
            RunCatalogue(context);
        }
        if (all || only == "notes") RunNotes(context);
        if (all || only == "isolated") RunIsolated(context);
        if (all || only == "scale") RunScale(context);
        if (all || only == "guard") RunGuard(context);
        // Shares the name guard with the section before it, so --only guard runs both.
        if (all || only == "guard") RunContainment(context);
        // The note path's allocation rows are among the others.
        if (all || only == "notes") RunAllocations(context);

        table.Print(stdout);
        // Passed through %s because the notes contain percent signs, which printf would read as
        // conversions if they were the format itself.
        std::printf("\n%s", kNotes);
        // A failed write changes only the exit status, since the table has already been printed.
        if (table.WriteCsv(csv)) {
            std::printf("\nCSV: %s\n", csv);
        } else {
            std::fprintf(stderr, "bench: cannot write %s\n", csv);
            status = 1;
        }
        std::printf("Whole run: %.1f s\n", total.Microseconds() / 1e6);
        // Empties the buffer before the adapter and the instruments are taken down, so the report
        // is out whatever happens there.
        std::fflush(stdout);
        catalogue.Restore();
    }
    CoUninitialize();
    return status;
}
