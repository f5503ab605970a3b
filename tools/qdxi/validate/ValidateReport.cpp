#include "ValidateReport.h"

#include "OutputFile.h"

#include <cstdio>
#include <fstream>

namespace {

// Texts are in the ANSI code page; JSON wants UTF-8.
std::string ToUtf8(const std::string& text)
{
    if (text.empty()) return text;
    const int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0) return text;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &w[0], wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return text;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : ToUtf8(text)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

// A text that may be missing: null when empty.
std::string JsonText(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

}  // namespace

ValidateReport::ValidateReport(const CatalogueEntry& instrument, int strictness, int repeat)
    : instrument_(instrument), strictness_(strictness), repeat_(repeat)
{
}

void ValidateReport::PrintHeader(uint32_t seed) const
{
    std::printf("validating \"%s\" %s at strictness %d, seed %lu", instrument_.description.c_str(),
                instrument_.clsid.c_str(), strictness_, static_cast<unsigned long>(seed));
    if (repeat_ > 1) std::printf(", %d runs", repeat_);
    std::printf("\n");
    std::fflush(stdout);
}

void ValidateReport::SetFacts(const ValidateFacts& facts)
{
    facts_ = facts;
    std::printf("%-10s %s\n", "facts", facts_.Text().c_str());
    std::fflush(stdout);
}

std::string ValidateReport::FactsJson() const
{
    using Step = InstrumentFacts::Step;
    const InstrumentFacts& f = facts_.Facts();
    // What a step the probe never finished would have found is unknown: null.
    const auto known = [](bool isKnown, const std::string& value) { return isKnown ? value : std::string("null"); };
    const bool registry = facts_.Reached(Step::kRegistry) && f.registered;
    const bool plugin = facts_.InterfacesKnown();
    const bool module = facts_.Reached(Step::kModule);
    std::string version = "null";
    if (registry && f.version.present) {
        version = "{\"fileVersion\": " + JsonText(f.version.fileVersion) + ", \"productName\": " +
                  JsonText(f.version.productName) + ", \"company\": " + JsonText(f.version.company) + "}";
    }
    std::string pages = "[";
    for (size_t i = 0; i < f.pages.size(); ++i) {
        const auto& p = f.pages[i];
        pages += std::string(i == 0 ? "" : ", ") + "{\"index\": " + std::to_string(p.index) +
                 ", \"width\": " + std::to_string(p.width) + ", \"height\": " + std::to_string(p.height) + "}";
    }
    pages += "]";
    std::string boxes = "[";
    for (size_t i = 0; i < f.boxes.size(); ++i) boxes += (i == 0 ? "" : ", ") + JsonString(f.boxes[i]);
    boxes += "]";
    return "{\n    \"text\": " + JsonString(facts_.Text()) +
           ",\n    \"probe\": " + JsonString(facts_.Finished() ? "finished" : facts_.ProbeFailure()) +
           ",\n    \"registered\": " + known(facts_.Reached(Step::kRegistry), JsonBool(f.registered)) +
           ",\n    \"dll\": " + known(registry, JsonText(f.server)) +
           ",\n    \"dllFound\": " + known(registry, JsonText(f.serverFound)) +
           ",\n    \"threadingModel\": " + known(registry, JsonText(f.threadingModel)) +
           ",\n    \"version\": " + version +
           ",\n    \"instrumentInterfaces\": " + known(plugin, JsonBool(f.OffersInstrumentInterfaces())) +
           ",\n    \"directRender\": " + known(plugin, JsonBool(f.directRender)) +
           ",\n    \"eventSink\": " + known(plugin, JsonBool(f.eventSink)) +
           ",\n    \"persistentState\": " + known(plugin, JsonBool(f.persistent)) +
           ",\n    \"moduleMade\": " + known(module, JsonBool(f.moduleMade)) +
           ",\n    \"pages\": " + known(facts_.PagesKnown(), pages) +
           ",\n    \"stateBytes\": " + known(facts_.StateBytesKnown() && f.persistent, std::to_string(f.stateBytes)) +
           ",\n    \"boxes\": " + boxes + ",\n    \"containedFault\": " + JsonText(f.fault) + "\n  }";
}

void ValidateReport::StartRun(int run, uint32_t seed) const
{
    if (repeat_ <= 1) return;
    std::printf("run %d of %d, seed %lu\n", run, repeat_, static_cast<unsigned long>(seed));
    std::fflush(stdout);
}

void ValidateReport::Add(Entry entry)
{
    std::printf("%-10s %s %7.0f ms  %s\n", entry.name.c_str(), StatusName(entry.status), entry.milliseconds,
                entry.reason.c_str());
    std::fflush(stdout);
    entries_.push_back(std::move(entry));
}

int ValidateReport::Count(CheckStatus status) const
{
    int count = 0;
    for (const auto& e : entries_) count += e.status == status ? 1 : 0;
    return count;
}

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
    std::string json = "{\n  \"instrument\": {\"description\": " + JsonString(instrument_.description) +
                       ", \"clsid\": " + JsonString(instrument_.clsid) + "},\n";
    json += "  \"facts\": " + FactsJson() + ",\n";
    json += "  \"strictness\": " + std::to_string(strictness_) + ",\n  \"seed\": " + std::to_string(seed) +
            ",\n  \"repeat\": " + std::to_string(repeat_) + ",\n  \"checks\": [";
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", e.milliseconds);
        json += std::string(i == 0 ? "\n" : ",\n") + "    {\"run\": " + std::to_string(e.run) +
                ", \"seed\": " + std::to_string(e.seed) + ", \"name\": " + JsonString(e.name) +
                ", \"status\": " + JsonString(StatusName(e.status)) + ", \"ms\": " + ms +
                ", \"reason\": " + JsonString(e.reason) + "}";
    }
    json += "\n  ],\n  \"passed\": " + std::to_string(Count(CheckStatus::kPass)) +
            ",\n  \"failed\": " + std::to_string(Count(CheckStatus::kFail)) +
            ",\n  \"skipped\": " + std::to_string(Count(CheckStatus::kSkip)) + ",\n  \"result\": " +
            JsonString(AllPassed() ? "PASSED" : "FAILED") + "\n}\n";
    file.Write(json.data(), json.size());
    return file.Commit(error);
}
