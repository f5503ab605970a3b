// The checks of qdxi validate, in the order they run. Each runs inside a
// child process of its own against one instrument; the strictness (1 to 10)
// decides how many cases and how hard.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostSession.h"
#include "MessageBoxCloser.h"
#include "ModuleCallWatch.h"
#include "ModuleSession.h"

enum class CheckStatus { kPass, kFail, kSkip };

// A check's verdict: its line stays short, what passed or failed with its
// main figure; the rest goes to --verbose and the JSON, where the figures
// are fields of their own, each name carrying its unit.
struct CheckResult {
    CheckStatus status;
    std::string reason;
    std::vector<std::string> detail = {};
    nlohmann::ordered_json figures = nlohmann::ordered_json::object();

    CheckResult& Detail(std::string line)
    {
        if (!line.empty()) detail.push_back(std::move(line));
        return *this;
    }
    CheckResult& Figures(const nlohmann::ordered_json& more)
    {
        for (const auto& [key, value] : more.items()) figures[key] = value;
        return *this;
    }
};

inline CheckResult CheckPass(std::string reason) { return {CheckStatus::kPass, std::move(reason)}; }
inline CheckResult CheckFail(std::string reason) { return {CheckStatus::kFail, std::move(reason)}; }
inline CheckResult CheckSkip(std::string reason) { return {CheckStatus::kSkip, std::move(reason)}; }
// The same result failed for reason, its detail and figures kept.
inline CheckResult FailedAs(CheckResult result, std::string reason)
{
    result.status = CheckStatus::kFail;
    result.reason = std::move(reason);
    return result;
}

const char* StatusName(CheckStatus status);
bool StatusFromName(const std::string& name, CheckStatus& status);

struct CheckContext {
    HostSession& session;
    CatalogueEntry instrument;
    bool listed;  // the instrument was found in the child's own catalogue scan
    int strictness;
    uint32_t seed;
    bool skipEditor;  // --skip-editor: no property page is opened
    std::string statePath;  // --state: a state the user saved, loaded by the state check; empty: none
    const MessageBoxCloser& boxes;  // every box shown while the check runs
    std::vector<std::string>& faults;  // each contained fault of a module the check made and ended
    std::vector<std::string>& floatingPoint;  // each line of the adapter's export 7 for their plug-ins, once
    std::vector<std::string>& deliveries;  // where their plug-ins' deliveries fell short of their blocks
    ModuleCallWatch& watch;  // told around every call on their modules
    int& modulesAsked;  // how many modules the check asked the adapter for: whether plug-in code ran
    std::string& notMade;  // why the last module asked for was not made: "creating it answered 0x..."
    double& slowestMakingMs;  // the longest any module took to be made
};

// Making a module slower than this is a warning: a host's user waits for it
// each time a song loads or the instrument is added.
inline constexpr double kSlowMakingMs = 1000.0;

class ValidateFacts;

struct CheckDefinition {
    const char* name;
    const char* summary;  // what it checks, in one line of qdxi help validate
    DWORD timeoutMs;  // the child is ended after this long
    // Runs the check in its child; null for a check the facts alone settle.
    CheckResult (*run)(const CheckContext& context);
    // The result the facts settle before any child runs, such as a skip for
    // a check that cannot be made; none to run it. Null: always run.
    std::optional<CheckResult> (*fromFacts)(const ValidateFacts& facts);
};

const std::vector<CheckDefinition>& ValidateChecks();
// A module of the instrument with its ports registered, or null. Watched
// around its calls unless unwatched: a module another thread renders.
std::unique_ptr<ModuleSession> MakeModule(const CheckContext& context, bool watched = true);
// A check's words for MakeModule's null: "no module was made (creating it
// answered 0x80040154: Class not registered)".
std::string NoModuleMade(const CheckContext& context);
// Host values per note block at 44100 Hz: one block's length in milliseconds.
double BlockMilliseconds(int32_t frames);
// A check that runs in a child, by name; null for any other name.
const CheckDefinition* FindCheck(const std::string& name);
// The stability check's run past 2^31 frames, at strictness 10: a child of
// its own that runs beside the other checks, its result part of stability's.
const CheckDefinition& LongCountCheck();
inline constexpr int kLongCountFrom = 10;

CheckResult CheckListing(const CheckContext& context);
CheckResult CheckOpenEnd(const CheckContext& context);
CheckResult CheckRender(const CheckContext& context);
CheckResult CheckNotes(const CheckContext& context);
CheckResult CheckHostSite(const CheckContext& context);
CheckResult CheckEditor(const CheckContext& context);
CheckResult CheckState(const CheckContext& context);
CheckResult CheckLeaks(const CheckContext& context);
CheckResult CheckThreads(const CheckContext& context);
CheckResult CheckSound(const CheckContext& context);
CheckResult CheckRealTime(const CheckContext& context);
CheckResult CheckTwoModules(const CheckContext& context);
CheckResult CheckStability(const CheckContext& context);
CheckResult CheckLongCount(const CheckContext& context);

// What a plug-in leaves behind (threads still running after its last module,
// floating-point modes or the process's or thread's state changed in a call,
// handles or objects leaked call by call) fails a check from this strictness;
// below it, it is a warning in the check's line.
inline constexpr int kLeftBehindFailsFrom = 7;

// Boxes the adapter shows when the instrument refuses its host site, and
// when the instrument asks for the meter map the adapter lacks.
inline constexpr char kRefusedSiteText[] = "the DXi didn't like the view";
inline constexpr char kMeterMapText[] = "This needs IMfxMeterMap, not done yet";
