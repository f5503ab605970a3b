// The benchmark's figures: one row per measured quantity, printed as an
// aligned table and written as CSV.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Summary.h"

struct ResultRow {
    std::string section;
    std::string subject;  // instrument and path
    int frames;           // 0 where the block size does not apply
    std::string figure;
    std::string unit;
    Summary value;
};

class ResultTable {
public:
    void Add(ResultRow row) { rows_.push_back(std::move(row)); }
    void Print(std::FILE* out) const;
    bool WriteCsv(const char* path) const;

private:
    std::vector<ResultRow> rows_;
};
