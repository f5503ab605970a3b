// The deliberately faulty test instruments of "Quillmere Faulty
// Instruments.dll": one class each, each with one fault, otherwise a sound
// DXi instrument (the sample synth without its editor); and two objects that
// lack what an instrument offers: the recording test instrument without an
// event sink, and a plain two-pin filter.
#pragma once

#include <guiddef.h>

enum class Fault {
    kCrashInReceive,
    kHangInReceive,
    kNeverSilent,    // ignores note-offs
    kStateChanges,   // every instance saves its own serial number
    kWritesNaN,      // the first value of every block it delivers
    kRefusesHostSite,
    kThrowsInSave,       // a C++ exception, as MSVC raises it, escapes Save
    kOverflowsInNotes,   // method 9 recurses until the stack runs out
    kCrashWhenAskedForState,  // on the question for IPersistStream, which the adapter guards and qdxi's probe does not
    kThreadCrashesAfterRender,  // the first render starts a thread that faults 100 ms later
    kLeavesThreads,  // the first instance starts two threads that never end, one through the C runtime
    // Leaves one floating-point mode changed in each of four calls: x87
    // precision in SetHostSite, x87 exception masks in Receive, MXCSR
    // flush-to-zero and denormals-are-zero in method 9, x87 rounding in Save.
    kChangesFloatingPoint,
    kNoEventSink,    // the scriptable test instrument, rendering directly, without an event sink
    kPlainFilter,    // a pass-through filter: neither direct render nor an event sink
    kRunsMessagesOnHostSite,  // dispatches the thread's waiting messages when given the host site
    // Faults only a process of the instrument's own can contain; each comes in
    // the first Receive.
    kCrashesOnOwnThread,     // a thread it started writes to address 0
    kBreaksChainAndCrashes,  // ends the thread's exception chain, then writes to address 0
    kCorruptsHeap,           // writes over the heap past a block of its own
    kDeadlocks,              // waits for a lock a thread of its own holds for ever
    kLoopsForEver,
    kScribblesOnChannel,     // a thread of its own overwrites an isolated module's replies
    kCrashesInDirectRender,  // renders directly; the first method 15 writes to address 0
    // Renders directly; commits the fault at the site that QDXI_FAULTY_SCRIPT
    // names ("site fault [x87 control word left there]"), read when it
    // is made: the same in the host's process and in an instrument's own.
    kScriptedByEnvironment,
    kScriptedPage,  // the scripted kind's property page; no instrument
    // Faults a host meets without a crash.
    kIgnoresVelocityZero,     // takes a note-on of velocity 0 for nothing
    kOnlyWholeBlocks,         // writes silence unless the block is 256 frames
    kDeliversHalf,            // claims one value per frame where the block needs two
    kOverrunsDirectBlock,     // renders directly, 16 bytes past the end of each block
    kOverrunsDeliveryBuffer,  // writes 16 bytes past the end of each buffer it delivers
    kSlow,                    // takes 50 ms per 256 frames, 8.6 times real time
    kChangesDirectory,        // moves the process's current directory in Receive
    kLeaksEvents,             // an event handle per Receive
    kLeaksGdiObjects,         // a brush per Receive
    kIdlePriority,            // sets the calling thread to idle priority in Receive
    // In Receive: clears the error mode, puts in an unhandled-exception
    // filter of its own, and sets the thread's locale and affinity.
    kChangesMoreState,
    kWillNotLeaveGraph,  // JoinFilterGraph with no graph fails, so its graph cannot let it go
    // Renders directly; a thread of its own goes on writing into the first
    // method 15 buffer it was handed, every millisecond for 30 s.
    kWritesDirectBufferLater,
};

struct FaultyClass {
    CLSID clsid;
    const char* description;
    Fault fault;
};

inline constexpr FaultyClass kFaultyClasses[] = {
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 1}}, "Quillmere Faulty: crashes in Receive",
     Fault::kCrashInReceive},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 2}}, "Quillmere Faulty: hangs in Receive",
     Fault::kHangInReceive},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 3}}, "Quillmere Faulty: never falls silent",
     Fault::kNeverSilent},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 4}}, "Quillmere Faulty: state does not round-trip",
     Fault::kStateChanges},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 5}}, "Quillmere Faulty: writes NaN", Fault::kWritesNaN},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 6}}, "Quillmere Faulty: refuses the host site",
     Fault::kRefusesHostSite},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 7}}, "Quillmere Faulty: throws in Save",
     Fault::kThrowsInSave},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 8}}, "Quillmere Faulty: overflows its stack on notes",
     Fault::kOverflowsInNotes},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 9}}, "Quillmere Faulty: crashes when asked for its state",
     Fault::kCrashWhenAskedForState},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 10}}, "Quillmere Faulty: no event sink", Fault::kNoEventSink},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 11}}, "Quillmere Faulty: a plain filter", Fault::kPlainFilter},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 13}}, "Quillmere Faulty: its thread crashes after a render",
     Fault::kThreadCrashesAfterRender},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 14}}, "Quillmere Faulty: leaves threads running",
     Fault::kLeavesThreads},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 15}}, "Quillmere Faulty: changes floating-point modes",
     Fault::kChangesFloatingPoint},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 12}}, "Quillmere Faulty: runs messages when given the host site",
     Fault::kRunsMessagesOnHostSite},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x41}}, "Quillmere Faulty: crashes on a thread of its own",
     Fault::kCrashesOnOwnThread},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x42}}, "Quillmere Faulty: breaks the exception chain and crashes",
     Fault::kBreaksChainAndCrashes},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x43}}, "Quillmere Faulty: corrupts the heap",
     Fault::kCorruptsHeap},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x44}}, "Quillmere Faulty: deadlocks", Fault::kDeadlocks},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x45}}, "Quillmere Faulty: loops for ever", Fault::kLoopsForEver},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x46}}, "Quillmere Faulty: scribbles on the channel",
     Fault::kScribblesOnChannel},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x47}}, "Quillmere Faulty: crashes in method 15",
     Fault::kCrashesInDirectRender},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x48}}, "Quillmere Faulty: scripted by its environment",
     Fault::kScriptedByEnvironment},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x49}}, "Quillmere Faulty: the scripted kind's page",
     Fault::kScriptedPage},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x50}}, "Quillmere Faulty: ignores velocity-0 note-ons",
     Fault::kIgnoresVelocityZero},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x51}}, "Quillmere Faulty: sounds only in 256-frame blocks",
     Fault::kOnlyWholeBlocks},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x52}}, "Quillmere Faulty: delivers half a block",
     Fault::kDeliversHalf},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x53}}, "Quillmere Faulty: writes past its direct block",
     Fault::kOverrunsDirectBlock},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x5A}}, "Quillmere Faulty: writes past its delivery buffer",
     Fault::kOverrunsDeliveryBuffer},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x54}}, "Quillmere Faulty: slower than real time",
     Fault::kSlow},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x55}}, "Quillmere Faulty: changes the current directory",
     Fault::kChangesDirectory},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x56}}, "Quillmere Faulty: leaks an event per render",
     Fault::kLeaksEvents},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x57}}, "Quillmere Faulty: leaks a GDI object per render",
     Fault::kLeaksGdiObjects},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x58}}, "Quillmere Faulty: sets idle priority",
     Fault::kIdlePriority},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x59}}, "Quillmere Faulty: changes more state",
     Fault::kChangesMoreState},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x5B}}, "Quillmere Faulty: will not leave its filter graph",
     Fault::kWillNotLeaveGraph},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x5C}},
     "Quillmere Faulty: writes into its render buffer after the call", Fault::kWritesDirectBufferLater},
};

// The class of a fault; every fault has one.
inline const FaultyClass& FaultyClassOf(Fault fault)
{
    for (const FaultyClass& kind : kFaultyClasses) {
        if (kind.fault == fault) return kind;
    }
    return kFaultyClasses[0];
}

// The environment variable the scripted kind reads, and its sites.
inline constexpr char kFaultyScriptVariable[] = "QDXI_FAULTY_SCRIPT";
enum class ScriptedSite { kNone, kConstructor, kDirectRender, kTakeEvents, kLoad, kSave, kActivate };

// What QDXI_FAULTY_SCRIPT says, or no fault anywhere.
struct FaultyScript {
    ScriptedSite site;
    int fault;             // a TestFault
    unsigned x87Control;   // left in the x87 control word at the site; 0: left alone
};
FaultyScript ReadFaultyScript();

inline constexpr char kFaultyLibraryName[] = "Quillmere Faulty Instruments.dll";

// Registered by the faulty server beside its own classes, served by a DLL
// of its own in the same folder whose entry function fails the load.
inline constexpr CLSID kFailingEntryClsid = {0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x20}};
inline constexpr char kFailingEntryDescription[] = "Quillmere Faulty: its DLL's entry function fails";
inline constexpr char kFailingEntryLibraryName[] = "Quillmere Failing Entry.dll";
