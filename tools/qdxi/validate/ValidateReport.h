// The results of a validation run: printed one line per check as they come,
// summed up at the end, and written as JSON on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostSession.h"
#include "ValidateChecks.h"
#include "ValidateFacts.h"

class OutputFile;

// A check's line is "name       PASS    123 ms  words": its detail lines start
// under the words.
inline constexpr int kDetailIndent = 28;

class ValidateReport {
public:
    struct Entry {
        int run;  // 1-based, of --repeat
        uint32_t seed;
        std::string name;
        CheckStatus status;
        double milliseconds;
        std::string reason;
        std::vector<std::string> detail;  // printed under the line with --verbose
        nlohmann::ordered_json figures;
    };

    ValidateReport(const CatalogueEntry& instrument, int strictness, int repeat, bool verbose = false);

    void PrintHeader(uint32_t seed) const;
    // Records and prints the facts line.
    void SetFacts(const ValidateFacts& facts);
    void StartRun(int run, uint32_t seed) const;
    // Records and prints one check's line, and with --verbose its detail below it.
    void Add(Entry entry);
    void PrintSummary(double milliseconds) const;
    bool AllPassed() const;
    // Writes the report into the file opened before the run, and puts it in place.
    bool WriteJson(OutputFile& file, uint32_t seed, std::string& error) const;

private:
    int Count(CheckStatus status) const;
    nlohmann::ordered_json FactsJson() const;

    CatalogueEntry instrument_;
    int strictness_;
    int repeat_;
    bool verbose_;
    ValidateFacts facts_;
    std::vector<Entry> entries_;
};
