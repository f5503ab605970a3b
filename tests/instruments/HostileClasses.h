// The test instruments of "Quillmere Hostile Instruments.dll": the sample
// synth, each with one way of holding an isolated module's process or host
// that no per-call deadline or in-process guard sees.
#pragma once

#include <windows.h>

#include <cstdint>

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

struct HostileClass {
    CLSID clsid;
    const char* description;
    Hostility hostility;
};

inline constexpr HostileClass kHostileClasses[] = {
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 1}}, "Quillmere Hostile: hangs its page on request",
     Hostility::kHangsPageOnRequest},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 2}}, "Quillmere Hostile: saves in one-byte chunks",
     Hostility::kSavesOneByteChunks},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 3}}, "Quillmere Hostile: saves empty appends",
     Hostility::kSavesEmptyAppends},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 4}}, "Quillmere Hostile: saves slowly",
     Hostility::kSavesSlowly},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 5}}, "Quillmere Hostile: hangs in its constructor",
     Hostility::kHangsInConstructor},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 6}}, "Quillmere Hostile: sleeps in render and save",
     Hostility::kSleepsInRenderAndSave},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 7}}, "Quillmere Hostile: starts a grandchild",
     Hostility::kStartsAGrandchild},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 8}}, "Quillmere Hostile: saves a large state",
     Hostility::kSavesALargeState},
    {{0x4057113E, 0x7E57, 0x4A11, {0x9D, 0x1C, 0, 0, 0, 0, 0, 9}}, "Quillmere Hostile: takes all memory",
     Hostility::kTakesAllMemory},
};

inline const HostileClass& HostileClassOf(Hostility hostility)
{
    for (const HostileClass& kind : kHostileClasses) {
        if (kind.hostility == hostility) return kind;
    }
    return kHostileClasses[0];
}

inline constexpr char kHostileLibraryName[] = "Quillmere Hostile Instruments.dll";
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
