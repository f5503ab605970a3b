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

class ValidateReport {
public:
    struct Entry {
        int run;  // 1-based, of --repeat
        uint32_t seed;
        std::string name;
        CheckStatus status;
        double milliseconds;
        std::string reason;
    };

    ValidateReport(const CatalogueEntry& instrument, int strictness, int repeat);

    void PrintHeader(uint32_t seed) const;
    // Records and prints the facts line.
    void SetFacts(const ValidateFacts& facts);
    void StartRun(int run, uint32_t seed) const;
    // Records and prints one check's line.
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
    ValidateFacts facts_;
    std::vector<Entry> entries_;
};
