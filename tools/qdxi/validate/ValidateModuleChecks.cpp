// The checks about the instrument as a module: listed, made and ended, and
// how it takes the adapter's host site.
#include <windows.h>
#include <objbase.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ProcessUse.h"
#include "ValidateChecks.h"
#include "ValidateRunner.h"
#include "ValidateStopwatch.h"

namespace {

// Both values are always passed; a format with one conversion ignores the second, so such callers
// give 0.0. Text beyond 95 characters is cut.
std::string Format(const char* format, double a, double b)
{
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

bool IsRegistryText(const std::string& clsid)
{
    // 38 characters are 32 hex digits, four dashes and two braces. Lowercase hex digits are
    // rejected below.
    if (clsid.size() != 38 || clsid.front() != '{' || clsid.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const char c = clsid[i];
        // With the opening brace at index 0, the dashes of the 8-4-4-4-12 grouping fall at 9, 14,
        // 19 and 24.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

CheckResult CheckListing(const CheckContext& context)
{
    if (!context.listed) return CheckFail("not in the adapter's catalogue");
    const CatalogueEntry& entry = context.instrument;
    if (entry.description.empty()) return CheckFail("listed with an empty description");
    if (!IsRegistryText(entry.clsid)) return CheckFail("listed with a malformed CLSID text \"" + entry.clsid + "\"");
    // The catalogue loop also meets this entry itself, so an unshared description gives 1 and the
    // warning needs more than 1.
    int sameName = 0;
    for (const auto& other : context.session.Catalogue()) {
        if (other.description == entry.description) ++sameName;
    }
    {
        auto module = MakeModule(context);
        if (!module) return CheckFail("its CLSID text " + entry.clsid + " makes no module");
    }
    std::string reason = "listed as \"" + entry.description + "\" " + entry.clsid + ", which makes a module";
    if (sameName > 1) reason += " (warning: " + std::to_string(sameName) + " instruments share this description)";
    return CheckPass(reason);
}

// What making and releasing count bare filter graphs adds to the process;
// a shrink counts as none.
ProcessUse PlatformGrowth(int count)
{
    // The result is subtracted from the module's growth, so a negative figure left in would add to
    // what the plug-in is blamed for.
    ProcessUse growth = ProcessUse::BareFilterGraphGrowth(count);
    if (growth.handles < 0) growth.handles = 0;
    if (growth.privateBytes < 0) growth.privateBytes = 0;
    return growth;
}

// Makes and ends modules one at a time, then subtracts what bare filter graphs keep over the same
// number of rounds. Only the remainder is judged; the times and the raw growth are reported but
// cannot fail the check.
CheckResult CheckOpenEnd(const CheckContext& context)
{
    // Two modules settle what loads once (the DLL, quartz); growth is measured after them.
    constexpr int kSettle = 2;
    // At strictness 5 this is 22 modules, of which the last 20 are measured.
    const int count = kSettle + 4 * context.strictness;
    // Flushed so that the planned count is out before the first module is made, however long the
    // making then takes.
    std::printf("\n%s%d\n", kPlannedTag, count);
    std::fflush(stdout);
    double cold = 0.0;
    double warm = 0.0;
    ProcessUse before;
    for (int i = 0; i < count; ++i) {
        // Taken before the third module is made, when the two settling ones have already ended.
        if (i == kSettle) before = ProcessUse::Now();
        ValidateStopwatch clock;
        {
            // The inner scope ends the module before the clock is read, so each time covers both
            // making and ending.
            auto module = MakeModule(context);
            if (!module) return CheckFail("module " + std::to_string(i + 1) + " of " + std::to_string(count) + " was not made (" + context.notMade + ")");
        }
        const double ms = clock.Milliseconds();
        if (i == 0) {
            cold = ms;
        } else {
            warm += ms;
        }
    }
    const ProcessUse after = ProcessUse::Now();
    const int measured = count - kSettle;
    // Runs after the second snapshot, so whatever the bare graphs leave behind stays out of the
    // module's growth. It uses the measured count, not the full one, to compare like with like.
    const ProcessUse platform = PlatformGrowth(measured);
    const long handleGrowth = static_cast<long>(after.handles) - static_cast<long>(before.handles);
    const long ownHandles = handleGrowth - static_cast<long>(platform.handles);
    const double memoryGrowthKb =
        (static_cast<double>(after.privateBytes) - static_cast<double>(before.privateBytes)) / 1024.0;
    // Can be negative when the process shrank or the bare graphs kept more; that passes the limit
    // below.
    const double ownMemoryKb = memoryGrowthKb - static_cast<double>(platform.privateBytes) / 1024.0;
    // The average leaves out only the first module, so the second settling one is in it although
    // its growth is not measured.
    std::string detail = "made and ended " + std::to_string(count) + " times; " +
                         Format("the first took %.1f ms, the others %.1f ms", cold, warm / (count - 1)) +
                         "; the last " + std::to_string(measured) + " left the process " + (handleGrowth >= 0 ? "+" : "") +
                         std::to_string(handleGrowth) + " handles" + Format(" and %+.0f KB of memory", memoryGrowthKb, 0.0);
    if (platform.handles != 0 || platform.privateBytes != 0) {
        detail += ", of which the platform's own filter graphs, made as often without the instrument, keep " +
                  std::to_string(platform.handles) + " handles" +
                  Format(" and %.0f KB", static_cast<double>(platform.privateBytes) / 1024.0, 0.0);
    }
    const auto tenth = [](double value) { return std::round(value * 10.0) / 10.0; };
    const nlohmann::ordered_json figures = {{"modules", count},
                                            {"firstMs", tenth(cold)},
                                            {"othersMs", tenth(warm / (count - 1))},
                                            {"measuredModules", measured},
                                            {"handleGrowth", handleGrowth},
                                            {"platformHandles", platform.handles},
                                            {"memoryGrowthKb", std::round(memoryGrowthKb)},
                                            {"platformMemoryKb", std::round(static_cast<double>(platform.privateBytes) / 1024.0)}};
    const auto with = [&](CheckResult result) {
        result.Detail(detail);
        result.Figures(figures);
        return result;
    };
    // A leak of one handle, or of a few kilobytes, per module shows as growth
    // in step with the count; allocator noise does not.
    const std::string made = "made and ended " + std::to_string(count) + " times" +
                             Format(" (the first in %.1f ms, the others %.1f ms each)", cold, warm / (count - 1));
    // Closes the bracket that both failure texts open.
    const std::string over = " over the last " + std::to_string(measured) + ")";
    // Fails when more than half the measured modules each left a handle: with 20 measured, 11
    // handles fail and 10 pass.
    if (ownHandles >= measured / 2 + 1) {
        return with(CheckFail(made + ": handles grow with each module (+" + std::to_string(ownHandles) + " of its own" + over));
    }
    // A fixed 128 KB absorbs allocator noise and 2 KB more is allowed per module: with 20
    // measured, growth above 168 KB fails.
    if (ownMemoryKb > 128.0 + 2.0 * measured) {
        return with(CheckFail(made + ": memory grows with each module (" + Format("%+.0f KB", ownMemoryKb, 0.0) +
                              " of its own" + over));
    }
    return with(CheckPass(made + ", keeping no handles or memory beyond the platform's own"));
}

// Nothing is asked of the module directly: making it is enough, and the verdict is read from the
// message boxes recorded in the context.
CheckResult CheckHostSite(const CheckContext& context)
{
    {
        // The module has to be made before the boxes are read, and the scope ends it first, so
        // boxes raised while it ends are looked at too.
        auto module = MakeModule(context);
        if (!module) return CheckFail(NoModuleMade(context));
    }
    bool refused = false;
    bool meterMap = false;
    for (const auto& box : context.boxes.Boxes()) {
        // Every box is looked at because both texts may appear; a refusal then decides the result
        // and the meter map warning is dropped.
        refused = refused || box.text == kRefusedSiteText;
        meterMap = meterMap || box.text == kMeterMapText;
    }
    if (refused) return CheckFail("refused the host site (answered E_FAIL): the adapter will pass it no notes");
    std::string reason = "took the host site";
    if (meterMap) reason += " (warning: it asks for IMfxMeterMap, which the adapter does not offer)";
    return CheckPass(reason);
}
