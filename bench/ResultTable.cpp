/*
 * Writes the collected rows in the order they were added, either as padded columns for reading or
 * as CSV with six significant digits. The column widths in the heading and in the rows have to be
 * changed together.
 */
#include "ResultTable.h"

namespace {

// Enough digits for sub-microsecond figures and ratios alike.
void Number(std::FILE* out, double value, int width)
{
    // The sign is left out of the choice, so overheads below zero get the same digits: -12.346
    // prints as -12.35, 1234.6 as 1235.
    const double magnitude = value < 0 ? -value : value;
    const char* format = magnitude >= 1000.0 ? "%*.0f" : magnitude >= 10.0 ? "%*.2f" : "%*.3f";
    std::fprintf(out, format, width, value);
}

}  // namespace

void ResultTable::Print(std::FILE* out) const
{
    std::fprintf(out, "%-10s %-34s %6s %-30s %10s %10s %10s  %s\n", "section", "subject", "frames", "figure", "median",
                 "min", "max", "unit");
    std::string lastSection;
    for (const auto& row : rows_) {
        // Rows of one section must be added together, or it is split by blank lines.
        if (!lastSection.empty() && row.section != lastSection) std::fprintf(out, "\n");
        lastSection = row.section;
        std::fprintf(out, "%-10s %-34s ", row.section.c_str(), row.subject.c_str());
        if (row.frames > 0) {
            std::fprintf(out, "%6d ", row.frames);
        } else {
            std::fprintf(out, "%6s ", "-");
        }
        std::fprintf(out, "%-30s ", row.figure.c_str());
        Number(out, row.value.median, 10);
        std::fprintf(out, " ");
        Number(out, row.value.min, 10);
        std::fprintf(out, " ");
        Number(out, row.value.max, 10);
        std::fprintf(out, "  %s\n", row.unit.c_str());
    }
}

bool ResultTable::WriteCsv(const char* path) const
{
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out, "section,subject,frames,figure,unit,median,min,max,runs\n");
    for (const auto& row : rows_) {
        // Subject and figure are quoted because they can hold commas, as in "sample synth, 1
        // voice".
        std::fprintf(out, "%s,\"%s\",%d,\"%s\",%s,%.6g,%.6g,%.6g,%d\n", row.section.c_str(), row.subject.c_str(),
                     row.frames, row.figure.c_str(), row.unit.c_str(), row.value.median, row.value.min, row.value.max,
                     row.value.count);
    }
    // Closing flushes the buffered text, so a failure there counts too.
    return std::fclose(out) == 0;
}
