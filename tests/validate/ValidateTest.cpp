// qdxi validate as a user runs it: the facts line says what each instrument
// is, the sample instrument passes every check on both registrations, each
// faulty instrument fails exactly the checks its fault touches (what it set
// going that crashes after a check's work, and what it leaves behind,
// included) while the validator itself runs to its end, and a check that
// cannot be made is skipped with the reason, never passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "DialogTemplatePixels.h"
#include "QdxiRun.h"
#include "RegisteredServer.h"
#include "TestInstrumentClasses.h"

namespace {

const char* const kChecks[] = {"instrument", "listing", "open-end", "render",    "notes", "host-site", "editor",
                               "state",      "leaks",   "threads",  "modules", "real-time", "sound", "stability"};

constexpr char kSoftSynths[] = "SOFTWARE\\Classes\\MfxSoftSynths\\";
constexpr char kSampleKey[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
constexpr char kFirstFaultyKey[] = "{FA017001-7E57-4A11-9D1C-000000000001}";
// Far above what any case needs; only a validator that hangs itself reaches it.
constexpr DWORD kRunTimeoutMs = 600000;

class ValidateTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sample_ = new RegisteredServer("Quillmere Sample Synth.dll", std::string(kSoftSynths) + kSampleKey);
        faulty_ = new RegisteredServer(kFaultyLibraryName, std::string(kSoftSynths) + kFirstFaultyKey);
    }
    static void TearDownTestSuite()
    {
        delete faulty_;
        delete sample_;
        faulty_ = sample_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(sample_->Status(), S_OK);
        ASSERT_EQ(faulty_->Status(), S_OK);
    }

    static RegisteredServer* sample_;
    static RegisteredServer* faulty_;
};

RegisteredServer* ValidateTest::sample_ = nullptr;
RegisteredServer* ValidateTest::faulty_ = nullptr;

// Pieces name the sample's page size by "{page}" ("403 x 150"): its pixels
// follow the prefix's dialog font, so they are computed from the page's
// template here.
std::string WithSamplePage(std::string piece)
{
    const char placeholder[] = "{page}";
    const size_t at = piece.find(placeholder);
    if (at != std::string::npos) piece.replace(at, std::strlen(placeholder), DialogTemplatePixels::SamplePageText());
    return piece;
}

// One row per run: the instrument, its strictness (seed 7) and any other
// options, and the checks that do not simply pass, each with its verdict
// and a piece of its words. Every check a row does not name must pass; a
// row that names none must pass without a warning anywhere.
struct Verdict {
    const char* check;
    const char* status;  // "FAIL", "SKIP", "PASS", or "WARN" for a pass whose line carries a warning
    const char* words;   // a piece of the check's line or of its detail (--verbose)
};

struct Row {
    const char* instrument;
    int strictness;
    std::vector<Verdict> verdicts;
    std::vector<std::string> options = {};       // beyond --strictness and --seed 7; "{state}" is the user's state file
    std::vector<std::string> facts = {};         // pieces of the facts line
    std::vector<std::string> inEveryChild = {};  // pieces of each line of a check run in a child
};

const char kNotInstrument[] = "not a DXi instrument: a DirectShow filter without the instrument interfaces";
const char kNoEventSink[] = "no event sink: the adapter can pass it no host site and no notes";
const char kNoPersistence[] = "no IPersistStream: the adapter saves nothing of it with a song and restores nothing";
const char kRefused[] = "it refused the host site (answered E_FAIL), so the adapter passes it no notes";
const char kSampleVersion[] = "version 1.0.0 \"Quillmere Sample Synth\" by Quillmere";
const char kSampleDll[] = "Quillmere Sample Synth.dll (found); threading Both; ";
const char kFaultyDll[] = "Quillmere Faulty Instruments.dll (found); threading Both; no version resource; ";
const char kThreadsLeft[] =
    "left 2 threads running after its last module ended, started in Quillmere Faulty Instruments.dll+0x";
const char kRuntimeThread[] = " and msvcrt.dll+0x";
// Each module's host site: in every check.
const char kPrecisionChange[] = "during SetHostSite (method 3): x87 precision 24-bit (was 64-bit)";
const char kPutBack[] = "changed, and the adapter put back: ";
const char kCrashed[] = "contained: access violation writing 0x00000000";
const char kDelivered[] = "during Receive: delivered ";
const char kPastTheEnd[] = "during Render (method 15): wrote 16 bytes past the end of its ";
const char kPastTheBuffer[] = "during Receive: wrote 16 bytes past the end of its 32768-byte delivery buffer in ";
const char kSlower[] = " x slower than real time (in blocks of ";
const char kDirectory[] = "during rendering a block (the audio handler): current directory ";
const char kIdle[] = "during rendering a block (the audio handler): thread priority idle (was normal)";
const char kErrorMode[] = "during rendering a block (the audio handler): error mode 0x0 (was 0x3)";
const char kStopIgnored[] = "a held chord C-4, E-4 and G-4 still sounds 5.00 s after the host's stop (slot 25)";
const char kMemory[] = "leaks 16.0 KB of memory per render (";
// A module's end that left its graph kept: in the words of export 6.
const char kKeptGraph[] = "contained: kept ";
const char kKeptOne[] =
    "kept 1 filter graph whose plug-in would not leave it: Quillmere Faulty Instruments.dll (its removal answered "
    "0x80004005)";

// The checks that run only from a strictness, as they are below it.
const Verdict kModulesFrom5 = {"modules", "SKIP", "runs from strictness 5"};
const Verdict kStabilityFrom6 = {"stability", "SKIP", "runs from strictness 6"};
const Verdict kNoPage = {"editor", "SKIP", "no property page"};

const Row kRows[] = {
    {"Quillmere Sample Synth", 10, {},
     {},
     {kSampleDll, kSampleVersion, "graph path only (no direct render); event sink; 1 property page: page 0 {page}",
      "persistent state (IPersistStream): 24 bytes"}},
    {"Quillmere Sample Synth", 5, {kStabilityFrom6}},
    {"Quillmere Sample Synth (direct)", 10, {},
     {},
     {kSampleDll, kSampleVersion, "; direct render; event sink; 1 property page: page 0 {page}"}},
    // A state the user saved: kept byte for byte, its sound compared with the default's.
    {"Quillmere Sample Synth", 5,
     {kStabilityFrom6, {"state", "PASS", "the given state of 24 bytes kept byte for byte, its C-4 unlike the default's"}},
     {"--state", "{state}"}},

    // Contained by the adapter: the checks run to their end and say where.
    {"Quillmere Faulty: crashes in Receive", 6,
     {{"render", "FAIL", "contained: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x"},
      {"notes", "FAIL", kCrashed}, kNoPage, {"state", "FAIL", kCrashed}, {"leaks", "FAIL", kCrashed},
      {"threads", "FAIL", kCrashed}, {"real-time", "FAIL", kCrashed}, {"sound", "FAIL", kCrashed}, {"modules", "FAIL", kCrashed}, {"stability", "FAIL", " during Receive (C0000005)"}},
     {},
     {kFaultyDll, "graph path only (no direct render); event sink; no property page"}},
    {"Quillmere Faulty: hangs in Receive", 6,
     {{"render", "FAIL", "hung: ended after 5 s"}, {"notes", "FAIL", "hung"}, kNoPage, {"state", "FAIL", "hung"},
      {"leaks", "FAIL", "hung"}, {"threads", "FAIL", "hung"}, {"real-time", "FAIL", "hung"}, {"sound", "FAIL", "hung"}, {"modules", "FAIL", "hung"}, {"stability", "FAIL", "hung"}},
     {"--timeout", "5"},
     {kFaultyDll}},
    {"Quillmere Faulty: never falls silent", 6,
     {{"notes", "FAIL", "C-4 still sounds 5.00 s after its note-off"}, kNoPage},
     {},
     {kFaultyDll}},
    {"Quillmere Faulty: state does not round-trip", 6,
     {kNoPage,
      {"state", "FAIL", "a fresh module that loaded them saves 28 bytes that differ (first difference at byte 24)"}},
     {},
     {"persistent state (IPersistStream): 28 bytes"}},
    {"Quillmere Faulty: writes NaN", 6,
     {{"render", "FAIL", "NaN of"}, {"notes", "FAIL", "NaN of"}, kNoPage, {"state", "FAIL", "NaN of"},
      {"threads", "FAIL", "NaN of"}, {"real-time", "FAIL", "NaN of"}, {"sound", "FAIL", "NaN of"}, {"modules", "FAIL", "NaN of"}, {"stability", "FAIL", "NaN of"}},
     {},
     {kFaultyDll}},
    // A fault the adapter contained while the probe's module ran is in the facts.
    {"Quillmere Faulty: throws in Save", 6,
     {kNoPage,
      {"state", "FAIL", "contained: C++ exception thrown by Quillmere Faulty Instruments.dll during Save (E06D7363)"},
      {"leaks", "FAIL", "contained: C++ exception thrown by Quillmere Faulty Instruments.dll during Save (E06D7363)"}},
     {},
     {kFaultyDll, "persistent state (IPersistStream): 0 bytes; contained fault: C++ exception thrown by Quillmere Faulty "
                  "Instruments.dll during Save (E06D7363)"}},
    {"Quillmere Faulty: overflows its stack on notes", 6,
     {{"notes", "FAIL", "contained: stack overflow in Quillmere Faulty Instruments.dll+0x"}, kNoPage,
      {"state", "FAIL", "(C00000FD)"}, {"leaks", "FAIL", "(C00000FD)"}, {"threads", "FAIL", "(C00000FD)"}, {"real-time", "FAIL", "(C00000FD)"}, {"sound", "FAIL", "(C00000FD)"},
      {"modules", "FAIL", "(C00000FD)"}, {"stability", "FAIL", "(C00000FD)"}},
     {},
     {kFaultyDll}},
    // Notes it never gets are no check of its notes: skipped.
    {"Quillmere Faulty: refuses the host site", 6,
     {{"notes", "SKIP", kRefused},
      {"host-site", "FAIL", "closed a message box \"ii: the DXi didn't like the view\""}, kNoPage,
      {"threads", "SKIP", kRefused}, {"sound", "SKIP", kRefused}, {"modules", "SKIP", kRefused}, {"stability", "SKIP", kRefused}},
     {},
     {"; event sink; ", "box \"the DXi didn't like the view\" (ii)"}},
    // A crash in the probe's own questions is named in the facts line with
    // its step; what the probe could not learn is not known, so the checks
    // that need it are skipped, and the rest still run.
    {"Quillmere Faulty: crashes when asked for its state", 6,
     {{"instrument", "FAIL", "the probe crashed (exception C0000005, access violation) at "},
      {"notes", "SKIP", "not known whether it has an event sink: the probe crashed"},
      {"host-site", "SKIP", "not known whether it has an event sink: the probe crashed"}, kNoPage,
      {"state", "SKIP", "not known whether it has IPersistStream: the probe crashed"},
      // Its saves ask for the state, under the adapter's guard.
      {"leaks", "FAIL", "contained: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x"},
      {"threads", "SKIP", "not known whether it has an event sink: the probe crashed"}, {"sound", "SKIP", "not known whether it has an event sink: the probe crashed"},
      {"modules", "SKIP", "not known whether it has an event sink: the probe crashed"},
      {"stability", "SKIP", "not known whether it has an event sink: the probe crashed"}},
     {},
     {kFaultyDll, "; the probe crashed (exception C0000005, access violation) at ",
      " in Quillmere Faulty Instruments.dll while making the plug-in and asking for its interfaces"}},
    {"Quillmere Faulty: no event sink", 6,
     {{"notes", "SKIP", kNoEventSink}, {"host-site", "SKIP", kNoEventSink}, kNoPage, {"state", "SKIP", kNoPersistence},
      {"threads", "SKIP", kNoEventSink}, {"sound", "SKIP", kNoEventSink}, {"modules", "SKIP", kNoEventSink}, {"stability", "SKIP", kNoEventSink}},
     {},
     {kFaultyDll, "direct render; no event sink; no property page; no persistent state (no IPersistStream)"}},
    {"Quillmere Faulty: a plain filter", 6,
     {{"instrument", "FAIL", kNotInstrument}, {"notes", "SKIP", kNotInstrument}, {"host-site", "SKIP", kNotInstrument},
      kNoPage, {"state", "SKIP", kNoPersistence}, {"threads", "SKIP", kNotInstrument}, {"sound", "SKIP", kNotInstrument},
      {"modules", "SKIP", kNotInstrument}, {"stability", "SKIP", kNotInstrument}},
     {},
     {kFaultyDll, "graph path only (no direct render); no event sink; no property page"}},
    // What the plug-in set going outlives the check's work: the child
    // lingers, so a thread that faults a moment after the first render fails
    // the checks that rendered, at the lowest strictness, saying when and where.
    {"Quillmere Faulty: its thread crashes after a render", 1,
     {{"render", "FAIL",
       " ms after the check, on a thread the plug-in started (exception C0000005, access violation) in Quillmere "
       "Faulty Instruments.dll+0x"},
      {"notes", "FAIL", "on a thread the plug-in started"}, kNoPage,
      {"state", "FAIL", "on a thread the plug-in started"}, {"leaks", "FAIL", "on a thread the plug-in started"},
      {"threads", "FAIL", "on a thread the plug-in started"}, {"real-time", "FAIL", "on a thread the plug-in started"}, {"sound", "FAIL", "on a thread the plug-in started"}, kModulesFrom5, kStabilityFrom6},
     {},
     {kFaultyDll}},
    // Threads still running after the last module ended are named by where
    // they started, the one started through the C runtime by the runtime's
    // DLL: a warning below strictness 7, from there a failure of every check
    // that made a module.
    {"Quillmere Faulty: leaves threads running", 6, {kNoPage}, {}, {kFaultyDll},
     {std::string("(warning: ") + kThreadsLeft, kRuntimeThread}},
    {"Quillmere Faulty: leaves threads running", 7,
     {{"listing", "FAIL", kThreadsLeft}, {"open-end", "FAIL", kThreadsLeft}, {"render", "FAIL", kThreadsLeft},
      {"notes", "FAIL", kThreadsLeft}, {"host-site", "FAIL", kThreadsLeft}, {"editor", "FAIL", kThreadsLeft},
      {"state", "FAIL", kThreadsLeft}, {"leaks", "FAIL", kThreadsLeft}, {"threads", "FAIL", kThreadsLeft}, {"real-time", "FAIL", kThreadsLeft}, {"sound", "FAIL", kThreadsLeft},
      {"modules", "FAIL", kThreadsLeft}, {"stability", "FAIL", kThreadsLeft}},
     {},
     {kFaultyDll},
     {kRuntimeThread}},
    // Each floating-point mode the plug-in changed (and the adapter put back)
    // is named with the call it changed in: in the facts for the probe's
    // module, and in each check whose modules saw it; from strictness 7 a
    // failure, like threads left running.
    {"Quillmere Faulty: changes floating-point modes", 7,
     {{"listing", "FAIL", kPutBack}, {"open-end", "FAIL", kPutBack},
      {"render", "FAIL", "during Receive: x87 exceptions unmasked (invalid, zero-divide)"},
      {"notes", "FAIL", "during TakeEvents (method 9): MXCSR flush-to-zero and denormals-are-zero set"},
      {"host-site", "FAIL", kPutBack}, {"editor", "FAIL", kPutBack},
      {"state", "FAIL", "during Save: x87 rounding toward zero (was nearest)"}, {"leaks", "FAIL", kPutBack},
      {"threads", "FAIL", kPutBack}, {"real-time", "FAIL", kPutBack}, {"sound", "FAIL", kPutBack}, {"modules", "FAIL", kPutBack}, {"stability", "FAIL", kPutBack}},
     {},
     {std::string("changed, and the adapter put back, ") + kPrecisionChange,
      "changed, and the adapter put back, during Save: x87 rounding toward zero (was nearest)"},
     {kPrecisionChange}},
    // Every check that made a module, the probe's among them, fails on it.
    {"Quillmere Faulty: will not leave its filter graph", 5,
     {{"instrument", "FAIL", kKeptOne}, {"listing", "FAIL", kKeptGraph}, {"open-end", "FAIL", kKeptGraph},
      {"render", "FAIL", kKeptGraph}, {"notes", "FAIL", kKeptGraph}, {"host-site", "FAIL", kKeptGraph},
      {"editor", "FAIL", kKeptGraph}, {"state", "FAIL", kKeptGraph}, {"leaks", "FAIL", kKeptGraph},
      {"threads", "FAIL", kKeptGraph}, {"real-time", "FAIL", kKeptGraph}, {"sound", "FAIL", kKeptGraph}, {"modules", "FAIL", kKeptGraph}, kStabilityFrom6}},

    // Faults a host meets without a crash, at the strictness each is caught from.
    {"Quillmere Faulty: ignores velocity-0 note-ons", 1,
     {{"notes", "FAIL", "C-4 still sounds 5.00 s after a note-on of velocity 0"}, kNoPage, kModulesFrom5, kStabilityFrom6}},
    {"Quillmere Faulty: ignores velocity-0 note-ons", 10,
     {{"notes", "FAIL", "C-4 still sounds 5.00 s after a note-on of velocity 0"}, kNoPage}},
    {"Quillmere Faulty: sounds only in 256-frame blocks", 5,
     {{"notes", "FAIL", "blocks of 1 frame: frames 0 to 1023 of a held C-4 are at silence RMS where the 256-frame render has "},
      kNoPage, kStabilityFrom6}},
    {"Quillmere Faulty: delivers half a block", 5,
     {{"render", "FAIL", kDelivered}, {"notes", "FAIL", "during Receive: delivered 128 of its 256-frame block's frames in "},
      kNoPage, {"state", "FAIL", kDelivered}, {"leaks", "FAIL", kDelivered}, {"threads", "FAIL", kDelivered}, {"real-time", "FAIL", kDelivered}, {"sound", "FAIL", kDelivered},
      {"modules", "FAIL", kDelivered}, kStabilityFrom6}},
    {"Quillmere Faulty: writes past its direct block", 1,
     {{"render", "FAIL", kPastTheEnd},
      {"notes", "FAIL", "during Render (method 15): wrote 16 bytes past the end of its 256-frame block in "}, kNoPage,
      {"state", "FAIL", kPastTheEnd}, {"leaks", "FAIL", kPastTheEnd}, {"threads", "FAIL", kPastTheEnd}, {"real-time", "FAIL", kPastTheEnd}, {"sound", "FAIL", kPastTheEnd}, kModulesFrom5,
      kStabilityFrom6}},
    // The sample's buffers hold 4096 two-channel frames of 32-bit values.
    {"Quillmere Faulty: writes past its delivery buffer", 10,
     {{"render", "FAIL", kPastTheBuffer}, {"notes", "FAIL", kPastTheBuffer}, kNoPage, {"state", "FAIL", kPastTheBuffer},
      {"leaks", "FAIL", kPastTheBuffer}, {"threads", "FAIL", kPastTheBuffer}, {"real-time", "FAIL", kPastTheBuffer}, {"sound", "FAIL", kPastTheBuffer}, {"modules", "FAIL", kPastTheBuffer},
      {"stability", "FAIL", kPastTheBuffer}}},
    {"Quillmere Faulty: slower than real time", 5,
     {{"render", "FAIL", kSlower}, {"notes", "FAIL", kSlower}, kNoPage, {"state", "FAIL", kSlower},
      {"threads", "FAIL", kSlower}, {"real-time", "FAIL", kSlower}, {"sound", "FAIL", kSlower}, {"modules", "FAIL", kSlower}, kStabilityFrom6}},
    {"Quillmere Faulty: sleeps in every render", 1,
     {{"notes", "FAIL", "slower than real time (in blocks of 32 frames)"}, kNoPage,
      {"real-time", "WARN", "not real-time safe: calls in 344 audio calls: 344 Sleep"}, kModulesFrom5, kStabilityFrom6}},
    // Real-time safety: a warning below strictness 7, a failure from 7.
    {"Quillmere Faulty: allocates in every render", 6,
     {kNoPage, {"real-time", "WARN", "not real-time safe: calls in 344 audio calls: 344 malloc, 344 free"}}},
    {"Quillmere Faulty: allocates in every render", 7,
     {kNoPage, {"real-time", "FAIL", "not real-time safe: calls in 344 audio calls: 344 malloc, 344 free"}}},
    {"Quillmere Faulty: reads the registry in every render", 7,
     {kNoPage, {"real-time", "FAIL", "344 RegOpenKeyExA, 344 RegCloseKey"}}},
    {"Quillmere Faulty: its thread holds the render lock", 6,
     // Its worst block is the lock's 15 ms plus what the machine adds.
     {kNoPage, {"real-time", "WARN", " paced blocks past their 5.8 ms (worst "}}},
    // Leaks and changed state: a warning below strictness 7, a failure from 7.
    {"Quillmere Faulty: leaks an event per render", 6, {kNoPage, {"leaks", "WARN", "leaks 1.00 handles per render ("}}},
    {"Quillmere Faulty: leaks an event per render", 7, {kNoPage, {"leaks", "FAIL", "leaks 1.00 handles per render ("}}},
    {"Quillmere Faulty: leaks a GDI object per render", 6,
     {kNoPage, {"leaks", "WARN", "leaks 1.00 GDI objects per render ("}}},
    {"Quillmere Faulty: leaks a GDI object per render", 7,
     {kNoPage, {"leaks", "FAIL", "leaks 1.00 GDI objects per render ("}}},
    {"Quillmere Faulty: leaks memory", 6, {kNoPage, {"leaks", "WARN", kMemory}, {"real-time", "WARN", " malloc"}}},
    {"Quillmere Faulty: leaks memory", 7,
     {kNoPage, {"leaks", "FAIL", "KB of memory per note block ("}, {"leaks", "FAIL", kMemory},
      {"real-time", "FAIL", " malloc"}}},
    {"Quillmere Faulty: changes the current directory", 6,
     {{"render", "WARN", kDirectory}, {"notes", "WARN", kDirectory}, kNoPage, {"state", "WARN", kDirectory},
      {"leaks", "WARN", kDirectory}, {"threads", "WARN", kDirectory}, {"real-time", "WARN", kDirectory}, {"sound", "WARN", kDirectory}, {"modules", "WARN", kDirectory},
      {"stability", "WARN", kDirectory}}},
    {"Quillmere Faulty: changes the current directory", 7,
     {{"render", "FAIL", kDirectory}, {"notes", "FAIL", kDirectory}, kNoPage, {"state", "FAIL", kDirectory},
      {"leaks", "FAIL", kDirectory}, {"threads", "FAIL", kDirectory}, {"real-time", "FAIL", kDirectory}, {"sound", "FAIL", kDirectory}, {"modules", "FAIL", kDirectory},
      {"stability", "FAIL", kDirectory}}},
    // The rest of what the watch reads, after the audio handler, whose calls
    // the adapter leaves as the plug-in left them.
    {"Quillmere Faulty: changes more state", 7,
     {{"render", "FAIL", kErrorMode}, {"notes", "FAIL", "(was 0x3), unhandled-exception filter replaced, "}, kNoPage,
      {"state", "FAIL", kErrorMode}, {"leaks", "FAIL", ", thread locale 0x407 (was "}, {"threads", "FAIL", kErrorMode}, {"real-time", "FAIL", kErrorMode}, {"sound", "FAIL", kErrorMode},
      {"modules", "FAIL", kErrorMode}, {"stability", "FAIL", ", thread affinity 0x1 (was "}}},
    {"Quillmere Faulty: sets idle priority", 6,
     {{"render", "WARN", kIdle}, {"notes", "WARN", kIdle}, kNoPage, {"state", "WARN", kIdle}, {"leaks", "WARN", kIdle},
      {"threads", "WARN", kIdle}, {"real-time", "WARN", kIdle}, {"sound", "WARN", kIdle}, {"modules", "WARN", kIdle}, {"stability", "WARN", kIdle}}},
    {"Quillmere Faulty: sets idle priority", 7,
     {{"render", "FAIL", kIdle}, {"notes", "FAIL", kIdle}, kNoPage, {"state", "FAIL", kIdle}, {"leaks", "FAIL", kIdle},
      {"threads", "FAIL", kIdle}, {"real-time", "FAIL", kIdle}, {"sound", "FAIL", kIdle}, {"modules", "FAIL", kIdle}, {"stability", "FAIL", kIdle}}},

    // What a host meets in ordinary use fails at every strictness: a song
    // reloaded, a render after the editor closed, the audio thread.
    // Its page (the sample's) makes a state other than its defaults, which
    // a fresh module must keep, with or without a state the user saved.
    {"Quillmere Faulty: keeps its own settings when loaded", 1,
     {{"state", "FAIL", "comes back as 24 bytes, its defaults: it kept its own settings"}, kModulesFrom5,
      kStabilityFrom6},
     {"--state", "{state}"}},
    {"Quillmere Faulty: keeps its own settings when loaded", 10,
     {{"state", "FAIL", "comes back as 24 bytes, its defaults: it kept its own settings"}},
     {"--state", "{state}"}},
    {"Quillmere Faulty: keeps its own settings when loaded", 1,
     {{"state", "FAIL",
       "a state of 24 bytes made through its page (4 controls moved) comes back from a fresh module as 24 bytes, its "
       "defaults: it kept its own settings"},
      kModulesFrom5, kStabilityFrom6}},
    {"Quillmere Faulty: keeps its own settings when loaded", 10,
     {{"state", "FAIL", "made through its page (4 controls moved) comes back from a fresh module as 24 bytes, its defaults"}}},
    {"Quillmere Faulty: silent once it loaded a state", 1,
     {kNoPage,
      {"state", "FAIL",
       "a fresh module that loaded the saved state: frames 0 to 1023 of a held C-4 are at silence RMS where the module "
       "that saved it has "},
      kModulesFrom5, kStabilityFrom6}},
    {"Quillmere Faulty: silent once it loaded a state", 10,
     {kNoPage, {"state", "FAIL", "a fresh module that loaded the saved state: frames 0 to 1023 of a held C-4 are at silence"}}},
    {"Quillmere Faulty: faults after a short state", 1,
     {kNoPage, {"state", "FAIL", ", the next 8 blocks faulted: access violation writing 0x00000000"}, kModulesFrom5,
      kStabilityFrom6}},
    {"Quillmere Faulty: faults after a short state", 10,
     {kNoPage, {"state", "FAIL", ", the next 8 blocks faulted: access violation writing 0x00000000"}}},
    {"Quillmere Faulty: faults once its editor closed", 1,
     {{"editor", "FAIL", "the render after page 0 closed faulted: access violation writing 0x00000000"}, kModulesFrom5,
      kStabilityFrom6}},
    {"Quillmere Faulty: faults once its editor closed", 10,
     {{"editor", "FAIL", "the render after page 0 closed faulted: access violation writing 0x00000000"}}},
    {"Quillmere Faulty: silent off its maker's thread", 1,
     {kNoPage,
      {"threads", "FAIL",
       "rendered on a thread other than its maker's, frames 0 to 1023 of a held C-4 are at silence RMS where the render "
       "on its maker's thread has "},
      kModulesFrom5, kStabilityFrom6}},
    {"Quillmere Faulty: silent off its maker's thread", 10,
     {kNoPage, {"threads", "FAIL", "rendered on a thread other than its maker's, frames 0 to 1023 of a held C-4 are at silence"}}},

    // What needs a second module, two threads at once or the host's stop: from 5.
    {"Quillmere Faulty: faults when two render at once", 1, {kNoPage, kModulesFrom5, kStabilityFrom6}},
    {"Quillmere Faulty: faults when two render at once", 5,
     {kNoPage, {"threads", "FAIL", "two modules rendering at once on two threads: access violation writing 0x00000000"},
      kStabilityFrom6}},
    {"Quillmere Faulty: its modules share one engine", 1, {kNoPage, kModulesFrom5, kStabilityFrom6}},
    {"Quillmere Faulty: its modules share one engine", 5,
     {kNoPage, {"modules", "FAIL", "a note sent to module A sounds from module B"}, kStabilityFrom6}},
    {"Quillmere Faulty: its end stops the others", 10,
     {kNoPage, {"modules", "FAIL", "module A's held C-4 fell silent when module B ended"}}},
    {"Quillmere Faulty: ignores the host's stop", 1, {kNoPage, kModulesFrom5, kStabilityFrom6}},
    {"Quillmere Faulty: ignores the host's stop", 5, {{"notes", "FAIL", kStopIgnored}, kNoPage, kStabilityFrom6}},

    // What a listener hears: figures in the sound check's line, warnings from 10.
    {"Quillmere Faulty: sounds 40 ms late", 5, {kNoPage, kStabilityFrom6}},
    {"Quillmere Faulty: sounds 40 ms late", 10, {kNoPage, {"sound", "WARN", "sounds 40.0 ms after its note-on"}}},
    {"Quillmere Faulty: clicks at note-on", 10, {kNoPage, {"sound", "WARN", "a click: a step of 0.0 dBFS at its start"}}},
    {"Quillmere Faulty: has a DC offset", 10, {kNoPage, {"sound", "WARN", "a DC offset of -24.5 dBFS against a level of "}}},
    {"Quillmere Faulty: right channel silent", 10,
     {kNoPage, {"sound", "WARN", "the channels far apart: left -29.0 dBFS, right silence RMS"}}},
    {"Quillmere Faulty: cancels in one channel", 10,
     {kNoPage, {"sound", "WARN", "a one-channel host hears silence RMS where two channels have -29.0 dBFS"}}},
    {"Quillmere Faulty: plays a semitone flat", 10, {kNoPage, {"sound", "WARN", "A-4 at 415.4 Hz, 100 cents flat"}}},

    // What needs a wide or long run: at 10.
    {"Quillmere Faulty: never releases note 127", 5, {kNoPage, kStabilityFrom6}},
    {"Quillmere Faulty: never releases note 127", 10,
     {{"notes", "FAIL", "note 127 (G-9) still sounds 5.00 s after "}, kNoPage}},
    // Voice stealing hid it in the sweep of octaves 0 to 9; each note alone does not.
    {"Quillmere Faulty: never releases note 0", 6, {kNoPage}},
    {"Quillmere Faulty: never releases note 0", 10, {{"notes", "FAIL", "note 0 ("}, kNoPage}},
    {"Quillmere Faulty: writes NaN after 10 s", 5, {kNoPage, kStabilityFrom6}},
    {"Quillmere Faulty: writes NaN after 10 s", 10, {{"notes", "FAIL", " NaN of "}, kNoPage, {"stability", "FAIL", " NaN of "}}},
    // A count kept in 32 bits wraps 13.5 hours into a song: only the run past 2^31 frames at 10 meets it.
    {"Quillmere Faulty: writes NaN after 2^31 frames", 5, {kNoPage, kStabilityFrom6}},
    {"Quillmere Faulty: writes NaN after 2^31 frames", 10, {kNoPage, {"stability", "FAIL", "past 2^31 frames, 17 NaN of "}}},
    {"Quillmere Faulty: faults after 70 s", 6, {kNoPage}},
    {"Quillmere Faulty: faults after 70 s", 10, {kNoPage, {"stability", "FAIL", kCrashed}}},
    {"Quillmere Faulty: faults at its 20th editor opening", 5, {kStabilityFrom6}},
    {"Quillmere Faulty: faults at its 20th editor opening", 10,
     {{"editor", "FAIL", "during Activate (C0000005); page 0 did not open the 20. time"}}},
};

// The state the user saved from a set-up sample: the sample's record with
// a triangle, a slow attack and release and half the volume.
std::string WriteUserState()
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    // One file a process: the table's slices run side by side.
    const std::string path = std::string(folder) + "qdxi validate user state " + std::to_string(GetCurrentProcessId()) + ".bin";
    const uint32_t words[6] = {0x53534D51, 1, 3, 200, 1000, 50};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(words), sizeof words);
    return path;
}

// Far more than one machine's worth of children at once would only slow each down.
constexpr int kRunsAtOnce = 4;

// The table runs in slices, each a program of its own beside the others
// (CMakeLists.txt registers one ctest entry a slice): slice s holds rows s,
// s + slices, s + 2 slices and so on, so that one instrument's rows, often
// the long ones, fall into different slices.
#ifndef QDXI_VALIDATE_ROW_SLICES
#define QDXI_VALIDATE_ROW_SLICES 1
#endif
constexpr int kRowSlices = QDXI_VALIDATE_ROW_SLICES;

// Children at once in one slice: the machine's cores shared among the
// slices that run together, from 2 (one slow row beside the rest) to 4.
int RowRunsAtOnce()
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    const int share = static_cast<int>(system.dwNumberOfProcessors) * 3 / (2 * kRowSlices);
    return std::clamp(share, 2, kRunsAtOnce);
}

// The instruments whose fault strikes after the check's work, which only the
// validator's wait after each check sees; every other run goes without it.
const char* const kFaultsAfterTheCheck[] = {"Quillmere Faulty: its thread crashes after a render",
                                            "Quillmere Faulty: its thread holds the render lock"};

class ValidateRows : public ValidateTest, public testing::WithParamInterface<int> {};

// What a row's run got other than its row says, one text each, with the
// check it concerns ("" for the run as a whole).
struct Mismatch {
    std::string check;
    std::string text;
};

std::vector<Mismatch> MismatchesOf(const Row& row, const QdxiRun& run)
{
    std::vector<Mismatch> found;
    const auto add = [&found](const std::string& check, const std::string& text) { found.push_back({check, text}); };
    if (!run.finished) {
        add("", "the run did not finish:\n" + run.output);
        return found;
    }
    if (!run.summary) add("", "no summary:\n" + run.output);
    for (const auto& given : row.facts) {
        const std::string piece = WithSamplePage(given);
        if (run.facts.find(piece) == std::string::npos) add("", "facts lack \"" + piece + "\":\n" + run.facts);
    }
    bool anyFailure = false;
    for (const char* check : kChecks) {
        const auto line = run.checks.find(check);
        if (line == run.checks.end()) {
            add(check, "no line:\n" + run.output);
            continue;
        }
        const std::string words = line->second.Words();
        if (std::string(check) != "instrument") {
            for (const auto& piece : row.inEveryChild) {
                if (words.find(piece) == std::string::npos) add(check, "lacks \"" + piece + "\":\n" + words);
            }
        }
        bool named = false;
        for (const Verdict& verdict : row.verdicts) {
            if (std::string(verdict.check) != check) continue;
            named = true;
            anyFailure = anyFailure || std::string(verdict.status) == "FAIL";
            const bool warns = std::string(verdict.status) == "WARN";
            const std::string status = warns ? "PASS" : verdict.status;
            if (line->second.status != status) add(check, line->second.status + " where " + status + " is due:\n" + words);
            if (words.find(verdict.words) == std::string::npos) {
                add(check, std::string("lacks \"") + verdict.words + "\":\n" + words);
            }
            // A warning is the line's news, never the detail's alone.
            if (warns && line->second.reason.find("(warning: ") == std::string::npos) {
                add(check, "no warning in its line:\n" + line->second.reason);
            }
        }
        if (named) continue;
        if (line->second.status != "PASS") add(check, line->second.status + " where PASS is due:\n" + words);
        if (row.verdicts.empty() && words.find("warning") != std::string::npos) add(check, "a warning:\n" + words);
    }
    if (run.exitCode != (anyFailure ? 1u : 0u)) {
        add("", "exit code " + std::to_string(run.exitCode) + ":\n" + run.output);
    }
    return found;
}

// A verdict the machine's own speed decides: the checks that judge time
// against real time, and a check's line that tells of a limit it ran into.
// On a machine whose every core is busy such a verdict can differ from one
// run to the next, so a row whose every mismatch is of this kind runs again;
// a fault of the instrument's own code shows in every run.
bool DecidedByTheMachinesSpeed(const Mismatch& mismatch)
{
    if (mismatch.check == "render" || mismatch.check == "real-time") return true;
    // The exit code follows the checks' verdicts.
    if (mismatch.check.empty()) return mismatch.text.rfind("exit code ", 0) == 0;
    const char* const limits[] = {"real time", "ended after", "hung", "limit", "s each", "late", "stall"};
    return std::any_of(std::begin(limits), std::end(limits),
                       [&mismatch](const char* marker) { return mismatch.text.find(marker) != std::string::npos; });
}

// Runs of a row whose mismatches were all of the machine's speed, in all.
constexpr int kTimedRunsOfARow = 3;

TEST_P(ValidateRows, EachInstrumentFailsExactlyTheChecksOfItsFault)
{
    std::vector<const Row*> rows;
    for (size_t r = static_cast<size_t>(GetParam()); r < std::size(kRows); r += kRowSlices) rows.push_back(&kRows[r]);
    const std::string userState = WriteUserState();
    std::vector<std::vector<std::string>> argumentLists;
    std::vector<QdxiRun::AfterCheck> afterCheck;
    for (const Row* slice : rows) {
        const Row& row = *slice;
        // Verbose: a row's words may be in a check's line or in its detail.
        std::vector<std::string> arguments = {"validate", row.instrument, "--strictness", std::to_string(row.strictness),
                                              "--seed", "7", "--verbose"};
        for (const auto& option : row.options) arguments.push_back(option == "{state}" ? userState : option);
        argumentLists.push_back(arguments);
        const bool late = std::any_of(std::begin(kFaultsAfterTheCheck), std::end(kFaultsAfterTheCheck),
                                      [&row](const char* name) { return std::string(name) == row.instrument; });
        afterCheck.push_back(late ? QdxiRun::AfterCheck::kValidatorsWait : QdxiRun::AfterCheck::kNoWait);
    }
    const std::vector<QdxiRun> runs = QdxiRun::StartAll(argumentLists, kRunTimeoutMs, RowRunsAtOnce(), afterCheck);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Row& row = *rows[i];
        SCOPED_TRACE(testing::PrintToString(argumentLists[i]));
        std::printf("%.1f s: %s\n", runs[i].seconds, testing::PrintToString(argumentLists[i]).c_str());
        std::vector<Mismatch> mismatches = MismatchesOf(row, runs[i]);
        for (int run = 1; run < kTimedRunsOfARow && !mismatches.empty() &&
                          std::all_of(mismatches.begin(), mismatches.end(), DecidedByTheMachinesSpeed);
             ++run) {
            std::printf("  run again, a verdict of the machine's speed: %s: %s\n", mismatches.front().check.c_str(),
                        mismatches.front().text.substr(0, mismatches.front().text.find('\n')).c_str());
            const std::vector<QdxiRun> again =
                QdxiRun::StartAll({argumentLists[i]}, kRunTimeoutMs, 1, {afterCheck[i]});
            std::printf("  %.1f s again\n", again.front().seconds);
            mismatches = MismatchesOf(row, again.front());
        }
        for (const Mismatch& mismatch : mismatches) ADD_FAILURE() << mismatch.check << ": " << mismatch.text;
    }
    DeleteFileA(userState.c_str());
}

INSTANTIATE_TEST_SUITE_P(Slice, ValidateRows, testing::Range(0, kRowSlices));

// A check that runs out of time while it renders, or while it makes slow
// modules, says how far it got; one that did neither hung. Making a module
// over a second is a warning. And --skip-editor opens no page anywhere.
TEST_F(ValidateTest, ACheckOutOfTimeSaysHowFarItGotAndTheEditorCanBeLeftShut)
{
    const std::vector<QdxiRun> runs = QdxiRun::StartAll(
        {{"validate", "Quillmere Faulty: slower than real time", "--strictness", "10", "--seed", "7", "--timeout", "2"},
         {"validate", "Quillmere Sample Synth", "--strictness", "8", "--seed", "7", "--skip-editor"},
         {"validate", "Quillmere Faulty: takes 3 s to be made", "--strictness", "1", "--seed", "7", "--timeout", "10"}},
        kRunTimeoutMs, 3);
    const auto reason = [](const QdxiRun& run, const char* check) {
        const auto line = run.checks.find(check);
        return line == run.checks.end() ? std::string("(missing)") : line->second.status + " " + line->second.reason;
    };
    ASSERT_TRUE(runs[0].finished) << runs[0].output;
    // Its notes render for 2 s before the check stops them for their slowness.
    const std::string notes = reason(runs[0], "notes");
    EXPECT_EQ(notes.find("FAIL ran past its 2 s limit, having rendered "), 0u) << notes;
    EXPECT_NE(notes.find(" s of audio in "), std::string::npos) << notes;

    const QdxiRun& shut = runs[1];
    ASSERT_TRUE(shut.finished) << shut.output;
    EXPECT_EQ(shut.exitCode, 0u) << shut.output;
    EXPECT_EQ(reason(shut, "editor"), "SKIP --skip-editor: no property page opened");
    EXPECT_NE(reason(shut, "stability").find("PASS "), std::string::npos) << reason(shut, "stability");
    EXPECT_NE(reason(shut, "stability").find("the editor not opened beside it (--skip-editor)"), std::string::npos);
    EXPECT_NE(reason(shut, "leaks").find("no editor opened (--skip-editor)"), std::string::npos) << reason(shut, "leaks");
    EXPECT_NE(shut.facts.find("1 property page: page 0 did not open"), std::string::npos) << shut.facts;

    // Six modules of 3 s each do not fit in 10 s: slow, not hung.
    ASSERT_TRUE(runs[2].finished) << runs[2].output;
    const std::string made = reason(runs[2], "open-end");
    EXPECT_EQ(made.find("FAIL ran past its 10 s limit: made "), 0u) << made;
    EXPECT_NE(made.find(" of 6 modules, 3."), std::string::npos) << made;
    const std::string listing = reason(runs[2], "listing");
    EXPECT_EQ(listing.find("PASS "), 0u) << listing;
    EXPECT_NE(listing.find("(warning: making a module took 3."), std::string::npos) << listing;
}

// A file of that name in the temporary folder, none there yet.
std::string FreshTempPath(const char* name)
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + name;
    DeleteFileA(path.c_str());
    return path;
}

// qdxi render of one note-off, a second long, to path.
QdxiRun RenderASecondOf(const char* instrument, const std::string& path)
{
    return QdxiRun::Start({"render", instrument, "--notes", "C-4 off", "--seconds", "1", "--out", path}, kRunTimeoutMs);
}

TEST_F(ValidateTest, RenderOfAnInstrumentThatFaultsSaysSoAndKeepsNoFile)
{
    const std::string path = FreshTempPath("qdxi faulted render.wav");
    const QdxiRun run = RenderASecondOf("Quillmere Faulty: crashes in Receive", path);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find("contained: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(" during Receive"), std::string::npos) << run.output;
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "a silent file was left behind";
}

// The graph is kept when the module ends, after the render: the file is
// good, and the line after the summary says what the host now holds.
TEST_F(ValidateTest, RenderOfAnInstrumentThatWillNotLeaveItsGraphSaysSoAfterTheSummary)
{
    const std::string path = FreshTempPath("qdxi kept graph render.wav");
    const QdxiRun run = RenderASecondOf("Quillmere Faulty: will not leave its filter graph", path);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const size_t summary = run.output.find(" dBFS");
    const size_t kept = run.output.find(std::string("when the module ended, the adapter ") + kKeptOne);
    ASSERT_NE(kept, std::string::npos) << run.output;
    EXPECT_LT(summary, kept) << run.output;
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << run.output;
    DeleteFileA(path.c_str());
}

// qdxi help validate names every check with its line, in the order they run.
TEST_F(ValidateTest, HelpListsEveryCheckInItsOrder)
{
    const QdxiRun run = QdxiRun::Start({"help", "validate"}, kRunTimeoutMs);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    size_t previous = 0;
    for (const char* check : kChecks) {
        SCOPED_TRACE(check);
        const size_t at = run.output.find("\n  " + std::string(check) + " ");
        ASSERT_NE(at, std::string::npos) << run.output;
        EXPECT_GT(at, previous) << run.output;
        previous = at;
        const size_t end = run.output.find('\n', at + 1);
        // A line of its own, with words after the name.
        EXPECT_GT(end - at, std::strlen(check) + 10) << run.output;
    }
}

TEST_F(ValidateTest, BadUsageEndsWithTwoBeforeAnyCheck)
{
    const std::vector<std::vector<std::string>> cases = {
        {"validate"},
        {"validate", "--strictness", "5"},
        {"validate", "Quillmere Sample Synth", "--strictness", "0"},
        {"validate", "Quillmere Sample Synth", "--strictness", "11"},
        {"validate", "Quillmere Sample Synth", "--strictness", "ten"},
        {"validate", "Quillmere Sample Synth", "--seed"},
        {"validate", "Quillmere Sample Synth", "--seed", "-1"},
        {"validate", "Quillmere Sample Synth", "--repeat", "0"},
        {"validate", "Quillmere Sample Synth", "--json", ""},
        {"validate", "Quillmere Sample Synth", "--loud"},
        {"validate", "--run-check", "notes"},
        // The facts settle the instrument check: it has no child of its own.
        {"validate", "--run-check", "instrument", kSampleKey, "--strictness", "5", "--seed", "1"},
        {"validate", "--run-facts"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const QdxiRun run = QdxiRun::Start(arguments, kRunTimeoutMs);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2u) << run.output;
        EXPECT_TRUE(run.checks.empty()) << run.output;
    }
}

TEST_F(ValidateTest, AnInstrumentNotInstalledFailsWithoutChecks)
{
    const QdxiRun run = QdxiRun::Start({"validate", "No Such \"Instrument\" --strictness 1"}, kRunTimeoutMs);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_NE(run.output.find("no installed DXi instrument matches"), std::string::npos) << run.output;
    EXPECT_TRUE(run.checks.empty()) << run.output;
}

// One instrument's entry of qdxi list --details: its heading line and the
// indented lines under it; empty when it is not listed.
std::string DetailsEntry(const std::string& listing, const std::string& heading)
{
    const size_t start = listing.find(heading + "\n");
    if (start == std::string::npos) return "";
    size_t end = listing.find('\n', start);
    while (end != std::string::npos && listing.compare(end + 1, 2, "  ") == 0) end = listing.find('\n', end + 1);
    return listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The probe runs each instrument's code in a child process, so one that
// crashes there gets its own line, and the listing goes on: the instruments
// after it, the sample among them, are probed and shown in full. A failing
// instrument is the listing's news, not its failure: the exit code stays 0.
TEST_F(ValidateTest, ListDetailsNameAProbeThatCrashedAndGoOn)
{
    const QdxiRun run = QdxiRun::Start({"list", "--details"}, kRunTimeoutMs);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const struct {
        const char* heading;
        std::vector<std::string> lines;
    } cases[] = {
        {"Quillmere Faulty: changes floating-point modes {FA017001-7E57-4A11-9D1C-00000000000F}",
         {std::string("  fp modes   changed ") + kPrecisionChange,
          "  fp modes   changed during Save: x87 rounding toward zero (was nearest)"}},
        {"Quillmere Faulty: crashes when asked for its state {FA017001-7E57-4A11-9D1C-000000000009}",
         {"  server     ", "Quillmere Faulty Instruments.dll (found)\n", "  threading  Both\n",
          "  FAILS TO LOAD: the probe crashed (exception C0000005, access violation) at ",
          " in Quillmere Faulty Instruments.dll while making the plug-in and asking for its interfaces"}},
        // The loader's reason, which COM's status does not carry.
        {"Quillmere Faulty: its DLL's entry function fails {FA017001-7E57-4A11-9D1C-000000000020}",
         {"Quillmere Failing Entry.dll (found)\n",
          "  FAILS TO LOAD: its DLL's entry function failed (error 1114), so making it gave 0x"}},
        {"Quillmere Faulty: no event sink {FA017001-7E57-4A11-9D1C-00000000000A}",
         {"  module     made; renders through its direct-render interface; NO event sink: it will not hear notes\n",
          "  state      none (no IPersistStream)"}},
        {"Quillmere Faulty: will not leave its filter graph {FA017001-7E57-4A11-9D1C-00000000005B}",
         {std::string("  KEPT       when its module ended, the adapter ") + kKeptOne + "; it stays"}},
        {"Quillmere Sample Synth {3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}",
         {"  module     made; renders through the adapter's filter graph; takes notes (event sink)\n",
          "  editor     page 0 {page}\n", "  state      saved through IPersistStream: 24 bytes"}},
    };
    std::string listing = run.output;  // lines end as the console's do, in CR LF
    listing.erase(std::remove(listing.begin(), listing.end(), '\r'), listing.end());
    size_t previous = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        const std::string entry = DetailsEntry(listing, c.heading);
        ASSERT_FALSE(entry.empty()) << run.output;
        // In the catalogue's order: the crash cut nothing after it short.
        const size_t at = listing.find(entry);
        EXPECT_GT(at, previous) << run.output;
        previous = at;
        for (const auto& given : c.lines) {
            const std::string line = WithSamplePage(given);
            EXPECT_NE(entry.find(line), std::string::npos) << line << "\n" << entry;
        }
        EXPECT_EQ(entry.find("FAILS:"), std::string::npos) << entry;
    }
}

TEST_F(ValidateTest, AnInstrumentWhoseDllDoesNotLoadSaysWhyInItsFactsAndFirstCheck)
{
    const QdxiRun run = QdxiRun::Start({"validate", kFailingEntryDescription, "--strictness", "1", "--seed", "1"},
                                       kRunTimeoutMs);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    const std::string why = "its DLL's entry function failed (error 1114), so making it gave 0x";
    EXPECT_NE(run.output.find("no plug-in: " + why), std::string::npos) << run.output;
    const size_t check = run.output.find("instrument FAIL");
    ASSERT_NE(check, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(why, check), std::string::npos) << run.output;
    // The checks that ask the adapter for a module say what its creation answered.
    const size_t gave = run.output.find(why);
    ASSERT_NE(gave, std::string::npos) << run.output;
    const std::string code = run.output.substr(gave + why.size() - 2, 10);
    for (const char* name : {"render     FAIL", "leaks      FAIL"}) {
        const size_t at = run.output.find(name);
        ASSERT_NE(at, std::string::npos) << name << "\n" << run.output;
        const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
        EXPECT_NE(line.find("no module was made (creating it answered " + code), std::string::npos) << line;
    }
}

std::string ReadAndDelete(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    DeleteFileA(path.c_str());
    return text;
}

std::string TempJsonPath(size_t index = 0)
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "qdxi validate report" + (index > 0 ? " " + std::to_string(index) : "") + ".json";
}

using Json = nlohmann::json;

// The report read back by the JSON library: null when it is no JSON.
Json ReadJson(const std::string& path)
{
    return Json::parse(ReadAndDelete(path), nullptr, false);
}

TEST_F(ValidateTest, TheJsonFileCarriesTheFacts)
{
    const SIZE size = DialogTemplatePixels::SamplePage();
    const Json page = Json::array({{{"index", 0}, {"width", size.cx}, {"height", size.cy}}});
    const Json version = {{"fileVersion", "1.0.0"}, {"productName", "Quillmere Sample Synth"}, {"company", "Quillmere"}};
    const struct {
        const char* instrument;
        Json fields;
    } cases[] = {
        {"Quillmere Sample Synth",
         {{"probe", "finished"}, {"threadingModel", "Both"}, {"version", version}, {"instrumentInterfaces", true},
          {"directRender", false}, {"eventSink", true}, {"persistentState", true}, {"moduleMade", true},
          {"pages", page}, {"stateBytes", 24}, {"boxes", Json::array()}, {"containedFault", nullptr},
          {"floatingPointChanges", Json::array()}, {"keptGraphs", nullptr}}},
        {"Quillmere Sample Synth (direct)", {{"directRender", true}, {"eventSink", true}, {"stateBytes", 24}}},
        {"Quillmere Faulty: a plain filter",
         {{"version", nullptr}, {"instrumentInterfaces", false}, {"directRender", false}, {"eventSink", false},
          {"persistentState", false}, {"pages", Json::array()}, {"stateBytes", nullptr}}},
        {"Quillmere Faulty: will not leave its filter graph", {{"keptGraphs", kKeptOne}}},
    };
    // The validations side by side, each into its own file.
    std::vector<std::vector<std::string>> argumentLists;
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(TempJsonPath(paths.size()));
        argumentLists.push_back({"validate", c.instrument, "--strictness", "1", "--seed", "3", "--json", paths.back()});
    }
    const std::vector<QdxiRun> runs = QdxiRun::StartAll(argumentLists, kRunTimeoutMs, kRunsAtOnce);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const QdxiRun& run = runs[i];
        SCOPED_TRACE(c.instrument);
        ASSERT_TRUE(run.finished);
        const Json json = ReadJson(paths[i]);
        ASSERT_TRUE(json.is_object()) << run.output;
        ASSERT_FALSE(run.facts.empty()) << run.output;
        const Json& facts = json["facts"];
        EXPECT_EQ(facts["text"], run.facts);
        for (const auto& [key, value] : c.fields.items()) EXPECT_EQ(facts[key], value) << key;
        if (facts["version"].is_object()) {
            const std::string dll = facts["dll"];
            EXPECT_NE(dll.find("Quillmere Sample Synth.dll"), std::string::npos) << dll;
            EXPECT_TRUE(facts["dllFound"].is_string());
        }
    }
}

// A check's line stays short and reads as what it is: the cost of rendering,
// the counts behind a verdict, each phrase's timing go to --verbose and the
// JSON, where the figures are fields of their own.
TEST_F(ValidateTest, LinesStayShortAndTheDetailAndFiguresGoToTheJson)
{
    const std::string path = TempJsonPath(20);  // a name no other test's run writes
    const QdxiRun run = QdxiRun::Start(
        {"validate", "Quillmere Sample Synth", "--strictness", "10", "--seed", "7", "--json", path}, kRunTimeoutMs);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    const Json json = ReadJson(path);
    ASSERT_TRUE(json.is_object()) << run.output;
    // Far more than a short line needs, and far less than a line of every figure.
    constexpr size_t kShortLine = 200;
    for (const Json& check : json["checks"]) {
        const std::string name = check["name"];
        SCOPED_TRACE(name);
        const auto line = run.checks.find(name);
        ASSERT_NE(line, run.checks.end()) << run.output;
        EXPECT_TRUE(line->second.detail.empty()) << "detail without --verbose: " << line->second.detail;
        EXPECT_EQ(check["reason"], line->second.reason);
        EXPECT_LE(line->second.reason.size(), kShortLine) << line->second.reason;
        // What rendering cost, at sizes not judged among them, is detail.
        EXPECT_EQ(line->second.reason.find("of real time"), std::string::npos) << line->second.reason;
        EXPECT_TRUE(check["detail"].is_array());
        EXPECT_TRUE(check["figures"].is_object());
    }
    const auto figures = [&json](const char* name) {
        for (const Json& check : json["checks"]) {
            if (check["name"] == name) return check["figures"];
        }
        return Json();
    };
    const auto detail = [&json](const char* name) {
        std::string text;
        for (const Json& check : json["checks"]) {
            if (check["name"] != name) continue;
            for (const Json& line : check["detail"]) text += line.get<std::string>() + "\n";
        }
        return text;
    };
    // Each rendering size with its cost, in the render check's detail and figures.
    const Json rendering = figures("render")["rendering"];
    ASSERT_TRUE(rendering.is_array());
    ASSERT_FALSE(rendering.empty());
    EXPECT_EQ(rendering[0]["frames"], 1);
    EXPECT_EQ(rendering[0]["judged"], false);
    for (const char* field : {"blocks", "realTimePercent", "medianBlockPercent", "worstBlockPercent"}) {
        EXPECT_TRUE(rendering[0][field].is_number()) << field;
    }
    EXPECT_NE(detail("render").find("in blocks of 1 frame (not judged: at that size the calls themselves cost most)"),
              std::string::npos)
        << detail("render");
    EXPECT_NE(detail("notes").find("C-4 sounds in block 1, silent "), std::string::npos) << detail("notes");
    EXPECT_EQ(figures("notes")["phrases"][0]["soundsInBlock"], 1);
    EXPECT_EQ(figures("notes")["notesReleased"], 128);
    EXPECT_EQ(figures("open-end")["modules"], 42);
    EXPECT_EQ(figures("state")["stateBytes"], 24);
    EXPECT_EQ(figures("real-time")["pacedBlocks"], 344);
    EXPECT_TRUE(figures("real-time")["worstBlockMs"].is_number());
    EXPECT_EQ(figures("sound")["levelDbfs"], -29.0);
    EXPECT_NEAR(figures("sound")["a4Hz"].get<double>(), 440.0, 1.0);
    EXPECT_GT(figures("stability")["pastTwoTo31"]["frames"].get<long long>(), 1LL << 31);
    EXPECT_EQ(figures("stability")["pastTwoTo31"]["soundsInBlock"], 1);
    EXPECT_EQ(figures("leaks")["calls"][0]["call"], "render");
}

TEST_F(ValidateTest, RepeatedRunsGoIntoTheJsonFile)
{
    const std::string path = TempJsonPath();
    const QdxiRun run = QdxiRun::Start(
        {"validate", "Quillmere Faulty: state does not round-trip", "--strictness", "1", "--seed", "41", "--repeat",
         "2", "--json", path},
        kRunTimeoutMs);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    const Json json = ReadJson(path);
    ASSERT_TRUE(json.is_object()) << run.output;
    EXPECT_EQ(json["instrument"]["description"], "Quillmere Faulty: state does not round-trip");
    const auto status = [&json](int seed, const char* name) {
        for (const Json& check : json["checks"]) {
            if (check["seed"] == seed && check["name"] == name) return check["status"].get<std::string>();
        }
        return std::string("(missing)");
    };
    for (int seed : {41, 42}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(status(seed, "state"), "FAIL");
        EXPECT_EQ(status(seed, "listing"), "PASS");
    }
    EXPECT_EQ(json["result"], "FAILED");
}

}  // namespace
