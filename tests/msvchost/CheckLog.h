// The host's verdicts: one printed line per check, a summary, and the exit code.
#pragma once

#include <stdint.h>

class CheckLog {
public:
    // Prints "ok" or "FAIL", the check's name and, when given, what was seen.
    bool Check(bool ok, const char* what);
    bool Check(bool ok, const char* what, const char* seen);
    bool Check(bool ok, const char* what, int32_t seen);
    // change: the stack pointer's change across calls of one slot (0 when
    // balanced); calls: how many calls it covers.
    bool Balance(const char* slot, int32_t change, int32_t calls = 1);

    // Prints the summary; true when every check passed.
    bool Summary() const;

private:
    int32_t checks_ = 0;
    int32_t failed_ = 0;
    int32_t calls_ = 0;
    int32_t unbalanced_ = 0;
};
