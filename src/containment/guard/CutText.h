// A text built part by part into a fixed buffer, cut at its capacity and
// always terminated; clauses are joined by "; ".
#pragma once

#include <cstddef>

class CutText {
public:
    CutText(char* text, size_t capacity) noexcept;

    void Add(const char* part) noexcept;
    // A new clause: "; " before all but the first.
    void Clause(const char* part) noexcept;

private:
    char* text_;
    size_t capacity_;
    size_t used_ = 0;
    int clauses_ = 0;
};
