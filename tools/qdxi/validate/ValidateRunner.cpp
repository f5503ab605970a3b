/*
 * Starts this program again as a child process and turns the way it ended into a CheckResult. Run
 * and Probe differ in their words and default time limit; both go through RunChild, which hands
 * the exit code, the timeout flag and the output to Interpret. Interpret first reads all tagged
 * lines, then weighs them: the time limit comes before the exit code and the crash line. The text
 * helpers only word the reason.
 */
#include "ValidateRunner.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ValidateChildProcess.h"
#include "ValidateCommandLine.h"

namespace {

std::string ProgramPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Null for a code not listed, which ExceptionText then shows by its hex digits alone.
const char* ExceptionName(DWORD code)
{
    switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC000001D: return "illegal instruction";
    case 0xC0000094: return "integer division by zero";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000409: return "stack buffer overrun";
    case 0x80000003: return "breakpoint";
    case 0xE06D7363: return "C++ exception";
    default: return nullptr;
    }
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
    return text;
}

// What the child's crash line says: when, on which thread, and where.
struct Crash {
    bool said = false;
    std::string phase;    // "work", "linger" or "teardown"
    unsigned long after = 0;  // ms since the check's work ended
    std::string thread;   // "on a thread the plug-in started"; may be empty
    std::string where;    // "at 0x10001234 in x.dll"
    std::string location; // "x.dll+0x1234"
};

// "@qdxi-crash CODE<tab>PHASE<tab>MS<tab>THREAD<tab>WHERE<tab>LOCATION"
Crash ParseCrash(const std::string& rest)
{
    Crash crash;
    // Set before the fields are checked, so a cut-off crash line still counts as a crash, only
    // without its details.
    crash.said = true;
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t tab = rest.find('\t', from);
        // Two tabs in a row give an empty field, which keeps the later ones in place when the
        // thread is empty. Splitting "a<tab><tab>b" yields "a", "" and "b".
        fields.push_back(rest.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    // The first field, the code, is not kept: the texts take the code from the child's exit code.
    if (fields.size() < 6) return crash;
    crash.phase = fields[1];
    crash.after = std::strtoul(fields[2].c_str(), nullptr, 10);
    crash.thread = fields[3];
    crash.where = fields[4];
    crash.location = fields[5];
    return crash;
}

std::string ExceptionText(DWORD exitCode)
{
    const char* name = ExceptionName(exitCode);
    return "(exception " + Hex(exitCode) + (name != nullptr ? std::string(", ") + name : "") + ")";
}

// Gives for example "crashed (exception C0000005, access violation) at 0x10001234 in x.dll, on a
// thread the plug-in started". Parts that the crash line left empty are dropped with their
// separators.
std::string CrashText(DWORD exitCode, const Crash& crash)
{
    std::string text = "crashed " + ExceptionText(exitCode);
    if (!crash.where.empty()) text += " " + crash.where;
    if (!crash.thread.empty()) text += ", " + crash.thread;
    return text;
}

// A crash once the check's work was done, while the child lingered: the
// plug-in's own leftovers ran into it.
std::string LingerCrashText(DWORD exitCode, const Crash& crash)
{
    std::string text = "crashed " + std::to_string(crash.after) + " ms after the check";
    if (!crash.thread.empty()) text += ", " + crash.thread;
    return text + " " + ExceptionText(exitCode) + " in " + crash.location;
}

// How far a check's rendering got, from its last progress line.
std::string ProgressText(const std::string& progress)
{
    long long blocks = 0;
    double audio = 0.0;
    double seconds = 0.0;
    if (std::sscanf(progress.c_str(), "%lld %lf %lf", &blocks, &audio, &seconds) != 3) return "";
    char text[192];
    std::snprintf(text, sizeof text, ", having rendered %lld blocks, %.2f s of audio in %.2f s of rendering", blocks,
                  audio, seconds);
    std::string said = text;
    // Only rendering slower than real time is worth a remark: 5.8 s of audio in 11.6 s gives "2.0
    // x slower than real time". Testing audio first also keeps the division from a zero.
    if (audio > 0.0 && seconds > audio) {
        std::snprintf(text, sizeof text, ": %.1f x slower than real time", seconds / audio);
        said += text;
    }
    return said;
}

// " made 3 of 22 modules, 3.0 s each" from the last made and planned lines;
// empty when modules were made quickly, which is no news when time ran out.
std::string MadeText(const std::string& made, const std::string& planned)
{
    int count = 0;
    double each = 0.0;
    // The line gives seconds and the threshold is in milliseconds, hence the factor.
    if (std::sscanf(made.c_str(), "%d %lf", &count, &each) != 2 || count <= 0 || each * 1000.0 <= kSlowMakingMs) {
        return "";
    }
    int of = 0;
    // The plan is optional: without a usable planned line the text is " made 3 modules, 3.0 s
    // each". The leading space matters, as Interpret puts ":" or ";" right before it.
    const bool known = std::sscanf(planned.c_str(), "%d", &of) == 1 && of > 0;
    char text[96];
    std::snprintf(text, sizeof text, " made %d%s modules, %.1f s each", count,
                  known ? (" of " + std::to_string(of)).c_str() : "", each);
    return text;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

ValidateRunner::ValidateRunner(std::string clsid, int strictness, int timeoutSeconds, bool skipEditor,
                               std::string statePath)
    : program_(ProgramPath()),
      clsid_(std::move(clsid)),
      strictness_(strictness),
      timeoutSeconds_(timeoutSeconds),
      skipEditor_(skipEditor),
      statePath_(std::move(statePath))
{
}

CheckResult ValidateRunner::Run(const CheckDefinition& check, uint32_t seed) const
{
    // The program's path comes first, as word 0 of the command line. Optional words are added only
    // when they are set.
    std::vector<std::string> words = {program_, "validate", kRunCheckOption, check.name, clsid_, "--strictness",
                                      std::to_string(strictness_), "--seed", std::to_string(seed)};
    if (skipEditor_) words.push_back(kSkipEditorOption);
    if (!statePath_.empty()) {
        words.push_back(kStateOption);
        words.push_back(statePath_);
    }
    return RunChild(words, check.timeoutMs, nullptr);
}

CheckResult ValidateRunner::Probe(std::string& output) const
{
    // It makes one module and opens each page once.
    constexpr DWORD kProbeTimeoutMs = 60000;
    std::vector<std::string> words = {program_, "validate", kRunFactsOption, clsid_};
    if (skipEditor_) words.push_back(kSkipEditorOption);
    // Hands the raw output back as well, since Interpret does not read the fact lines.
    return RunChild(words, kProbeTimeoutMs, &output);
}

CheckResult ValidateRunner::RunChild(const std::vector<std::string>& words, DWORD defaultTimeoutMs,
                                     std::string* output) const
{
    // A limit given by the user replaces the default for checks and probe alike: 30 becomes 30000
    // ms, while 0 keeps the default.
    const DWORD timeoutMs = timeoutSeconds_ > 0 ? static_cast<DWORD>(timeoutSeconds_) * 1000 : defaultTimeoutMs;
    const ValidateChildProcess::Outcome outcome = ValidateChildProcess::Run(program_, BuildCommandLine(words), timeoutMs);
    if (output != nullptr) *output = outcome.output;
    if (!outcome.started) {
        return CheckFail("could not start the check's process (error " + std::to_string(outcome.startError) + ")");
    }
    return Interpret(outcome.timedOut, timeoutMs, outcome.exitCode, outcome.output);
}

CheckResult ValidateRunner::Interpret(bool timedOut, DWORD timeoutMs, DWORD exitCode, const std::string& output)
{
    bool haveResult = false;
    // Starts as a failure, so a child that never says a result cannot pass.
    CheckResult result = CheckFail("");
    Crash crash;
    std::string progress;
    std::string made;
    std::string planned;
    std::string lastLine;
    std::istringstream lines(output);
    std::string text;
    while (std::getline(lines, text)) {
        // getline cuts at the newline only; a carriage return left over from a Windows line end
        // would otherwise finish up in the reason.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (StartsWith(text, kResultTag)) {
            // The last one wins: a child says its result again after lingering.
            const std::string rest = text.substr(std::char_traits<char>::length(kResultTag));
            const size_t space = rest.find(' ');
            CheckStatus status;
            // A line with an unknown status is ignored and an earlier result stands. Without a
            // space, the whole rest is the status and the reason is empty.
            if (StatusFromName(rest.substr(0, space), status)) {
                // Replaces the whole result, so detail lines read before a repeated result line
                // are not kept alongside those that follow it.
                result = {status, space == std::string::npos ? "" : rest.substr(space + 1)};
                haveResult = true;
            }
        } else if (StartsWith(text, kDetailTag)) {
            result.detail.push_back(text.substr(std::char_traits<char>::length(kDetailTag)));
        } else if (StartsWith(text, kFiguresTag)) {
            // A child's figures that do not parse are dropped, never a reason to fail.
            const auto figures = nlohmann::ordered_json::parse(text.substr(std::char_traits<char>::length(kFiguresTag)),
                                                                nullptr, false);
            if (figures.is_object()) result.figures = figures;
        } else if (StartsWith(text, kProgressTag)) {
            progress = text.substr(std::char_traits<char>::length(kProgressTag));
        } else if (StartsWith(text, kMadeTag)) {
            made = text.substr(std::char_traits<char>::length(kMadeTag));
        } else if (StartsWith(text, kPlannedTag)) {
            planned = text.substr(std::char_traits<char>::length(kPlannedTag));
        } else if (StartsWith(text, kCrashTag)) {
            crash = ParseCrash(text.substr(std::char_traits<char>::length(kCrashTag)));
        } else if (!text.empty()) {
            // Lines without a tag handled above end up here, fact lines included. Only the last is
            // kept, to explain an ending that is neither a result nor a crash.
            lastLine = text;
        }
    }
    if (timedOut) {
        // A check that rendered or made modules says how far it got; one
        // that did neither hung.
        const std::string limit = std::to_string(timeoutMs / 1000) + " s";
        const std::string modules = MadeText(made, planned);
        // The progress text begins with ", having rendered", so the modules follow it after ";".
        // Alone they follow ":", as in "ran past its 60 s limit: made 3 of 22 modules, 3.0 s
        // each".
        const std::string got = ProgressText(progress) + (modules.empty() ? "" : progress.empty() ? ":" : ";") + modules;
        std::string reason = (progress.empty() && modules.empty() ? "hung: ended after " + limit
                                                                  : "ran past its " + limit + " limit" + got) +
                             (haveResult ? " (after its result: " + result.reason + ")" : "");
        // The reason is finished before result is moved, because it quotes result.reason. The same
        // order holds for the other FailedAs calls below.
        return FailedAs(std::move(result), std::move(reason));
    }
    // Codes from 0xC0000000 up are taken as exceptions by themselves. A breakpoint, 0x80000003,
    // lies below that and counts only if the child wrote a crash line.
    const bool crashed = exitCode >= 0xC0000000 || crash.said;
    if (haveResult && exitCode == 0) return result;
    // Must come before the general case below, which would also match but would not say that the
    // check itself had already ended, and how.
    if (haveResult && crashed && crash.phase == "linger") {
        const char* was = result.status == CheckStatus::kPass   ? "passed"
                          : result.status == CheckStatus::kSkip ? "was skipped"
                                                                : "failed";
        std::string reason = LingerCrashText(exitCode, crash) + "; the check itself " + was +
                             (result.reason.empty() ? "" : ": " + result.reason);
        return FailedAs(std::move(result), std::move(reason));
    }
    // Here a result was said and the crash came in another phase than the linger, or in one not
    // known; even a pass becomes a failure.
    if (haveResult && crashed) {
        std::string reason = result.reason + "; then " + CrashText(exitCode, crash) + " at the end";
        return FailedAs(std::move(result), std::move(reason));
    }
    if (crashed) return CheckFail(CrashText(exitCode, crash));
    // What remains is an ordinary exit, either without a result or with a nonzero code after one.
    // Exit code 3 and a last line "no module" give "ended without a result (exit code 3): no
    // module".
    std::string reason = (haveResult ? result.reason + "; then it exited with code " : "ended without a result (exit code ") +
                         std::to_string(exitCode) + (haveResult ? "" : ")");
    if (!lastLine.empty()) reason += ": " + lastLine;
    return FailedAs(std::move(result), std::move(reason));
}
