/*
 * Holds the table of checks, finds a check by name, and makes the modules that checks render
 * through. A table entry pairs a check with a limit, a function that makes it and a function that
 * reads the facts; either function may be null. The facts function can settle the result by
 * itself, or return nothing so that the check goes ahead. When a module cannot be made, MakeModule
 * leaves the reason in the context, and NoModuleMade turns it into a sentence.
 */
#include "ValidateChecks.h"

#include <cstdio>

#include "ValidateFacts.h"
#include "ValidateRunner.h"

namespace {

std::optional<CheckResult> JudgeInstrument(const ValidateFacts& facts) { return facts.JudgeInstrument(); }

// Skipped, with the facts' reason, when the facts show it cannot be made.
template <std::string (ValidateFacts::*why)() const>
std::optional<CheckResult> SkipWhen(const ValidateFacts& facts)
{
    // The member pointer is a template argument rather than a captured value, so each reason
    // yields a plain function whose address fits the table.
    std::string reason = (facts.*why)();
    if (reason.empty()) return std::nullopt;
    return CheckSkip(std::move(reason));
}

// "creating it answered 0x80040154: Class not registered"; the platform's
// words when it has them.
std::string CreationAnswer(DWORD code)
{
    // MakeModule clears the last error before it asks for a module, so zero here means that no
    // code was left.
    if (code == ERROR_SUCCESS) return "the adapter said no why";
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    char text[256] = {};
    // System messages can hold inserts such as %1, and no arguments are passed for them, hence the
    // ignore flag. A code without a message gives length 0, and the answer is then the number
    // alone.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    // System messages end in a full stop and a line break, which would split the check's line.
    // Only the length shrinks, so the string below is built from text and length.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.' ||
                          text[length - 1] == ' ')) {
        --length;
    }
    return std::string("creating it answered ") + number + (length > 0 ? ": " + std::string(text, length) : "");
}

}  // namespace

// Call this after MakeModule has returned null: a later success does not clear notMade.
std::string NoModuleMade(const CheckContext& context) { return "no module was made (" + context.notMade + ")"; }

const char* StatusName(CheckStatus status)
{
    switch (status) {
    case CheckStatus::kPass:
        return "PASS";
    case CheckStatus::kFail:
        return "FAIL";
    case CheckStatus::kSkip:
        return "SKIP";
    }
    // Reached only by a value outside the enumerators, which then counts as a failure.
    return "FAIL";
}

bool StatusFromName(const std::string& name, CheckStatus& status)
{
    // Searches through StatusName, so both directions share one spelling. The match is exact, and
    // status stays untouched when nothing matches.
    for (const CheckStatus s : {CheckStatus::kPass, CheckStatus::kFail, CheckStatus::kSkip}) {
        if (name == StatusName(s)) {
            status = s;
            return true;
        }
    }
    return false;
}

const std::vector<CheckDefinition>& ValidateChecks()
{
    // Limits are generous for Wine on a slow machine; a healthy instrument
    // needs a small part of each.
    static const std::vector<CheckDefinition> checks = {
        {"instrument", "what the DLL and its class are: the interfaces a DXi needs", 0, nullptr, JudgeInstrument},
        {"listing", "found in the adapter's catalogue, and its listing makes a module", 30000, CheckListing, nullptr},
        {"open-end", "modules made and ended many times, leaving no handles or memory", 60000, CheckOpenEnd, nullptr},
        {"render", "blocks of every size and channel count: every value written, finite and silent", 60000,
         CheckRender, nullptr},
        {"notes", "notes start and end in both forms; the host's stop; each block size sounds alike", 60000,
         CheckNotes, SkipWhen<&ValidateFacts::WhyNoNotes>},
        {"host-site", "takes the adapter's host site", 30000, CheckHostSite, SkipWhen<&ValidateFacts::WhyNoHostSite>},
        {"editor", "each page opens in the host's window and closes, the module rendering after", 30000, CheckEditor,
         nullptr},
        {"state", "a saved song reloads byte for byte and sounds the same; bad states are survived", 60000, CheckState,
         SkipWhen<&ValidateFacts::WhyNoState>},
        {"leaks", "handles, GDI objects, windows and memory do not grow with calls", 60000, CheckLeaks, nullptr},
        {"threads", "renders on the host's audio thread; two modules render at once on two threads", 60000,
         CheckThreads, SkipWhen<&ValidateFacts::WhyNoNotes>},
        {"modules", "two modules of one DLL neither hear nor end each other's notes (from strictness 5)", 60000,
         CheckTwoModules, SkipWhen<&ValidateFacts::WhyNoNotes>},
        {"real-time", "at real-time pace, blocks in time; no allocations, sleeps, waits or registry calls", 60000,
         CheckRealTime, nullptr},
        {"sound", "what a listener hears, in figures: onset, click, DC, channels, one channel, pitch", 60000,
         CheckSound, SkipWhen<&ValidateFacts::WhyNoNotes>},
        // Its chords are notes: without them it would be a render check passed under another name.
        {"stability", "a long run of chords in changing block sizes, the editor open beside it, at 10 past 2^31 frames (from 6)",
         180000, CheckStability, SkipWhen<&ValidateFacts::WhyNoNotes>},
    };
    return checks;
}

// Kept out of the table, so walking ValidateChecks() does not meet it; FindCheck still finds it by
// name.
const CheckDefinition& LongCountCheck()
{
    // Some 8.4 million calls into the plug-in: minutes on a slow machine.
    static const CheckDefinition check = {"long-count", "the plug-in's count of frames carried past 2^31, then a note",
                                          600000, CheckLongCount, SkipWhen<&ValidateFacts::WhyNoNotes>};
    return check;
}

const CheckDefinition* FindCheck(const std::string& name)
{
    if (name == LongCountCheck().name) return &LongCountCheck();
    for (const auto& check : ValidateChecks()) {
        // An entry without a run function, such as "instrument", is not found, so callers may call
        // run on what they get.
        if (name == check.name && check.run != nullptr) return &check;
    }
    return nullptr;
}

// Returns null on failure. The watch brackets the making either way; watched decides whether the
// module keeps it for later calls.
std::unique_ptr<ModuleSession> MakeModule(const CheckContext& context, bool watched)
{
    ++context.modulesAsked;
    constexpr char kMaking[] = "making the module (handler slot 3, module slot 1)";
    context.watch.Before();
    // Otherwise a code left by an earlier call could pass for this one's reason.
    SetLastError(ERROR_SUCCESS);
    const ULONGLONG started = GetTickCount64();
    void* module = context.session.CreateModule(context.instrument.clsid);
    const double tookMs = static_cast<double>(GetTickCount64() - started);
    if (tookMs > context.slowestMakingMs) context.slowestMakingMs = tookMs;
    // Said as it goes, so a check that runs out of time says how far it got.
    static double totalMs = 0.0;
    // Counts over the whole process, failed makings included: after makings of 40 ms and 60 ms the
    // line reads "2 0.050", the mean in seconds.
    static int count = 0;
    totalMs += tookMs;
    ++count;
    std::printf("\n%s%d %.3f\n", kMadeTag, count, totalMs / 1000.0 / count);
    std::fflush(stdout);
    if (module == nullptr) {
        // The adapter leaves why in the thread's last error, as an HRESULT.
        context.notMade = CreationAnswer(GetLastError());
        // Closes the Before() above on the failing path too.
        context.watch.After(kMaking, false);
        return nullptr;
    }
    auto made = std::make_unique<ModuleSession>(module, &context.session, &context.faults, &context.floatingPoint,
                                                &context.deliveries);
    context.watch.After(kMaking, false);
    if (watched) made->SetWatch(&context.watch);
    return made;
}

// At the fixed rate of 44100, 441 frames last 10 ms.
double BlockMilliseconds(int32_t frames) { return 1000.0 * frames / 44100.0; }
