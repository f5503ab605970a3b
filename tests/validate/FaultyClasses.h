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
};

inline constexpr char kFaultyLibraryName[] = "Quillmere Faulty Instruments.dll";

// Registered by the faulty server beside its own classes, served by a DLL
// of its own in the same folder whose entry function fails the load.
inline constexpr CLSID kFailingEntryClsid = {0xFA017001, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 0x20}};
inline constexpr char kFailingEntryDescription[] = "Quillmere Faulty: its DLL's entry function fails";
inline constexpr char kFailingEntryLibraryName[] = "Quillmere Failing Entry.dll";
