// The deliberately faulty test instruments of "Quillmere Faulty
// Instruments.dll": one class each, each with one fault, otherwise a sound
// DXi instrument (the sample synth without its editor); and two objects that
// lack what an instrument offers: the recording test instrument without an
// event sink, and a plain two-pin filter.
#pragma once

#include <windows.h>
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
    // Faults a host meets in ordinary use: a song reloaded, the editor shut,
    // the audio thread, a second module, the transport stopped.
    kKeepsItsOwnSettings,     // Load reads the state and applies none of it
    kSilentAfterLoad,         // renders silence once it has loaded a state
    kFaultsAfterShortState,   // takes a state shorter than its own and faults at the next render
    kFaultsAfterEditorCloses, // faults at the first render once its editor has closed
    kFaultsAtTwentiethOpening,  // its page writes to address 0 when it opens the 20th time
    kSilentOffItsThread,      // renders silence on any thread but the one that made it
    kUnsafeAcrossThreads,     // one scratch state for all its instances: two renders at once fault
    kSharesOneEngine,         // a note sent to one instance plays on every instance
    kEndStopsOthers,          // an instance's end silences every other instance
    kIgnoresStop,             // the host's stop (Halt) leaves its notes sounding
    kNeverReleasesTopNote,    // note 127 ignores its note-off
    kNeverReleasesNoteZero,   // note 0 ignores its note-off
    kLeaksMemory,             // keeps 16 KB per render and 64 KB per note block
    kSleepsPerRender,         // Sleep(1) in every Receive
    kSlowToMake,              // takes 3 s to be made
    kAllocatesPerRender,      // one allocation, and its free, in every Receive
    kRegistryPerRender,       // opens and closes a registry key in every Receive
    kLockHeldByItsThread,     // a thread of its own holds the render lock 15 ms of every 100
    kNanAfterTenSeconds,      // writes NaN once it has rendered 10 s
    kFaultsAfterSeventySeconds,  // writes to address 0 once it has rendered 70 s
    // What a listener hears, each heard in every note.
    kLateOnset,       // silent for the first 40 ms of each note
    kClicksAtNoteOn,  // a full-scale value at each note's first frame
    kDcOffset,        // -24.5 dBFS of DC added wherever it sounds
    kRightSilent,     // writes silence to the right channel
    kCancelsInMono,   // its right channel is its left upside down
    kPlaysFlat,       // every note a semitone low
    kEditorPage,              // the page of the editor faults' instruments; no instrument
    kTwentiethOpeningPage,    // the page that faults at its 20th opening; no instrument
    // Given the host site, starts a thread that subclasses the host's window
    // of class kSubclassTargetClass with a procedure that writes to address
    // 0x10 at kSubclassFaultMessage.
    kSubclassesHostWindowFromItsThread,
    // Given the host site, sets a timer through a function it looked up
    // itself (no import of its own names it), whose procedure kills the timer
    // and makes a hidden window of class kNagWindowClass, in whatever loop
    // runs it; the window writes to address 0x10 at kSubclassFaultMessage.
    kTimerMakesAWindowPastItsImports,
    // Renders directly; a thread of its own goes on writing into the first
    // method 15 buffer it was handed, every millisecond for 30 s.
    kWritesDirectBufferLater,
    // Graph path; a thread of its own goes on writing into the first input
    // sample's block it was handed (its pointer read in Receive), every
    // millisecond for 30 s, also after its module ended.
    kWritesInputBufferLater,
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
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x60}}, "Quillmere Faulty: keeps its own settings when loaded",
     Fault::kKeepsItsOwnSettings},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x61}}, "Quillmere Faulty: silent once it loaded a state",
     Fault::kSilentAfterLoad},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x62}}, "Quillmere Faulty: faults after a short state",
     Fault::kFaultsAfterShortState},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x63}}, "Quillmere Faulty: faults once its editor closed",
     Fault::kFaultsAfterEditorCloses},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x64}}, "Quillmere Faulty: faults at its 20th editor opening",
     Fault::kFaultsAtTwentiethOpening},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x65}}, "Quillmere Faulty: silent off its maker's thread",
     Fault::kSilentOffItsThread},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x66}}, "Quillmere Faulty: faults when two render at once",
     Fault::kUnsafeAcrossThreads},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x67}}, "Quillmere Faulty: its modules share one engine",
     Fault::kSharesOneEngine},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x68}}, "Quillmere Faulty: its end stops the others",
     Fault::kEndStopsOthers},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x69}}, "Quillmere Faulty: ignores the host's stop",
     Fault::kIgnoresStop},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x6A}}, "Quillmere Faulty: never releases note 127",
     Fault::kNeverReleasesTopNote},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x7B}}, "Quillmere Faulty: never releases note 0",
     Fault::kNeverReleasesNoteZero},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x6B}}, "Quillmere Faulty: leaks memory",
     Fault::kLeaksMemory},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x6C}}, "Quillmere Faulty: sleeps in every render",
     Fault::kSleepsPerRender},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x6F}}, "Quillmere Faulty: takes 3 s to be made",
     Fault::kSlowToMake},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x78}}, "Quillmere Faulty: allocates in every render",
     Fault::kAllocatesPerRender},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x79}}, "Quillmere Faulty: reads the registry in every render",
     Fault::kRegistryPerRender},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x7A}}, "Quillmere Faulty: its thread holds the render lock",
     Fault::kLockHeldByItsThread},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x70}}, "Quillmere Faulty: writes NaN after 10 s",
     Fault::kNanAfterTenSeconds},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x71}}, "Quillmere Faulty: faults after 70 s",
     Fault::kFaultsAfterSeventySeconds},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x72}}, "Quillmere Faulty: sounds 40 ms late",
     Fault::kLateOnset},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x73}}, "Quillmere Faulty: clicks at note-on",
     Fault::kClicksAtNoteOn},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x74}}, "Quillmere Faulty: has a DC offset",
     Fault::kDcOffset},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x75}}, "Quillmere Faulty: right channel silent",
     Fault::kRightSilent},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x76}}, "Quillmere Faulty: cancels in one channel",
     Fault::kCancelsInMono},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x77}}, "Quillmere Faulty: plays a semitone flat",
     Fault::kPlaysFlat},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x6D}}, "Quillmere Faulty: the editor faults' page",
     Fault::kEditorPage},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x6E}}, "Quillmere Faulty: the page that faults at 20",
     Fault::kTwentiethOpeningPage},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x5C}},
     "Quillmere Faulty: subclasses the host's window from its thread", Fault::kSubclassesHostWindowFromItsThread},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x5D}},
     "Quillmere Faulty: its timer makes a window, set past its imports", Fault::kTimerMakesAWindowPastItsImports},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x5E}},
     "Quillmere Faulty: writes into its render buffer after the call", Fault::kWritesDirectBufferLater},
    {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x5F}},
     "Quillmere Faulty: writes into its input sample's buffer after its end", Fault::kWritesInputBufferLater},
};

// Classes that are property pages, not instruments: registered as COM
// classes only.
inline constexpr bool IsFaultyPage(Fault fault)
{
    return fault == Fault::kScriptedPage || fault == Fault::kEditorPage || fault == Fault::kTwentiethOpeningPage;
}

// How many times a page of the editor faults' kinds has closed in this process.
int FaultyPageClosings();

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

// The host's window the kind that subclasses from its thread looks for, and
// the message its procedure faults at.
inline constexpr char kSubclassTargetClass[] = "QuillTestSubclassTarget";
inline constexpr UINT kSubclassFaultMessage = WM_APP + 0x5C;
inline constexpr char kNagWindowClass[] = "QuillTestFaultyNag";

// Registered by the faulty server beside its own classes, served by a DLL
// of its own in the same folder whose entry function fails the load.
inline constexpr CLSID kFailingEntryClsid = {0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x20}};
inline constexpr char kFailingEntryDescription[] = "Quillmere Faulty: its DLL's entry function fails";
inline constexpr char kFailingEntryLibraryName[] = "Quillmere Failing Entry.dll";
