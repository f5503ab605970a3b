/*
 * Copies characters while a byte stays free for the terminator and drops the rest: a capacity of 4
 * keeps "abc" of "abcde".
 */
#include "containment/guard/CutText.h"

CutText::CutText(char* text, size_t capacity) noexcept : text_(text), capacity_(capacity)
{
    if (capacity_ > 0) text_[0] = '\0';
}

void CutText::Add(const char* part) noexcept
{
    for (; *part != '\0'; ++part) {
        if (used_ + 1 < capacity_) text_[used_++] = *part;
    }
    if (capacity_ > 0) text_[used_] = '\0';
}

void CutText::Clause(const char* part) noexcept
{
    if (clauses_++ > 0) Add("; ");
    Add(part);
}
