// qdxi validate: the parent runs every check in a child process of its own;
// the child (the hidden --run-check form) runs one check and prints its result.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "CodeLocation.h"
#include "Commands.h"
#include "HostSession.h"
#include "InstrumentModule.h"
#include "MessageBoxCloser.h"
#include "OptionChecks.h"
#include "OutputFile.h"
#include "PathGuard.h"
#include "ValidateAftermath.h"
#include "ValidateChecks.h"
#include "ValidateFacts.h"
#include "ValidateOptions.h"
#include "ValidateReport.h"
#include "ValidateRunner.h"
#include "ValidateStateWatch.h"
#include "ValidateStopwatch.h"
#include "WideText.h"

namespace {

// In a child, a crash is the check's result: said on stdout, where the parent
// reads, and the process ended at once with the exception's code, without
// running the instrument's unload code in a broken process. Written without
// the C runtime's stream, whose lock the crashed code may hold. The line
// says when (during the check's work, while it lingered, or at its end) and
// on which thread.
LONG WINAPI ReportCheckCrash(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    void* address = info->ExceptionRecord->ExceptionAddress;
    const CodeLocation where = CodeLocation::Of(address);
    char location[sizeof where.module + 16];
    where.Format(location, sizeof location);
    char thread[sizeof where.module + 64];
    ValidateAftermath::NameThisThread(thread, sizeof thread);
    const ValidateAftermath::Phase phase = ValidateAftermath::CurrentPhase();
    char line[512];
    const int length = std::snprintf(line, sizeof line, "\n%s%08lX\t%s\t%lu\t%s\tat %p in %s\t%s\n", kCrashTag,
                                     static_cast<unsigned long>(code), ValidateAftermath::PhaseName(phase),
                                     static_cast<unsigned long>(ValidateAftermath::MillisecondsAfterWork()), thread,
                                     address, where.module[0] != '\0' ? where.module : "an unknown module", location);
    DWORD written = 0;
    if (length > 0) {
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::min<size_t>(length, sizeof line - 1)),
                  &written, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return text;
}

// A plug-in fault the adapter contained fails the check, whatever it saw:
// the module went silent at the fault.
CheckResult WithContainedFaults(CheckResult result, const std::vector<std::string>& faults)
{
    if (faults.empty()) return result;
    std::string reason = "contained: " + faults.front();
    if (faults.size() > 1) {
        const size_t more = faults.size() - 1;
        reason += " (and in " + std::to_string(more) + (more == 1 ? " more module)" : " more modules)");
    }
    if (!result.reason.empty()) reason += "; " + result.reason;
    return FailedAs(std::move(result), reason);
}

void PrintResult(CheckResult result, const MessageBoxCloser& boxes)
{
    if (!boxes.Active()) result.reason += " (warning: message boxes could not be watched)";
    // Alike boxes once, with their count: an instrument may cause one per module.
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& box : boxes.Boxes()) {
        const std::string text = box.caption + ": " + box.text;
        auto same = std::find_if(seen.begin(), seen.end(), [&text](const auto& s) { return s.first == text; });
        if (same != seen.end()) {
            ++same->second;
        } else {
            seen.emplace_back(text, 1);
        }
    }
    for (const auto& [text, count] : seen) {
        result.reason += count == 1 ? "; closed a message box \"" + text + "\""
                                    : "; closed " + std::to_string(count) + " message boxes \"" + text + "\"";
    }
    std::printf("\n%s%s %s\n", kResultTag, StatusName(result.status), OneLine(result.reason).c_str());
    for (const auto& line : result.detail) std::printf("%s%s\n", kDetailTag, OneLine(line).c_str());
    if (!result.figures.empty()) {
        std::printf("%s%s\n", kFiguresTag,
                    result.figures.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    }
    std::fflush(stdout);
}

// A failure for what: the words first, then the check's own failure, if any.
CheckResult FailedWith(CheckResult result, const std::string& what)
{
    std::string reason = result.status == CheckStatus::kFail && !result.reason.empty() ? what + "; " + result.reason : what;
    return FailedAs(std::move(result), std::move(reason));
}

// A graph the plug-in would not leave when a module ended, which the adapter
// keeps for the rest of the process: contained, and a failure at any
// strictness, as a fault is.
CheckResult WithKeptGraphs(CheckResult result, const std::string& kept)
{
    if (kept.empty()) return result;
    return FailedWith(std::move(result), "contained: " + kept);
}

// What the plug-in left behind: a warning in the check's line, or from
// kLeftBehindFailsFrom its failure.
CheckResult WithLeftBehind(CheckResult result, const std::string& what, int strictness)
{
    if (strictness >= kLeftBehindFailsFrom) {
        std::string reason = result.reason.empty() ? what : what + "; " + result.reason;
        return FailedAs(std::move(result), std::move(reason));
    }
    result.reason += " (warning: " + what + ")";
    return result;
}

std::string Joined(const char* head, const std::vector<std::string>& lines)
{
    std::string what = head;
    for (size_t i = 0; i < lines.size(); ++i) what += (i == 0 ? "" : "; ") + lines[i];
    return what;
}

// Each change on its own, with the call it happened in: what the adapter
// put back (and says through export 7, floating-point modes among it), and
// what the child itself saw around qdxi's calls.
CheckResult WithChanges(CheckResult result, const std::vector<std::string>& adapter,
                        const std::vector<std::string>& watched, int strictness)
{
    if (!watched.empty()) {
        result = WithLeftBehind(std::move(result), Joined("left changed, and qdxi put back: ", watched), strictness);
    }
    if (!adapter.empty()) {
        result = WithLeftBehind(std::move(result), Joined("changed, and the adapter put back: ", adapter), strictness);
    }
    return result;
}

// Fewer frames delivered than a block asked, or a write past a block's end:
// wrong sound, or memory the plug-in had no right to, at any strictness.
// The first module's lines say it; the others repeat it at other sizes.
CheckResult WithDeliveries(CheckResult result, const std::vector<std::string>& deliveries)
{
    if (deliveries.empty()) return result;
    constexpr size_t kShown = 2;
    std::string what = Joined("", std::vector<std::string>(deliveries.begin(),
                                                          deliveries.begin() + std::min(kShown, deliveries.size())));
    if (deliveries.size() > kShown) what += " (and " + std::to_string(deliveries.size() - kShown) + " more alike)";
    return FailedWith(std::move(result), what);
}

// Threads the plug-in started and left running after its last module ended.
CheckResult WithThreadsLeft(CheckResult result, const std::vector<CodeLocation>& left, int strictness)
{
    if (left.empty()) return result;
    // Alike starts once, with their count, in a fixed order.
    std::vector<std::pair<std::string, int>> starts;
    for (const auto& start : left) {
        const std::string text = start.Text();
        auto same = std::find_if(starts.begin(), starts.end(), [&text](const auto& s) { return s.first == text; });
        if (same != starts.end()) {
            ++same->second;
        } else {
            starts.emplace_back(text, 1);
        }
    }
    std::sort(starts.begin(), starts.end());
    std::string what = left.size() == 1 ? std::string("left a thread") : "left " + std::to_string(left.size()) + " threads";
    what += " running after its last module ended, started in ";
    for (size_t i = 0; i < starts.size(); ++i) {
        if (i > 0) what += i + 1 == starts.size() ? " and " : ", ";
        what += starts[i].first;
        if (starts[i].second > 1) what += " (" + std::to_string(starts[i].second) + " threads)";
    }
    return WithLeftBehind(std::move(result), what, strictness);
}

// validate --run-check CHECK CLSID --strictness S --seed N [--skip-editor] [--state FILE]
int RunOneCheck(const Args& args)
{
    uint32_t strictness = 0;
    uint32_t seed = 0;
    bool skipEditor = false;
    std::string statePath;
    bool wordsKnown = args.size() >= 7;
    for (size_t i = 7; wordsKnown && i < args.size(); ++i) {
        if (args[i] == kSkipEditorOption) {
            skipEditor = true;
        } else if (args[i] == kStateOption && i + 1 < args.size() && !args[i + 1].empty()) {
            statePath = args[++i];
        } else {
            wordsKnown = false;
        }
    }
    const CheckDefinition* check = wordsKnown ? FindCheck(args[1]) : nullptr;
    if (check == nullptr || args[3] != "--strictness" || !ParseBoundedNumber(args[4], 1, 10, strictness) ||
        args[5] != "--seed" || !ParseBoundedNumber(args[6], 0, 0xFFFFFFFFu, seed)) {
        return Fail(2, "bad internal check command");
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCheckCrash);

    MessageBoxCloser boxes;
    HostSession session;
    std::string error;
    CheckResult result = CheckFail("");
    std::vector<std::string> faults;
    std::vector<std::string> floatingPoint;
    std::vector<std::string> deliveries;
    std::vector<std::string> changed;
    ValidateStateWatch watch(changed);
    int modulesAsked = 0;
    std::string notMade;
    double slowestMakingMs = 0.0;
    if (!session.Open(error)) {
        result = CheckFail(error);
    } else {
        ValidateAftermath::Begin();
        CatalogueEntry entry;
        const bool listed = session.Find(args[2], entry, error);
        if (!listed) entry.clsid = args[2];
        const CheckContext context{session,    entry, listed,       static_cast<int>(strictness),
                                   seed,       skipEditor, statePath, boxes,
                                   faults,     floatingPoint, deliveries, watch,
                                   modulesAsked, notMade, slowestMakingMs};
        result = listed || check->run == CheckListing ? check->run(context) : CheckFail("not in the adapter's catalogue");
        result = WithContainedFaults(std::move(result), faults);
        // The check's modules have ended: what the adapter kept of them is known.
        result = WithKeptGraphs(std::move(result), session.KeptGraphs());
        result = WithDeliveries(std::move(result), deliveries);
        result = WithChanges(std::move(result), floatingPoint, changed, static_cast<int>(strictness));
        if (slowestMakingMs > kSlowMakingMs) {
            char took[96];
            std::snprintf(took, sizeof took, " (warning: making a module took %.1f s, over %.0f s)",
                          slowestMakingMs / 1000.0, kSlowMakingMs / 1000.0);
            result.reason += took;
        }
    }
    ValidateAftermath::EndWork();
    // Said before the lingering and again after it, so a crash while the
    // plug-in's leftovers run, or in the adapter's or the instrument's
    // teardown, still leaves the result behind.
    PrintResult(result, boxes);
    // A check that made no module ran no plug-in code: nothing to wait for.
    ValidateAftermath::Linger(modulesAsked > 0 ? ValidateAftermath::LingerMilliseconds(static_cast<int>(strictness)) : 0);
    if (modulesAsked > 0) {
        PrintResult(WithThreadsLeft(std::move(result), ValidateAftermath::ThreadsLeft(), static_cast<int>(strictness)),
                    boxes);
    }
    return 0;
}

// validate --run-facts CLSID [--skip-editor]: the probe, whose facts go out as it goes.
int RunFactsProbe(const Args& args)
{
    const bool skipEditor = args.size() == 3 && args[2] == kSkipEditorOption;
    if (args.size() != 2 && !skipEditor) return Fail(2, "bad internal facts command");
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCheckCrash);
    HostSession session;
    std::string error;
    CheckResult result = CheckPass("probed");
    if (!session.Open(error)) {
        result = CheckFail(error);
    } else {
        ValidateAftermath::Begin();
        CatalogueEntry entry;
        if (!session.Find(args[1], entry, error)) entry.clsid = args[1];
        ValidateFacts::ProbeAndPrint(session, entry, !skipEditor);
    }
    std::printf("\n%s%s %s\n", kResultTag, StatusName(result.status), OneLine(result.reason).c_str());
    std::fflush(stdout);
    return 0;
}

// The stability check's line with the run past 2^31 frames: its failure
// is stability's, and its pass a part of stability's own.
CheckResult WithLongCount(CheckResult stability, const CheckResult& count)
{
    if (stability.status == CheckStatus::kSkip) return stability;
    for (const auto& line : count.detail) stability.Detail(line);
    stability.Figures(count.figures);
    if (count.status == CheckStatus::kFail) return FailedWith(std::move(stability), count.reason);
    if (stability.status == CheckStatus::kPass) stability.reason += "; " + count.reason;
    return stability;
}

int RunValidate(const ValidateOptions& options)
{
    // The checks fault instruments on purpose: the adapter learns nothing of
    // them, here or in the processes started from here.
    SetEnvironmentVariableA("QDXI_LEARN", "0");
    std::string error;
    const uint32_t seed = options.seedGiven ? options.seed : GetTickCount();

    std::string jsonPath = options.json;
    PathGuard paths;
    paths.Output("--json", jsonPath);
    std::string statePath = options.state;
    if (!statePath.empty()) paths.Input(kStateOption, statePath);
    CatalogueEntry instrument;
    {
        // The parent only reads the catalogue; it makes no module, so no
        // instrument runs in this process.
        HostSession session;
        if (!FindInstrument(session, options.instrument, instrument, error)) return Fail(1, error);
    }
    paths.ProgramFiles(instrument.clsid);
    if (!paths.Check(error)) return Fail(kExitUsage, error);
    // A report that cannot be written is known before the checks run.
    OutputFile json;
    if (!jsonPath.empty() && !json.Open(jsonPath, error)) return Fail(1, error);
    ValidateReport report(instrument, options.strictness, options.repeat, options.verbose);
    report.PrintHeader(seed);
    if (!statePath.empty()) {
        // A state that cannot be read is known before any check runs.
        const HANDLE file = CreateFileA(statePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Fail(kExitUsage, "--state: cannot read " + statePath);
        CloseHandle(file);
    }
    const ValidateRunner runner(instrument.clsid, options.strictness, options.timeoutSeconds, options.skipEditor,
                                statePath);
    ValidateStopwatch total;
    // What the instrument is, once: the checks that its facts settle are
    // settled from them in every run.
    std::string probeOutput;
    ValidateStopwatch probeClock;
    const CheckResult probe = runner.Probe(probeOutput);
    const double probeMs = probeClock.Milliseconds();
    const ValidateFacts facts = ValidateFacts::FromChildOutput(instrument, probeOutput, probe);
    report.SetFacts(facts);
    for (int run = 1; run <= options.repeat; ++run) {
        const uint32_t runSeed = seed + static_cast<uint32_t>(run - 1);
        report.StartRun(run, runSeed);
        // At 10 the run past 2^31 frames takes longer than any other check:
        // its child starts first and runs beside the others.
        const CheckDefinition& longCount = LongCountCheck();
        std::optional<CheckResult> longCountResult;
        if (options.strictness >= kLongCountFrom) longCountResult = longCount.fromFacts(facts);
        std::thread longCountThread;
        if (options.strictness >= kLongCountFrom && !longCountResult) {
            longCountThread = std::thread([&] { longCountResult = runner.Run(longCount, runSeed); });
        }
        for (const auto& check : ValidateChecks()) {
            ValidateStopwatch clock;
            std::optional<CheckResult> settled;
            if (check.fromFacts != nullptr) settled = check.fromFacts(facts);
            CheckResult result = settled ? *settled : runner.Run(check, runSeed);
            if (check.run == CheckStability && options.strictness >= kLongCountFrom) {
                if (longCountThread.joinable()) longCountThread.join();
                result = WithLongCount(std::move(result), *longCountResult);
            }
            const double ms = check.run == nullptr ? probeMs : clock.Milliseconds();
            report.Add({run, runSeed, check.name, result.status, ms, std::move(result.reason), std::move(result.detail),
                        std::move(result.figures)});
        }
        if (longCountThread.joinable()) longCountThread.join();
    }
    // The report is written before the verdict, so no verdict stands above a failed write.
    if (!options.json.empty() && !report.WriteJson(json, seed, error)) return Fail(1, error);
    report.PrintSummary(total.Milliseconds());
    return report.AllPassed() ? 0 : 1;
}

}  // namespace

bool IsValidateChild(const Args& words)
{
    return words.size() >= 2 && words[0] == "validate" && (words[1] == kRunCheckOption || words[1] == kRunFactsOption);
}

int RunValidateChild(const Args& words)
{
    const Args args(words.begin() + 1, words.end());
    return args[0] == kRunCheckOption ? RunOneCheck(args) : RunFactsProbe(args);
}

void AddValidateCommand(CLI::App& app, CommandRun& run)
{
    auto* command = app.add_subcommand("validate", "check an instrument against everything the adapter will ask of it");
    auto options = std::make_shared<ValidateOptions>();
    command->add_option("INSTRUMENT", options->instrument, "a CLSID text or a unique prefix of a description")
        ->required()
        ->transform(OptionChecks::InAnsi());
    command->add_option("--strictness", options->strictness, "how many cases each check tries, and how hard, 1 to 10 (default 5)")
        ->type_name("N")
        ->check(OptionChecks::Whole(1, 10));
    command->add_option("--seed", options->seed, "fixes the random states and notes (default: the clock's)")
        ->type_name("N")
        ->check(OptionChecks::Whole(0, 0xFFFFFFFFll));
    command->add_option("--repeat", options->repeat, "run every check this many times, 1 to 1000, with the seeds after the first (default 1)")
        ->type_name("N")
        ->check(OptionChecks::Whole(1, 1000));
    command->add_option("--json", options->json, "also write the results as JSON")->type_name("FILE")->check(OptionChecks::NotEmpty());
    command->add_option("--timeout", options->timeoutSeconds, "each check's time limit, 1 to 3600 seconds (default: the check's own)")
        ->type_name("SECONDS")
        ->check(OptionChecks::Whole(1, 3600));
    command->add_option(kStateOption, options->state,
                        "a state saved from the instrument set up as you use it: it must load, save back the same "
                        "bytes and sound")
        ->type_name("FILE")
        ->check(OptionChecks::NotEmpty());
    command->add_flag("--verbose", options->verbose, "print each check's detail under its line");
    command->add_flag(kSkipEditorOption, options->skipEditor,
                      "open no property page, for machines without a display (the editor check is skipped)");
    std::string checks = "Checks, in the order they run:\n";
    for (const auto& check : ValidateChecks()) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-11s %s\n", check.name, check.summary);
        checks += line;
    }
    checks += "A check's line says what it found, with its main figure; --verbose adds its detail under it, and the "
              "JSON file (--json) carries the lines, the detail and each figure as a field of its own.";
    command->footer(checks);
    command->callback([&run, command, options] {
        options->seedGiven = command->get_option("--seed")->count() > 0;
        run = [options] { return RunValidate(*options); };
    });
}
