// What every section of the benchmark works with: the adapter, the class
// objects registered for the instruments, the scratch catalogues and the table.
#pragma once

#include <objbase.h>

#include <string>

#include "HostSession.h"
#include "InstrumentFactory.h"
#include "ResultTable.h"
#include "ScratchCatalogue.h"

struct BenchContext {
    HostSession* adapter;
    InstrumentFactory* sampleGraph;
    InstrumentFactory* sampleDirect;
    InstrumentFactory* nullGraph;
    InstrumentFactory* nullDirect;
    // The sample DLL's own class object, for instances driven without the adapter.
    IClassFactory* sampleGraphClass;
    ScratchCatalogue* catalogue;
    int fullSet;
    int halfSet;
    int emptySet;
    ResultTable* table;
    int repetitions;
    double batchMicros;
    int pacedPeriods;  // periods of real time the isolated section paces
    int scaleMost;     // the scale section's largest count of modules; 0: all
    int scaleOnly;     // the scale section's one count of modules; 0: all
    int scaleFrames;   // the scale section's one block size; 0: 64 and 256
    int scaleGroups;   // groups of the scale section's grouped rows of 64 modules; 0: none
};

// The registry form, upper case with braces.
std::string ClsidText(const CLSID& clsid);

void RunDirectPath(BenchContext& context);
void RunGraphPath(BenchContext& context);
// Graph and direct path of the same instrument, timed side by side.
void RunPathRatio(BenchContext& context);
// GetBuffer and Release of the standard memory allocator beside the capture
// renderer's own.
void RunAllocators(BenchContext& context);
void RunModuleLife(BenchContext& context);
void RunCatalogue(BenchContext& context);
// A block of notes through the module's "notes" handler beside the same
// events handed to the same instance's method 9 in queues of the bench's own.
void RunNotes(BenchContext& context);
// The sample in a process of its own, beside in-process and the bare
// round trip between two processes.
void RunIsolated(BenchContext& context);
// One host thread rendering 1 to 64 isolated modules in turn, paced and
// back to back, beside as many in-process; everything's CPU.
void RunScale(BenchContext& context);
// The plug-in guard's own cost, per call and per block of either path.
void RunGuard(BenchContext& context);
// Registers the malloc spy and patches the heap entry: run after every timing.
void RunAllocations(BenchContext& context);
