/*
 * Collects the outcome of a validation and shows it twice: as lines on stdout while it runs, and
 * as one JSON document at the end. SetFacts and Add store what they print, so the summary, the
 * verdict and WriteJson all draw on facts_ and entries_. Call WriteJson only after the facts are
 * set and the last check is added. Descriptions, reasons and details are converted to UTF-8 on the
 * way into the JSON, and ordered_json keeps its keys in the order they are assigned.
 */
#include "ValidateReport.h"

#include <cmath>
#include <cstdio>

#include "IsolationSetting.h"
#include "OutputFile.h"
#include "WideText.h"

namespace {

using Json = nlohmann::ordered_json;

// Texts are in the ANSI code page; JSON wants UTF-8.
Json Text(const std::string& text)
{
    return WideText::AnsiToUtf8(text);
}

// A text that may be missing: null when empty.
Json TextOrNull(const std::string& text)
{
    return text.empty() ? Json(nullptr) : Text(text);
}

}  // namespace

ValidateReport::ValidateReport(const CatalogueEntry& instrument, int strictness, int repeat, bool verbose)
    : instrument_(instrument), strictness_(strictness), repeat_(repeat), verbose_(verbose)
{
}

void ValidateReport::PrintHeader(uint32_t seed) const
{
    std::printf("validating \"%s\" %s at strictness %d, seed %lu", WideText::AnsiToUtf8(instrument_.description).c_str(),
                instrument_.clsid.c_str(), strictness_, static_cast<unsigned long>(seed));
    if (repeat_ > 1) std::printf(", %d runs", repeat_);
    std::printf("\n");
    // Flushed so the line shows at once even when stdout is a pipe, which the C runtime buffers in
    // blocks.
    std::fflush(stdout);
}

void ValidateReport::SetFacts(const ValidateFacts& facts)
{
    facts_ = facts;
    std::printf("%-10s %s\n", "facts", facts_.Text().c_str());
    std::fflush(stdout);
}

nlohmann::ordered_json ValidateReport::FactsJson() const
{
    using Step = InstrumentFacts::Step;
    const InstrumentFacts& f = facts_.Facts();
    // What a step the probe never finished would have found is unknown: null.
    const auto known = [](bool isKnown, Json value) { return isKnown ? value : Json(nullptr); };
    // Reaching the step and finding an entry are separate: for an unregistered class "registered"
    // is false, while the DLL and threading model are null.
    const bool registry = facts_.Reached(Step::kRegistry) && f.registered;
    const bool plugin = facts_.InterfacesKnown();
    const bool module = facts_.Reached(Step::kModule);
    // Stays null both when the registry gave nothing and when no version information is present.
    Json version = nullptr;
    if (registry && f.version.present) {
        version = {{"fileVersion", TextOrNull(f.version.fileVersion)},
                   {"productName", TextOrNull(f.version.productName)},
                   {"company", TextOrNull(f.version.company)}};
    }
    // Built whatever the probe reached. The known() call below swaps it for null if the pages were
    // not learned, so an empty array means there are none.
    Json pages = Json::array();
    for (const auto& p : f.pages) pages.push_back({{"index", p.index}, {"width", p.width}, {"height", p.height}});
    Json boxes = Json::array();
    for (const auto& box : f.boxes) boxes.push_back(Text(box));
    Json floatingPoint = Json::array();
    for (const auto& change : f.floatingPoint) floatingPoint.push_back(Text(change));
    Json facts;
    facts["text"] = Text(facts_.Text());
    facts["probe"] = Text(facts_.Finished() ? "finished" : facts_.ProbeFailure());
    facts["registered"] = known(facts_.Reached(Step::kRegistry), f.registered);
    facts["dll"] = known(registry, TextOrNull(f.server));
    facts["dllFound"] = known(registry, TextOrNull(f.serverFound));
    facts["threadingModel"] = known(registry, TextOrNull(f.threadingModel));
    facts["version"] = version;
    facts["instrumentInterfaces"] = known(plugin, f.OffersInstrumentInterfaces());
    facts["directRender"] = known(plugin, f.directRender);
    facts["eventSink"] = known(plugin, f.eventSink);
    facts["persistentState"] = known(plugin, f.persistent);
    facts["moduleMade"] = known(module, f.moduleMade);
    facts["pages"] = known(facts_.PagesKnown(), pages);
    // Null has two causes here: the size was not learned, or the instrument has no persistent
    // state.
    facts["stateBytes"] = known(facts_.StateBytesKnown() && f.persistent, f.stateBytes);
    facts["boxes"] = boxes;
    facts["containedFault"] = TextOrNull(f.fault);
    facts["floatingPointChanges"] = floatingPoint;
    facts["keptGraphs"] = TextOrNull(f.keptGraphs);
    std::string group;
    // Isolated fills group as it answers, so the next line must stay after this one.
    facts["isolated"] = IsolationSetting::Isolated(f.clsid, &group);
    facts["isolationGroup"] = TextOrNull(group);  // the group whose process it shares, null for none
    return facts;
}

void ValidateReport::StartRun(int run, uint32_t seed) const
{
    if (repeat_ <= 1) return;
    std::printf("run %d of %d, seed %lu\n", run, repeat_, static_cast<unsigned long>(seed));
    std::fflush(stdout);
}

void ValidateReport::Add(Entry entry)
{
    // The widths add up to kDetailIndent: 10 for the name, 1 space, 4 for a status such as PASS, 1
    // space, 7 for the time, 3 for " ms" and 2 spaces make 28. Change them together.
    std::printf("%-10s %s %7.0f ms  %s\n", entry.name.c_str(), StatusName(entry.status), entry.milliseconds,
                entry.reason.c_str());
    if (verbose_) {
        // Indented under the line's words, so no detail reads as a check's line.
        for (const auto& line : entry.detail) std::printf("%*s%s\n", kDetailIndent, "", line.c_str());
    }
    std::fflush(stdout);
    // Moved only after printing, because the move takes the entry's texts away. Details are kept
    // without --verbose too, since WriteJson writes them regardless.
    entries_.push_back(std::move(entry));
}

int ValidateReport::Count(CheckStatus status) const
{
    int count = 0;
    for (const auto& e : entries_) count += e.status == status ? 1 : 0;
    return count;
}

// Skipped checks do not count against the run, and with no entries at all the answer is true.
bool ValidateReport::AllPassed() const { return Count(CheckStatus::kFail) == 0; }

void ValidateReport::PrintSummary(double milliseconds) const
{
    std::printf("%u checks: %d passed, %d failed, %d skipped in %.1f s: %s\n", static_cast<unsigned>(entries_.size()),
                Count(CheckStatus::kPass), Count(CheckStatus::kFail), Count(CheckStatus::kSkip), milliseconds / 1000.0,
                AllPassed() ? "PASSED" : "FAILED");
    std::fflush(stdout);
}

bool ValidateReport::WriteJson(OutputFile& file, uint32_t seed, std::string& error) const
{
    Json checks = Json::array();
    for (const Entry& e : entries_) {
        // Milliseconds to a tenth, as the lines print them.
        checks.push_back({{"run", e.run}, {"seed", e.seed}, {"name", e.name}, {"status", StatusName(e.status)},
                          {"ms", std::round(e.milliseconds * 10.0) / 10.0}, {"reason", Text(e.reason)}});
        Json detail = Json::array();
        for (const auto& line : e.detail) detail.push_back(Text(line));
        // back() is the object pushed in this same pass, so detail and figures land on their own
        // check.
        checks.back()["detail"] = detail;
        // Anything but an object, such as null, becomes {}, so a reader finds one type under this
        // key.
        checks.back()["figures"] = e.figures.is_object() ? e.figures : Json::object();
    }
    Json report;
    report["instrument"] = {{"description", Text(instrument_.description)}, {"clsid", instrument_.clsid}};
    report["facts"] = FactsJson();
    report["strictness"] = strictness_;
    report["seed"] = seed;
    report["repeat"] = repeat_;
    report["checks"] = checks;
    report["passed"] = Count(CheckStatus::kPass);
    report["failed"] = Count(CheckStatus::kFail);
    report["skipped"] = Count(CheckStatus::kSkip);
    report["result"] = AllPassed() ? "PASSED" : "FAILED";
    // Invalid UTF-8 from a plug-in's text is replaced, never a reason to fail.
    const std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    file.Write(text.data(), text.size());
    return file.Commit(error);
}
