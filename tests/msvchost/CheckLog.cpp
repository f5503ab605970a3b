/*
 * Prints a line for each verdict and keeps the running totals. The Check overloads and Balance add
 * to the same counters, which Summary reads, so it belongs after the last check.
 */
#include "CheckLog.h"

#include "TextLine.h"

bool CheckLog::Check(bool ok, const char* what)
{
    ++checks_;
    if (!ok) ++failed_;
    TextLine line;
    (line << (ok ? "ok    " : "FAIL  ") << what).Print();
    return ok;
}

bool CheckLog::Check(bool ok, const char* what, const char* seen)
{
    ++checks_;
    if (!ok) ++failed_;
    TextLine line;
    (line << (ok ? "ok    " : "FAIL  ") << what << ": \"" << seen << "\"").Print();
    return ok;
}

bool CheckLog::Check(bool ok, const char* what, int32_t seen)
{
    ++checks_;
    if (!ok) ++failed_;
    TextLine line;
    (line << (ok ? "ok    " : "FAIL  ") << what << ": " << seen).Print();
    return ok;
}

// Several calls make one check: a change of -4 over 3 calls adds one check and three calls, and
// reports 4 bytes too few.
bool CheckLog::Balance(const char* slot, int32_t change, int32_t calls)
{
    ++checks_;
    calls_ += calls;
    TextLine line;
    if (change == 0) {
        line << "ok    balanced: " << slot;
        if (calls > 1) line << " (" << calls << " calls)";
        line.Print();
        return true;
    }
    ++failed_;
    ++unbalanced_;
    // A callee that pops too little leaves the stack lower than before.
    line << "FAIL  unbalanced: " << slot << ": the callee popped " << (change < 0 ? -change : change)
         << (change < 0 ? " bytes too few" : " bytes too many");
    line.Print();
    return false;
}

bool CheckLog::Summary() const
{
    TextLine line;
    (line << "summary: " << checks_ << " checks, " << failed_ << " failed; " << calls_ << " calls measured, "
          << unbalanced_ << " unbalanced")
        .Print();
    // Unbalanced slots were counted in failed_ as well, so this one counter decides.
    return failed_ == 0;
}
