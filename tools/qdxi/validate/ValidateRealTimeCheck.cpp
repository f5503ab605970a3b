// The real-time check: blocks rendered at the pace a host renders them,
// each timed against its own length, and the calls the plug-in's own code
// makes during them into allocators, sleeps, waits and the registry, each
// of which may block past a block's end on a busy machine. A warning below
// strictness 7, a failure from 7, as what a plug-in leaves behind is.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "InstrumentFacts.h"
#include "ModuleSession.h"
#include "NoteNames.h"
#include "ValidateBlocks.h"
#include "ValidateChecks.h"
#include "ValidateImportCounter.h"
#include "ValidateMachineStalls.h"
#include "ValidateStopwatch.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int32_t kFrames = 256;
// Paced for this long: long enough to meet a plug-in's own thread that
// holds its lock a part of every 100 ms.
constexpr double kPacedSeconds = 2.0;
// A few late blocks past those the machine's own stalls account for are a
// passing hiccup's; more than this share is the plug-in's.
constexpr double kLateShare = 0.03;
constexpr int kLateAtLeast = 5;

std::string Format(const char* format, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The plug-in's DLL once a module has loaded it; null when not found.
HMODULE PluginModule(const CheckContext& context)
{
    const std::string path = InstrumentFacts::ServerPath(context.instrument.clsid);
    return path.empty() ? nullptr : GetModuleHandleA(path.c_str());
}

// The machine's own lateness in the same run, which excuses as many blocks.
std::string StallsText(const ValidateMachineStalls& stalls)
{
    return "; the machine itself stalled in " + std::to_string(stalls.Stalled()) + " of " +
           std::to_string(stalls.Periods()) + " pacing sleeps (latest wake " + Format("%.1f ms", stalls.WorstWakeMs()) +
           ", slowest wineserver trip " + Format("%.2f ms", stalls.WorstTripMs()) + ")";
}

}  // namespace

CheckResult CheckRealTime(const CheckContext& context)
{
    auto module = MakeModule(context);
    if (!module) return CheckFail(NoModuleMade(context));
    const ValidateImportCounter counter(PluginModule(context));
    ValidateBlocks blocks(*module);
    const double blockMs = BlockMilliseconds(kFrames);
    const int count = static_cast<int>(kPacedSeconds * 1000.0 / blockMs);
    int late = 0;
    int lateWithCalls = 0;  // explained by the calls counted in them, which are named on their own
    double worstMs = 0.0;
    ValidateMachineStalls stalls(blockMs);
    const ValidateStopwatch clock;
    for (int b = 0; b < count && !blocks.TooSlow(); ++b) {
        // A chord held and changed now and then, as a song plays.
        const long callsBefore = ValidateImportCounter::Total();
        ValidateImportCounter::Begin();
        if (b % 64 == 0) module->SendNotes({CodeForMidiNote(48 + b % 12), CodeForMidiNote(55 + b % 12)}, {100, 100});
        if (b % 64 == 48) module->SendNotes({kNoteOffCode, kNoteOffCode}, {0, 0});
        const ValidateStopwatch block;
        blocks.Render(kFrames, 2);
        const double took = block.Milliseconds();
        ValidateImportCounter::End();
        if (took > blockMs) {
            ++late;
            if (ValidateImportCounter::Total() != callsBefore) ++lateWithCalls;
        }
        if (took > worstMs) worstMs = took;
        // The next block is due when the audio rendered so far has played.
        const double dueAt = (b + 1) * blockMs;
        const double due = dueAt - clock.Milliseconds();
        if (due > 1.0) {
            Sleep(static_cast<DWORD>(due));
            stalls.Measure(clock.Milliseconds() - dueAt);
        }
    }
    // Late blocks beyond those the plug-in's counted calls and the machine's
    // own stalls account for.
    const int ownLate = late - lateWithCalls - stalls.Stalled();
    if (!blocks.Problem().empty()) return CheckFail(blocks.Problem());
    // The line: the paced blocks and how many were late; the detail: what
    // explains them, and what was counted.
    std::string reason = std::to_string(count) + " paced blocks of 256 frames, " + std::to_string(late) + " past their " +
                         Format("%.1f ms", blockMs) + " (worst " + Format("%.1f ms", worstMs) + ")";
    std::string detail = std::to_string(count) + " blocks of 256 frames at real-time pace, " + std::to_string(late) +
                         " past their " + Format("%.1f ms", blockMs) + " (worst " + Format("%.1f ms", worstMs) + ")" +
                         (lateWithCalls > 0 ? ", " + std::to_string(lateWithCalls) + " of them making the calls counted"
                                            : std::string()) +
                         StallsText(stalls);
    // Late blocks in a passing line say what excuses them, or the line reads like a failure.
    if (late > 0 && ownLate <= 0) {
        reason += ", each explained by the machine's own stalls or the calls counted";
    } else if (late > 0) {
        reason += ", " + std::to_string(ownLate) + " beyond the machine's own stalls" +
                  (ownLate >= kLateAtLeast && ownLate > kLateShare * count ? std::string()
                                                                           : ", as few as a busy machine's hiccups");
    }
    if (!counter.Patched()) {
        reason += "; no import of an allocator, sleep, wait or the registry to count";
    } else if (ValidateImportCounter::Total() == 0) {
        reason += "; no call into allocators, sleeps, waits or the registry";
    }
    const Json figures = {{"pacedBlocks", count},
                          {"blockMs", std::round(blockMs * 100.0) / 100.0},
                          {"lateBlocks", late},
                          {"lateBlocksMakingCountedCalls", lateWithCalls},
                          {"lateBlocksBeyondStalls", std::max(0, ownLate)},
                          {"worstBlockMs", std::round(worstMs * 100.0) / 100.0},
                          {"machineStalls", stalls.Stalled()},
                          {"pacingSleeps", stalls.Periods()},
                          {"latestWakeMs", std::round(stalls.WorstWakeMs() * 100.0) / 100.0},
                          {"slowestWineserverTripMs", std::round(stalls.WorstTripMs() * 100.0) / 100.0},
                          {"importsCounted", counter.Patched()},
                          {"countedCalls", ValidateImportCounter::Total()}};
    const auto done = [&](CheckResult result) {
        result.Detail(detail);
        if (ValidateImportCounter::Total() > 0) result.Detail("counted calls: " + ValidateImportCounter::Counted());
        result.Figures(figures);
        blocks.AddCostTo(result);
        return result;
    };
    std::vector<std::string> unsafe;
    if (ownLate >= kLateAtLeast && ownLate > kLateShare * count) {
        unsafe.push_back(std::to_string(late) + " of " + std::to_string(count) + " paced blocks past their " +
                         Format("%.1f ms", blockMs) + " (worst " + Format("%.1f ms", worstMs) + ")" +
                         (ownLate != late ? ", " + std::to_string(ownLate) + " beyond the machine's stalls and the counted calls"
                                          : std::string()));
    }
    if (ValidateImportCounter::Total() > 0) {
        unsafe.push_back("calls in " + std::to_string(count) + " audio calls: " + ValidateImportCounter::Counted());
    }
    if (unsafe.empty()) return done(CheckPass(reason));
    std::string what = "not real-time safe: ";
    for (size_t i = 0; i < unsafe.size(); ++i) what += (i == 0 ? "" : "; ") + unsafe[i];
    if (context.strictness >= kLeftBehindFailsFrom) return done(CheckFail(what + "; " + reason));
    return done(CheckPass(reason + " (warning: " + what + ")"));
}
