/*
 * Holds the table of validation checks and the small helpers around it: status words, lookup by
 * name, module creation and block timing. FindCheck searches the one table that ValidateChecks
 * builds on first use, so its pointers stay good until the program ends.
 */
#include "ValidateChecks.h"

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
    // A value outside the enum counts as a failure, not a pass.
    return "FAIL";
}

// Compares with StatusName's own words, so the two directions cannot drift apart. Case matters,
// and status is untouched when nothing matches.
bool StatusFromName(const std::string& name, CheckStatus& status)
{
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
        {"listing", 30000, CheckListing},  {"open-end", 60000, CheckOpenEnd}, {"render", 60000, CheckRender},
        {"notes", 60000, CheckNotes},      {"host-site", 30000, CheckHostSite}, {"editor", 30000, CheckEditor},
        {"state", 60000, CheckState},      {"stability", 180000, CheckStability},
    };
    return checks;
}

const CheckDefinition* FindCheck(const std::string& name)
{
    for (const auto& check : ValidateChecks()) {
        if (name == check.name) return &check;
    }
    return nullptr;
}

std::unique_ptr<ModuleSession> MakeModule(const CheckContext& context)
{
    void* module = context.session.CreateModule(context.instrument.clsid);
    if (module == nullptr) return nullptr;
    return std::make_unique<ModuleSession>(module, &context.session, &context.faults);
}

// 441 frames last 10 ms at the fixed rate of 44100.
double BlockMilliseconds(int32_t frames) { return 1000.0 * frames / 44100.0; }
