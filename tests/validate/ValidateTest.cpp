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
#include "FaultyClasses.h"
#include "QdxiRun.h"
#include "RegisteredServer.h"

namespace {

const char* const kChecks[] = {"instrument", "listing", "open-end", "render", "notes", "host-site",
                               "editor",     "state",   "leaks",    "stability"};

constexpr char kSoftSynths[] = "SOFTWARE\\Classes\\MfxSoftSynths\\";
constexpr char kSampleKey[] = "{3A80E67B-565B-4F1E-B5FA-5638F77A8CA1}";
constexpr char kFirstFaultyKey[] = "{FA017001-7E57-4A11-9D1C-000000000001}";
// Far above what any case needs; only a validator that hangs itself reaches it.
constexpr DWORD kRunTimeoutMs = 150000;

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

struct Expected {
    const char* check;
    const char* status;
    const char* evidence;  // a piece of the check's reason
};

struct InstrumentCase {
    const char* instrument;
    std::vector<std::string> options;
    std::vector<Expected> notPassing;  // every other check must pass
    std::vector<std::string> facts;    // pieces of the facts line
    std::vector<std::string> inEveryChild = {};  // pieces of each line of a check run in a child
    std::vector<Expected> warnings = {};  // checks that pass with a warning, and its words
};

// The checks that run in a child of their own; the facts settle the first.
std::vector<Expected> EveryChildCheck(const char* status, const char* evidence)
{
    std::vector<Expected> all;
    for (const char* check : kChecks) {
        if (std::string(check) != "instrument") all.push_back({check, status, evidence});
    }
    return all;
}

// The sample at full strictness; the faulty ones at the lowest strictness
// that runs every check, each with the checks its fault must fail.
const std::vector<std::string> kFaultyOptions = {"--strictness", "6", "--seed", "7"};
const char kNotInstrument[] = "not a DXi instrument: a DirectShow filter without the instrument interfaces";
const char kNoEventSink[] = "no event sink: the adapter can pass it no host site and no notes";
const char kNoPersistence[] = "no IPersistStream: the adapter saves nothing of it with a song and restores nothing";
const char kRefused[] = "it refused the host site (answered E_FAIL), so the adapter passes it no notes";
const char kSampleVersion[] = "version 1.0.0 \"Quillmere Sample Synth\" by Quillmere";
const char kSampleDll[] = "Quillmere Sample Synth.dll (found); threading Both; ";
const char kFaultyDll[] = "Quillmere Faulty Instruments.dll (found); threading Both; no version resource; ";

// The same expectations with some checks' evidence replaced.
std::vector<Expected> Instead(std::vector<Expected> all, const std::vector<Expected>& replacements)
{
    for (auto& e : all) {
        for (const auto& r : replacements) {
            if (std::string(e.check) == r.check) e = r;
        }
    }
    return all;
}

std::vector<Expected> WithInstrumentCheck(const Expected& instrument, std::vector<Expected> children)
{
    children.insert(children.begin(), instrument);
    return children;
}

const char kThreadsLeft[] =
    "left 2 threads running after its last module ended, started in Quillmere Faulty Instruments.dll+0x";
const char kRuntimeThread[] = " and msvcrt.dll+0x";
// Each module's host site: in every check.
const char kPrecisionChange[] = "during SetHostSite (method 3): x87 precision 24-bit (was 64-bit)";

// The faults a host meets without a crash, each at the strictness it is
// caught from, with the checks that must fail on it and their words.
struct QuietFault {
    const char* instrument;
    std::vector<int> strictness;
    std::vector<Expected> notPassing;  // below strictness 6, stability is skipped instead
};

const char kNoPage[] = "no property page";
const char kDelivered[] = "during Receive: delivered ";
const char kPastTheEnd[] = "during Render (method 15): wrote 16 bytes past the end of its ";
const char kPastTheBuffer[] = "during Receive: wrote 16 bytes past the end of its 32768-byte delivery buffer in ";
const char kSlower[] = " x slower than real time (in blocks of ";
const char kDirectory[] = "during rendering a block (the audio handler): current directory ";
const char kIdle[] = "during rendering a block (the audio handler): thread priority idle (was normal)";
const char kErrorMode[] = "during rendering a block (the audio handler): error mode 0x0 (was 0x3)";

// A module's end that left its graph kept: in the words of export 6.
const char kKeptGraph[] = "contained: kept ";
const char kKeptOne[] =
    "kept 1 filter graph whose plug-in would not leave it: Quillmere Faulty Instruments.dll (its removal answered "
    "0x80004005)";

const QuietFault kQuietFaults[] = {
    {"Quillmere Faulty: ignores velocity-0 note-ons",
     {1, 5, 10},
     {{"notes", "FAIL", "C-4 still sounds 5.00 s after a note-on of velocity 0"}, {"editor", "SKIP", kNoPage}}},
    {"Quillmere Faulty: sounds only in 256-frame blocks",
     {1, 5, 10},
     {{"notes", "FAIL", "blocks of 1 frame: frames 0 to 1023 of a held C-4 are at silence RMS where the 256-frame render has "},
      {"editor", "SKIP", kNoPage}}},
    {"Quillmere Faulty: delivers half a block",
     {1, 5, 10},
     {{"render", "FAIL", kDelivered},
      {"notes", "FAIL", "during Receive: delivered 128 of its 256-frame block's frames in "},
      {"editor", "SKIP", kNoPage},
      {"leaks", "FAIL", kDelivered},
      {"stability", "FAIL", kDelivered}}},
    {"Quillmere Faulty: writes past its direct block",
     {1, 5, 10},
     {{"render", "FAIL", kPastTheEnd},
      {"notes", "FAIL", "during Render (method 15): wrote 16 bytes past the end of its 256-frame block in "},
      {"editor", "SKIP", kNoPage},
      {"leaks", "FAIL", kPastTheEnd},
      {"stability", "FAIL", kPastTheEnd}}},
    // The sample's buffers hold 4096 two-channel frames of 32-bit values.
    {"Quillmere Faulty: writes past its delivery buffer",
     {1, 5, 10},
     {{"render", "FAIL", kPastTheBuffer},
      {"notes", "FAIL", kPastTheBuffer},
      {"editor", "SKIP", kNoPage},
      {"leaks", "FAIL", kPastTheBuffer},
      {"stability", "FAIL", kPastTheBuffer}}},
    {"Quillmere Faulty: slower than real time",
     {1, 5, 10},
     {{"render", "FAIL", kSlower},
      {"notes", "FAIL", kSlower},
      {"editor", "SKIP", kNoPage},
      {"stability", "FAIL", kSlower}}},
    {"Quillmere Faulty: leaks an event per render",
     {7},
     {{"editor", "SKIP", kNoPage}, {"leaks", "FAIL", "leaks 1.00 handles per render ("}}},
    {"Quillmere Faulty: leaks a GDI object per render",
     {7},
     {{"editor", "SKIP", kNoPage}, {"leaks", "FAIL", "leaks 1.00 GDI objects per render ("}}},
    {"Quillmere Faulty: changes the current directory",
     {7},
     {{"render", "FAIL", kDirectory},
      {"notes", "FAIL", kDirectory},
      {"editor", "SKIP", kNoPage},
      {"leaks", "FAIL", kDirectory},
      {"stability", "FAIL", kDirectory}}},
    // The rest of what the watch reads, after the audio handler, whose calls
    // the adapter leaves as the plug-in left them.
    {"Quillmere Faulty: changes more state",
     {7},
     {{"render", "FAIL", kErrorMode},
      {"notes", "FAIL", "(was 0x3), unhandled-exception filter replaced, "},
      {"editor", "SKIP", kNoPage},
      {"leaks", "FAIL", ", thread locale 0x407 (was "},
      {"stability", "FAIL", ", thread affinity 0x1 (was "}}},
    // Every check that made a module, the probe's among them, fails on it.
    {"Quillmere Faulty: will not leave its filter graph",
     {1, 5, 10},
     WithInstrumentCheck({"instrument", "FAIL", kKeptOne}, EveryChildCheck("FAIL", kKeptGraph))},
    {"Quillmere Faulty: sets idle priority",
     {7},
     {{"render", "FAIL", kIdle},
      {"notes", "FAIL", kIdle},
      {"editor", "SKIP", kNoPage},
      {"leaks", "FAIL", kIdle},
      {"stability", "FAIL", kIdle}}},
};

// Leaks and changed state are warnings below strictness 7: at 6 every check
// passes, the warning in the lines that failed at 7.
std::vector<Expected> AsWarnings(const std::vector<Expected>& failures)
{
    std::vector<Expected> kept;
    for (const auto& e : failures) {
        if (std::string(e.status) != "FAIL") kept.push_back(e);
    }
    return kept;
}

const InstrumentCase kInstrumentCases[] = {
    {"Quillmere Sample Synth",
     {"--strictness", "10", "--seed", "7"},
     {},
     {kSampleDll, kSampleVersion, "graph path only (no direct render); event sink; 1 property page: page 0 {page}",
      "persistent state (IPersistStream): 24 bytes"}},
    {"Quillmere Sample Synth (direct)",
     {"--strictness", "10", "--seed", "7"},
     {},
     {kSampleDll, kSampleVersion, "; direct render; event sink; 1 property page: page 0 {page}"}},
    {"Quillmere Faulty: crashes in Receive",
     kFaultyOptions,
     // Contained by the adapter: the checks run to their end and say where.
     {{"render", "FAIL", "contained: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x"},
      {"notes", "FAIL", "contained: access violation writing 0x00000000"},
      {"editor", "SKIP", "no property page"},
      {"leaks", "FAIL", "contained: access violation writing 0x00000000"},
      {"stability", "FAIL", " during Receive (C0000005)"}},
     {kFaultyDll, "graph path only (no direct render); event sink; no property page"}},
    {"Quillmere Faulty: hangs in Receive",
     {"--strictness", "6", "--seed", "7", "--timeout", "5"},
     {{"render", "FAIL", "hung: ended after 5 s"},
      {"notes", "FAIL", "hung"},
      {"editor", "SKIP", "no property page"},
      {"leaks", "FAIL", "hung"},
      {"stability", "FAIL", "hung"}},
     {kFaultyDll}},
    {"Quillmere Faulty: never falls silent",
     kFaultyOptions,
     {{"notes", "FAIL", "C-4 still sounds 5.00 s after its note-off"}, {"editor", "SKIP", "no property page"}},
     {kFaultyDll}},
    {"Quillmere Faulty: state does not round-trip",
     kFaultyOptions,
     {{"editor", "SKIP", "no property page"},
      {"state", "FAIL", "a fresh module that loaded them saves 28 bytes that differ (first difference at byte 24)"}},
     {"persistent state (IPersistStream): 28 bytes"}},
    {"Quillmere Faulty: writes NaN",
     kFaultyOptions,
     {{"render", "FAIL", "NaN of"},
      {"notes", "FAIL", "NaN of"},
      {"editor", "SKIP", "no property page"},
      {"stability", "FAIL", "NaN of"}},
     {kFaultyDll}},
    // A fault the adapter contained while the probe's module ran is in the facts.
    {"Quillmere Faulty: throws in Save",
     kFaultyOptions,
     {{"editor", "SKIP", "no property page"},
      {"state", "FAIL", "contained: C++ exception thrown by Quillmere Faulty Instruments.dll during Save (E06D7363)"},
      {"leaks", "FAIL", "contained: C++ exception thrown by Quillmere Faulty Instruments.dll during Save (E06D7363)"}},
     {kFaultyDll, "persistent state (IPersistStream): 0 bytes; contained fault: C++ exception thrown by Quillmere Faulty "
                  "Instruments.dll during Save (E06D7363)"}},
    {"Quillmere Faulty: overflows its stack on notes",
     kFaultyOptions,
     {{"notes", "FAIL", "contained: stack overflow in Quillmere Faulty Instruments.dll+0x"},
      {"editor", "SKIP", "no property page"},
      {"leaks", "FAIL", " during TakeEvents (method 9) (C00000FD)"},
      {"stability", "FAIL", " during TakeEvents (method 9) (C00000FD)"}},
     {kFaultyDll}},
    // Notes it never gets are no check of its notes: skipped, neither failed
    // (notes) nor passed without a note played (stability).
    {"Quillmere Faulty: refuses the host site",
     kFaultyOptions,
     {{"notes", "SKIP", kRefused},
      {"host-site", "FAIL", "closed a message box \"ii: the DXi didn't like the view\""},
      {"editor", "SKIP", "no property page"},
      {"stability", "SKIP", kRefused}},
     {"; event sink; ", "box \"the DXi didn't like the view\" (ii)"}},
    // A crash in the probe's own questions is named in the facts line with
    // its step; what the probe could not learn is not known, so the checks
    // that need it are skipped, and the rest still run.
    {"Quillmere Faulty: crashes when asked for its state",
     kFaultyOptions,
     {{"instrument", "FAIL", "the probe crashed (exception C0000005, access violation) at "},
      {"notes", "SKIP", "not known whether it has an event sink: the probe crashed"},
      {"host-site", "SKIP", "not known whether it has an event sink: the probe crashed"},
      {"editor", "SKIP", "no property page"},
      {"state", "SKIP", "not known whether it has IPersistStream: the probe crashed"},
      // Its saves ask for the state, under the adapter's guard.
      {"leaks", "FAIL", "contained: access violation writing 0x00000000 in Quillmere Faulty Instruments.dll+0x"},
      {"stability", "SKIP", "not known whether it has an event sink: the probe crashed"}},
     {kFaultyDll, "; the probe crashed (exception C0000005, access violation) at ",
      " in Quillmere Faulty Instruments.dll while making the plug-in and asking for its interfaces"}},
    {"Quillmere Faulty: no event sink",
     kFaultyOptions,
     {{"notes", "SKIP", kNoEventSink},
      {"host-site", "SKIP", kNoEventSink},
      {"editor", "SKIP", "no property page"},
      {"state", "SKIP", kNoPersistence},
      {"stability", "SKIP", kNoEventSink}},
     {kFaultyDll, "direct render; no event sink; no property page; no persistent state (no IPersistStream)"}},
    {"Quillmere Faulty: a plain filter",
     kFaultyOptions,
     {{"instrument", "FAIL", kNotInstrument},
      {"notes", "SKIP", kNotInstrument},
      {"host-site", "SKIP", kNotInstrument},
      {"editor", "SKIP", "no property page"},
      {"state", "SKIP", kNoPersistence},
      {"stability", "SKIP", kNotInstrument}},
     {kFaultyDll, "graph path only (no direct render); no event sink; no property page"}},
    // What the plug-in set going outlives the check's work: the child
    // lingers, so a thread that faults a moment after the first render fails
    // the checks that rendered, at the lowest strictness, saying when and where.
    {"Quillmere Faulty: its thread crashes after a render",
     {"--strictness", "1", "--seed", "7"},
     {{"render", "FAIL",
       " ms after the check, on a thread the plug-in started (exception C0000005, access violation) in Quillmere "
       "Faulty Instruments.dll+0x"},
      {"notes", "FAIL", "on a thread the plug-in started"},
      {"editor", "SKIP", "no property page"},
      {"leaks", "FAIL", "on a thread the plug-in started"},
      {"stability", "SKIP", "runs from strictness 6"}},
     {kFaultyDll}},
    // Threads still running after the last module ended are named by where
    // they started, the one started through the C runtime by the runtime's
    // DLL: a warning below strictness 7, from there a failure of every check
    // that made a module.
    {"Quillmere Faulty: leaves threads running",
     kFaultyOptions,
     {{"editor", "SKIP", "no property page"}},
     {kFaultyDll},
     {std::string("(warning: ") + kThreadsLeft, kRuntimeThread}},
    {"Quillmere Faulty: leaves threads running",
     {"--strictness", "7", "--seed", "7"},
     EveryChildCheck("FAIL", kThreadsLeft),
     {kFaultyDll},
     {kRuntimeThread}},
    // Each floating-point mode the plug-in changed (and the adapter put back)
    // is named with the call it changed in: in the facts for the probe's
    // module, and in each check whose modules saw it; from strictness 7 a
    // failure, like threads left running.
    {"Quillmere Faulty: changes floating-point modes",
     {"--strictness", "7", "--seed", "7"},
     Instead(EveryChildCheck("FAIL", "changed, and the adapter put back: "),
             {{"render", "FAIL", "during Receive: x87 exceptions unmasked (invalid, zero-divide)"},
              {"notes", "FAIL", "during TakeEvents (method 9): MXCSR flush-to-zero and denormals-are-zero set"},
              {"state", "FAIL", "during Save: x87 rounding toward zero (was nearest)"}}),
     {std::string("changed, and the adapter put back, ") + kPrecisionChange,
      "changed, and the adapter put back, during Save: x87 rounding toward zero (was nearest)"},
     {kPrecisionChange}},
};

// Far more than one machine's worth of children at once would only slow each down.
constexpr int kRunsAtOnce = 4;

// Every case: the table above, and each quiet fault at each of its
// strictnesses (and, for those that fail from 7, at 6 with warnings).
std::vector<InstrumentCase> AllCases()
{
    std::vector<InstrumentCase> cases(std::begin(kInstrumentCases), std::end(kInstrumentCases));
    for (const auto& q : kQuietFaults) {
        for (const int strictness : q.strictness) {
            std::vector<Expected> expected;
            for (const auto& e : q.notPassing) {
                if (std::string(e.check) == "stability" && strictness < 6) {
                    expected.push_back({"stability", "SKIP", "runs from strictness 6"});
                } else {
                    expected.push_back(e);
                }
            }
            if (strictness < 6 && !std::any_of(expected.begin(), expected.end(), [](const Expected& e) {
                    return std::string(e.check) == "stability";
                })) {
                expected.push_back({"stability", "SKIP", "runs from strictness 6"});
            }
            cases.push_back({q.instrument, {"--strictness", std::to_string(strictness), "--seed", "7"}, expected, {}});
            if (strictness == 7) {
                InstrumentCase warned = {q.instrument, {"--strictness", "6", "--seed", "7"}, AsWarnings(q.notPassing), {}};
                for (const auto& e : q.notPassing) {
                    if (std::string(e.status) == "FAIL") warned.warnings.push_back({e.check, "PASS", e.evidence});
                }
                cases.push_back(warned);
            }
        }
    }
    return cases;
}

TEST_F(ValidateTest, EachInstrumentFailsExactlyTheChecksOfItsFault)
{
    const std::vector<InstrumentCase> cases = AllCases();
    // Each run lingers after each check: they run side by side.
    std::vector<std::vector<std::string>> argumentLists;
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"validate", c.instrument};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        argumentLists.push_back(arguments);
    }
    const std::vector<QdxiRun> runs = QdxiRun::StartAll(argumentLists, kRunTimeoutMs, kRunsAtOnce);
    for (size_t i = 0; i < runs.size(); ++i) {
        const InstrumentCase& c = cases[i];
        const QdxiRun& run = runs[i];
        SCOPED_TRACE(testing::PrintToString(argumentLists[i]));
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_TRUE(run.summary) << run.output;
        for (const auto& given : c.facts) {
            const std::string piece = WithSamplePage(given);
            EXPECT_NE(run.facts.find(piece), std::string::npos) << piece << "\n" << run.output;
        }
        bool anyFailure = false;
        for (const char* check : kChecks) {
            SCOPED_TRACE(check);
            const auto line = run.checks.find(check);
            ASSERT_NE(line, run.checks.end()) << run.output;
            if (std::string(check) != "instrument") {
                for (const auto& piece : c.inEveryChild) {
                    EXPECT_NE(line->second.reason.find(piece), std::string::npos) << piece << "\n" << line->second.reason;
                }
            }
            const Expected* expected = nullptr;
            for (const auto& e : c.notPassing) {
                if (std::string(e.check) == check) expected = &e;
            }
            for (const auto& w : c.warnings) {
                if (std::string(w.check) != check) continue;
                EXPECT_NE(line->second.reason.find(std::string("(warning: ")), std::string::npos) << line->second.reason;
                EXPECT_NE(line->second.reason.find(w.evidence), std::string::npos) << line->second.reason;
            }
            if (expected == nullptr) {
                EXPECT_EQ(line->second.status, "PASS") << line->second.reason;
                // An instrument expected to pass everything passes without a warning, too.
                if (c.notPassing.empty()) {
                    EXPECT_EQ(line->second.reason.find("warning"), std::string::npos) << line->second.reason;
                }
                continue;
            }
            anyFailure = anyFailure || std::string(expected->status) == "FAIL";
            EXPECT_EQ(line->second.status, expected->status) << line->second.reason;
            EXPECT_NE(line->second.reason.find(expected->evidence), std::string::npos) << line->second.reason;
        }
        EXPECT_EQ(run.exitCode, anyFailure ? 1u : 0u) << run.output;
    }
}

// A check that runs out of time while it renders says how far it got; one
// that never rendered hung. And --skip-editor opens no page anywhere.
TEST_F(ValidateTest, ACheckOutOfTimeSaysHowFarItGotAndTheEditorCanBeLeftShut)
{
    const std::vector<QdxiRun> runs = QdxiRun::StartAll(
        {{"validate", "Quillmere Faulty: slower than real time", "--strictness", "10", "--seed", "7", "--timeout", "2"},
         {"validate", "Quillmere Sample Synth", "--strictness", "8", "--seed", "7", "--skip-editor"}},
        kRunTimeoutMs, 2);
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

std::string TempJsonPath()
{
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "qdxi validate report.json";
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instrument);
        const std::string path = TempJsonPath();
        const QdxiRun run =
            QdxiRun::Start({"validate", c.instrument, "--strictness", "1", "--seed", "3", "--json", path}, kRunTimeoutMs);
        ASSERT_TRUE(run.finished);
        const Json json = ReadJson(path);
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
