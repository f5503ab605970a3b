// Every class of the project's test-instrument DLLs, in one table: its
// CLSID, its name, the DLL that serves it and the one trait that makes it a
// test instrument. Each DLL serves and registers the rows of its library
// (TestInstrumentServer.cpp), and tests find a class by its trait here.
#pragma once

#include <windows.h>
#include <guiddef.h>

#include <cstdint>

// The deliberately faulty instruments of "Quillmere Faulty Instruments.dll":
// one class each, each with one fault, otherwise a sound DXi instrument (the
// sample synth without its editor); and two objects that lack what an
// instrument offers: the recording test instrument without an event sink,
// and a plain two-pin filter.
enum class Fault {
    kCrashInReceive,
    kHangInReceive,
    kNeverSilent,    // ignores note-offs
    kStateChanges,   // every instance saves its own serial number
    kWritesNaN,      // the first value of every block it delivers
    kRefusesHostSite,
    kThrowsInSave,       // a C++ exception, as MSVC raises it, escapes Save
    kOverflowsInNotes,   // TakeEvents recurses until the stack runs out
    kCrashWhenAskedForState,  // on the question for IPersistStream, which the adapter guards and qdxi's probe does not
    kThreadCrashesAfterRender,  // the first render starts a thread that faults 100 ms later
    kLeavesThreads,  // the first instance starts two threads that never end, one through the C runtime
    // Leaves one floating-point mode changed in each of four calls: x87
    // precision in SetHostSite, x87 exception masks in Receive, MXCSR
    // flush-to-zero and denormals-are-zero in TakeEvents, x87 rounding in
    // Save.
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
    kCrashesInDirectRender,  // renders directly; the first Render writes to address 0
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
    // Render buffer it was handed, every millisecond for 30 s.
    kWritesDirectBufferLater,
    kNanPastTwoTo31Frames,  // writes NaN once it has rendered more than 2^31 frames (13.5 h)
    // Graph path; keeps the first input sample it is handed, never released,
    // and a thread of its own goes on writing into its block (the pointer
    // read in Receive), every millisecond for 30 s, also after its module ended.
    kWritesInputBufferLater,
    // Given the host site, starts a thread that loads kPlugInHelperLibraryName from
    // its own folder and has it subclass the host's window of class
    // kSubclassTargetClass: the helper's procedure writes to address 0x10 at
    // kSubclassFaultMessage and posts a quit at kHelperQuitMessage.
    kHelperSubclassesHostWindow,
    kNone,  // the row is not the faulty library's
};

// The instruments of "Quillmere Hostile Instruments.dll": the sample synth,
// each with one way of holding an isolated module's process or host that no
// per-call deadline or in-process guard sees.
enum class Hostility {
    // Its thread that runs the page hangs when a kHangPageMessage is posted
    // to any window of it; audio plays on.
    kHangsPageOnRequest,
    // Its Save answers the host's side itself, over the channel: chunks of
    // one byte of a claimed 256 MB; chunks of empty appends; or a state of
    // 1 MB in full chunks, one a second.
    kSavesOneByteChunks,
    kSavesEmptyAppends,
    kSavesSlowly,
    // Starts a grandchild, then sleeps in its constructor.
    kHangsInConstructor,
    // Sleeps in Receive and in Save.
    kSleepsInRenderAndSave,
    // Starts a grandchild in its constructor, then plays as the sample does.
    kStartsAGrandchild,
    // Its state is kLargeStateBytes: the sample's, then bytes of a fixed
    // sequence, saved in appends of a megabyte; a load is kept and saved back.
    kSavesALargeState,
    // Takes all of its process's memory at its first render; from then on a
    // render whose own small allocation fails delivers nothing.
    kTakesAllMemory,
    // What each kind is while not armed: the sample.
    kNone,
};

// qdxi's instruments of "Quillmere Qdxi Test Instruments.dll": the sample
// synth with one trait of an old or careless plug-in each.
enum class QdxiTrait {
    // Moves the process's current folder to its own DLL's folder when made
    // and in every render, as old plug-ins do to find their files.
    kWanders,
    // Sixteen times louder and clamped at full scale, so its loud passages
    // sit exactly there.
    kClamps,
    kNone,  // the row is not qdxi's
};

enum class TestInstrumentLibrary {
    kFaulty,
    kHostile,
    kQdxi,
    // "Quillmere Failing Entry.dll", whose entry function fails the load; it
    // cannot register itself, so the faulty library registers its rows.
    kFailingEntry,
};

struct TestInstrumentClass {
    CLSID clsid;
    const char* description;
    TestInstrumentLibrary library;
    bool instrument;  // listed as an installed instrument; a property page is a COM class only
    Fault fault;
    Hostility hostility;
    QdxiTrait trait;
};

// {FA017001-7E57-4A11-9D1C-0000000000nn}: the faulty library's classes and
// the failing entry's.
constexpr TestInstrumentClass Faulty(uint8_t nn, const char* description, Fault fault)
{
    return {{0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, nn}}, description, TestInstrumentLibrary::kFaulty,
            true, fault, Hostility::kNone, QdxiTrait::kNone};
}
constexpr TestInstrumentClass FaultyPage(uint8_t nn, const char* description, Fault fault)
{
    TestInstrumentClass page = Faulty(nn, description, fault);
    page.instrument = false;
    return page;
}
constexpr TestInstrumentClass FailingEntry(uint8_t nn, const char* description)
{
    TestInstrumentClass entry = Faulty(nn, description, Fault::kNone);
    entry.library = TestInstrumentLibrary::kFailingEntry;
    return entry;
}
// {4057113E-7E57-4A11-9D1C-0000000000nn}
constexpr TestInstrumentClass Hostile(uint8_t nn, const char* description, Hostility hostility)
{
    return {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, nn}}, description, TestInstrumentLibrary::kHostile,
            true, Fault::kNone, hostility, QdxiTrait::kNone};
}
// {0D0D0D0D-1414-4141-8E0E-0000000000nn}
constexpr TestInstrumentClass Qdxi(uint8_t nn, const char* description, QdxiTrait trait)
{
    return {{0x0D0D0D0D, 0x1414, 0x4141, {0x8E, 0x0E, 0, 0, 0, 0, 0, nn}}, description, TestInstrumentLibrary::kQdxi, true,
            Fault::kNone, Hostility::kNone, trait};
}

inline constexpr char kFailingEntryDescription[] = "Quillmere Faulty: its DLL's entry function fails";

inline constexpr TestInstrumentClass kTestInstrumentClasses[] = {
    Faulty(0x01, "Quillmere Faulty: crashes in Receive", Fault::kCrashInReceive),
    Faulty(0x02, "Quillmere Faulty: hangs in Receive", Fault::kHangInReceive),
    Faulty(0x03, "Quillmere Faulty: never falls silent", Fault::kNeverSilent),
    Faulty(0x04, "Quillmere Faulty: state does not round-trip", Fault::kStateChanges),
    Faulty(0x05, "Quillmere Faulty: writes NaN", Fault::kWritesNaN),
    Faulty(0x06, "Quillmere Faulty: refuses the host site", Fault::kRefusesHostSite),
    Faulty(0x07, "Quillmere Faulty: throws in Save", Fault::kThrowsInSave),
    Faulty(0x08, "Quillmere Faulty: overflows its stack on notes", Fault::kOverflowsInNotes),
    Faulty(0x09, "Quillmere Faulty: crashes when asked for its state", Fault::kCrashWhenAskedForState),
    Faulty(0x0A, "Quillmere Faulty: no event sink", Fault::kNoEventSink),
    Faulty(0x0B, "Quillmere Faulty: a plain filter", Fault::kPlainFilter),
    Faulty(0x0D, "Quillmere Faulty: its thread crashes after a render", Fault::kThreadCrashesAfterRender),
    Faulty(0x0E, "Quillmere Faulty: leaves threads running", Fault::kLeavesThreads),
    Faulty(0x0F, "Quillmere Faulty: changes floating-point modes", Fault::kChangesFloatingPoint),
    Faulty(0x0C, "Quillmere Faulty: runs messages when given the host site", Fault::kRunsMessagesOnHostSite),
    Faulty(0x41, "Quillmere Faulty: crashes on a thread of its own", Fault::kCrashesOnOwnThread),
    Faulty(0x42, "Quillmere Faulty: breaks the exception chain and crashes", Fault::kBreaksChainAndCrashes),
    Faulty(0x43, "Quillmere Faulty: corrupts the heap", Fault::kCorruptsHeap),
    Faulty(0x44, "Quillmere Faulty: deadlocks", Fault::kDeadlocks),
    Faulty(0x45, "Quillmere Faulty: loops for ever", Fault::kLoopsForEver),
    Faulty(0x46, "Quillmere Faulty: scribbles on the channel", Fault::kScribblesOnChannel),
    Faulty(0x47, "Quillmere Faulty: crashes in method 15", Fault::kCrashesInDirectRender),
    Faulty(0x48, "Quillmere Faulty: scripted by its environment", Fault::kScriptedByEnvironment),
    FaultyPage(0x49, "Quillmere Faulty: the scripted kind's page", Fault::kScriptedPage),
    Faulty(0x50, "Quillmere Faulty: ignores velocity-0 note-ons", Fault::kIgnoresVelocityZero),
    Faulty(0x51, "Quillmere Faulty: sounds only in 256-frame blocks", Fault::kOnlyWholeBlocks),
    Faulty(0x52, "Quillmere Faulty: delivers half a block", Fault::kDeliversHalf),
    Faulty(0x53, "Quillmere Faulty: writes past its direct block", Fault::kOverrunsDirectBlock),
    Faulty(0x5A, "Quillmere Faulty: writes past its delivery buffer", Fault::kOverrunsDeliveryBuffer),
    Faulty(0x54, "Quillmere Faulty: slower than real time", Fault::kSlow),
    Faulty(0x55, "Quillmere Faulty: changes the current directory", Fault::kChangesDirectory),
    Faulty(0x56, "Quillmere Faulty: leaks an event per render", Fault::kLeaksEvents),
    Faulty(0x57, "Quillmere Faulty: leaks a GDI object per render", Fault::kLeaksGdiObjects),
    Faulty(0x58, "Quillmere Faulty: sets idle priority", Fault::kIdlePriority),
    Faulty(0x59, "Quillmere Faulty: changes more state", Fault::kChangesMoreState),
    Faulty(0x5B, "Quillmere Faulty: will not leave its filter graph", Fault::kWillNotLeaveGraph),
    Faulty(0x60, "Quillmere Faulty: keeps its own settings when loaded", Fault::kKeepsItsOwnSettings),
    Faulty(0x61, "Quillmere Faulty: silent once it loaded a state", Fault::kSilentAfterLoad),
    Faulty(0x62, "Quillmere Faulty: faults after a short state", Fault::kFaultsAfterShortState),
    Faulty(0x63, "Quillmere Faulty: faults once its editor closed", Fault::kFaultsAfterEditorCloses),
    Faulty(0x64, "Quillmere Faulty: faults at its 20th editor opening", Fault::kFaultsAtTwentiethOpening),
    Faulty(0x65, "Quillmere Faulty: silent off its maker's thread", Fault::kSilentOffItsThread),
    Faulty(0x66, "Quillmere Faulty: faults when two render at once", Fault::kUnsafeAcrossThreads),
    Faulty(0x67, "Quillmere Faulty: its modules share one engine", Fault::kSharesOneEngine),
    Faulty(0x68, "Quillmere Faulty: its end stops the others", Fault::kEndStopsOthers),
    Faulty(0x69, "Quillmere Faulty: ignores the host's stop", Fault::kIgnoresStop),
    Faulty(0x6A, "Quillmere Faulty: never releases note 127", Fault::kNeverReleasesTopNote),
    Faulty(0x7B, "Quillmere Faulty: never releases note 0", Fault::kNeverReleasesNoteZero),
    Faulty(0x6B, "Quillmere Faulty: leaks memory", Fault::kLeaksMemory),
    Faulty(0x6C, "Quillmere Faulty: sleeps in every render", Fault::kSleepsPerRender),
    Faulty(0x6F, "Quillmere Faulty: takes 3 s to be made", Fault::kSlowToMake),
    Faulty(0x78, "Quillmere Faulty: allocates in every render", Fault::kAllocatesPerRender),
    Faulty(0x79, "Quillmere Faulty: reads the registry in every render", Fault::kRegistryPerRender),
    Faulty(0x7A, "Quillmere Faulty: its thread holds the render lock", Fault::kLockHeldByItsThread),
    Faulty(0x70, "Quillmere Faulty: writes NaN after 10 s", Fault::kNanAfterTenSeconds),
    Faulty(0x71, "Quillmere Faulty: faults after 70 s", Fault::kFaultsAfterSeventySeconds),
    Faulty(0x72, "Quillmere Faulty: sounds 40 ms late", Fault::kLateOnset),
    Faulty(0x73, "Quillmere Faulty: clicks at note-on", Fault::kClicksAtNoteOn),
    Faulty(0x74, "Quillmere Faulty: has a DC offset", Fault::kDcOffset),
    Faulty(0x75, "Quillmere Faulty: right channel silent", Fault::kRightSilent),
    Faulty(0x76, "Quillmere Faulty: cancels in one channel", Fault::kCancelsInMono),
    Faulty(0x77, "Quillmere Faulty: plays a semitone flat", Fault::kPlaysFlat),
    FaultyPage(0x6D, "Quillmere Faulty: the editor faults' page", Fault::kEditorPage),
    FaultyPage(0x6E, "Quillmere Faulty: the page that faults at 20", Fault::kTwentiethOpeningPage),
    Faulty(0x5C, "Quillmere Faulty: subclasses the host's window from its thread",
           Fault::kSubclassesHostWindowFromItsThread),
    Faulty(0x5D, "Quillmere Faulty: its timer makes a window, set past its imports",
           Fault::kTimerMakesAWindowPastItsImports),
    Faulty(0x5E, "Quillmere Faulty: writes into its render buffer after the call", Fault::kWritesDirectBufferLater),
    Faulty(0x7C, "Quillmere Faulty: writes NaN after 2^31 frames", Fault::kNanPastTwoTo31Frames),
    Faulty(0x5F, "Quillmere Faulty: writes into its input sample's buffer after its end", Fault::kWritesInputBufferLater),
    Faulty(0x7D, "Quillmere Faulty: its helper DLL subclasses the host's window", Fault::kHelperSubclassesHostWindow),

    FailingEntry(0x20, kFailingEntryDescription),
    Hostile(0x01, "Quillmere Hostile: hangs its page on request", Hostility::kHangsPageOnRequest),
    Hostile(0x02, "Quillmere Hostile: saves in one-byte chunks", Hostility::kSavesOneByteChunks),
    Hostile(0x03, "Quillmere Hostile: saves empty appends", Hostility::kSavesEmptyAppends),
    Hostile(0x04, "Quillmere Hostile: saves slowly", Hostility::kSavesSlowly),
    Hostile(0x05, "Quillmere Hostile: hangs in its constructor", Hostility::kHangsInConstructor),
    Hostile(0x06, "Quillmere Hostile: sleeps in render and save", Hostility::kSleepsInRenderAndSave),
    Hostile(0x07, "Quillmere Hostile: starts a grandchild", Hostility::kStartsAGrandchild),
    Hostile(0x08, "Quillmere Hostile: saves a large state", Hostility::kSavesALargeState),
    Hostile(0x09, "Quillmere Hostile: takes all memory", Hostility::kTakesAllMemory),

    Qdxi(0x26, "Zz qdxi test: wandering synth", QdxiTrait::kWanders),
    Qdxi(0x27, "Zz qdxi test: clamping synth", QdxiTrait::kClamps),
};

// The row of a CLSID, or null.
inline const TestInstrumentClass* FindTestInstrumentClass(REFCLSID clsid)
{
    for (const TestInstrumentClass& kind : kTestInstrumentClasses) {
        if (IsEqualCLSID(clsid, kind.clsid)) return &kind;
    }
    return nullptr;
}

// The class of a fault, and of a hostility; every one has a class.
inline const TestInstrumentClass& FaultyClassOf(Fault fault)
{
    for (const TestInstrumentClass& kind : kTestInstrumentClasses) {
        if (kind.library == TestInstrumentLibrary::kFaulty && kind.fault == fault) return kind;
    }
    return kTestInstrumentClasses[0];
}
inline const TestInstrumentClass& HostileClassOf(Hostility hostility)
{
    for (const TestInstrumentClass& kind : kTestInstrumentClasses) {
        if (kind.library == TestInstrumentLibrary::kHostile && kind.hostility == hostility) return kind;
    }
    return kTestInstrumentClasses[0];
}

inline constexpr char kFaultyLibraryName[] = "Quillmere Faulty Instruments.dll";
inline constexpr char kFailingEntryLibraryName[] = "Quillmere Failing Entry.dll";
inline constexpr char kHostileLibraryName[] = "Quillmere Hostile Instruments.dll";

// What the faulty kinds read and look for.
// How many times a page of the editor faults' kinds has closed in this process.
int FaultyPageClosings();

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

// The host's window the kind that subclasses from its thread looks for, and
// the message its procedure faults at.
inline constexpr char kSubclassTargetClass[] = "QuillTestSubclassTarget";
inline constexpr UINT kSubclassFaultMessage = WM_APP + 0x5C;
inline constexpr char kNagWindowClass[] = "QuillTestFaultyNag";
// The plug-in's helper DLL beside the faulty library, and the message at
// which its subclass of the host's window posts a quit.
inline constexpr char kPlugInHelperLibraryName[] = "Quillmere Test Helper.dll";
inline constexpr UINT kHelperQuitMessage = WM_APP + 0x5D;

// What the hostile kinds start, look for and hold.
// Beside the library: what the instruments that start a grandchild start.
inline constexpr wchar_t kGrandchildProgram[] = L"Quillmere Test Grandchild.exe";
inline constexpr UINT kHangPageMessage = WM_APP + 0x51;
// Names a semaphore that each instrument releases once as it reaches a place
// it then hangs or sleeps in. Only while it is set is an instrument hostile,
// so that a tool which meanwhile makes every instrument of the prefix (a
// listing, the validator) meets the sample.
inline constexpr char kHostileSignalVariable[] = "QDXI_HOSTILE_SIGNAL";
// How long a hostile instrument sleeps: far past every deadline of the
// host's side, short enough that nothing of a failed test stays for long.
inline constexpr DWORD kHostileSleepMs = 120000;
// The state of the instrument that saves a large one: more than a 32-bit
// process holds comfortably twice over.
inline constexpr uint32_t kLargeStateBytes = 300u * 1024u * 1024u;
