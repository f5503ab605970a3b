/*
 * Keeps a short list of distinct thread-state changes and turns it into text. Note drops repeats,
 * first against the last change without the lock, then against the whole list under it. Describe
 * walks the list under the shared lock and builds one line per change: the call, a clause for each
 * floating-point difference, a clause for each kLeft* bit, and the raw control words.
 * DescribeState words a single kLeft* bit and touches no shared state, so it needs no lock.
 */
#include "containment/guard/ThreadStateChanges.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "containment/guard/CutText.h"
#include "containment/guard/HostThreadState.h"

namespace {

const char* const kExceptionMasks[] = {"invalid", "denormal", "zero-divide", "overflow", "underflow", "precision"};
const char* const kRoundings[] = {"nearest", "down", "up", "toward zero"};
const char* const kPrecisions[] = {"24-bit", "reserved", "53-bit", "64-bit"};

// "x87 exceptions unmasked (invalid, zero-divide)": the six masks start at
// bit `first`; a set bit masks.
void DescribeMasks(CutText& line, const char* unit, uint32_t before, uint32_t after, unsigned first) noexcept
{
    // One pass for each direction, so a call that unmasks some exceptions and masks others gets
    // two clauses. An x87 word going from 027F to 027A clears bits 0 and 2, which gives "x87
    // exceptions unmasked (invalid, zero-divide)" and nothing from the second pass.
    for (const bool unmasked : {true, false}) {
        char part[128];
        int length = std::snprintf(part, sizeof part, "%s exceptions %s (", unit, unmasked ? "unmasked" : "masked");
        int named = 0;
        for (unsigned bit = 0; bit < 6; ++bit) {
            const bool was = ((before >> (first + bit)) & 1) != 0;
            const bool is = ((after >> (first + bit)) & 1) != 0;
            if (was != is && is != unmasked) {
                // All six names with the longest heading take about 90 characters, so length stays
                // below sizeof part and the subtraction cannot wrap. A longer unit or name has to
                // keep that true.
                length += std::snprintf(part + length, sizeof part - static_cast<size_t>(length), "%s%s", named++ > 0 ? ", " : "",
                                        kExceptionMasks[bit]);
            }
        }
        if (named > 0) {
            std::snprintf(part + length, sizeof part - static_cast<size_t>(length), ")");
            line.Clause(part);
        }
    }
}

// names must have four entries, since the masked value indexes it directly. An x87 word going from
// 027F to 007F has precision fields 2 and 0, worded "x87 precision 24-bit (was 53-bit)".
void DescribeField(CutText& line, const char* what, const char* const* names, uint32_t before, uint32_t after) noexcept
{
    if (before == after) return;
    char part[96];
    std::snprintf(part, sizeof part, "%s %s (was %s)", what, names[after & 3], names[before & 3]);
    line.Clause(part);
}

// The state a call left changed, each put back already.
void DescribeLeft(CutText& line, const ThreadStateChange& c) noexcept
{
    // Goes from the lowest bit up and stops past the highest one set: left = 5 gives the x87
    // stack, then the directory. The test for 0 ends the loop when bit 31 is set and the shift
    // runs out of bits.
    for (uint32_t bit = 1; bit != 0 && bit <= c.left; bit <<= 1) {
        if ((c.left & bit) == 0) continue;
        char part[128];
        ThreadStateChanges::DescribeState(c, bit, " (put back)", part, sizeof part);
        line.Clause(part);
    }
}

void DescribeChange(CutText& line, const ThreadStateChange& c) noexcept
{
    char head[64];
    std::snprintf(head, sizeof head, "during %s: ", c.call);
    line.Add(head);
    // Compares the whole words, so a change in a bit that no clause names still shows in the raw
    // values at the end of the line.
    const bool modes = c.x87Before != c.x87After || c.mxcsrBefore != c.mxcsrAfter;
    DescribeMasks(line, "x87", c.x87Before, c.x87After, 0);
    DescribeField(line, "x87 precision", kPrecisions, (c.x87Before >> 8) & 3u, (c.x87After >> 8) & 3u);
    DescribeField(line, "x87 rounding", kRoundings, (c.x87Before >> 10) & 3u, (c.x87After >> 10) & 3u);
    // The same six masks in the same order as the x87 word's, but starting at bit 7.
    DescribeMasks(line, "MXCSR", c.mxcsrBefore, c.mxcsrAfter, 7);
    DescribeField(line, "MXCSR rounding", kRoundings, (c.mxcsrBefore >> 13) & 3u, (c.mxcsrAfter >> 13) & 3u);
    const bool ftz = ((c.mxcsrBefore ^ c.mxcsrAfter) & 0x8000u) != 0;
    const bool daz = ((c.mxcsrBefore ^ c.mxcsrAfter) & 0x0040u) != 0;
    const bool ftzSet = (c.mxcsrAfter & 0x8000u) != 0;
    const bool dazSet = (c.mxcsrAfter & 0x0040u) != 0;
    // One clause when both bits moved the same way, as in 1F80 to 9FC0. If one was set and the
    // other cleared, each gets its own.
    if (ftz && daz && ftzSet == dazSet) {
        line.Clause(ftzSet ? "MXCSR flush-to-zero and denormals-are-zero set" : "MXCSR flush-to-zero and denormals-are-zero cleared");
    } else {
        if (ftz) line.Clause(ftzSet ? "MXCSR flush-to-zero set" : "MXCSR flush-to-zero cleared");
        if (daz) line.Clause(dazSet ? "MXCSR denormals-are-zero set" : "MXCSR denormals-are-zero cleared");
    }
    DescribeLeft(line, c);
    if (modes) {
        char raw[64];
        std::snprintf(raw, sizeof raw, " [x87 %04X->%04X, MXCSR %04lX->%04lX]", c.x87Before, c.x87After,
                      static_cast<unsigned long>(c.mxcsrBefore), static_cast<unsigned long>(c.mxcsrAfter));
        line.Add(raw);
    }
}

// Leaves call out, because Note compares it by pointer in one place and by text in the other. A
// field added to ThreadStateChange has to be added here, or changes differing only in it count as
// one.
bool SameChange(const ThreadStateChange& a, const ThreadStateChange& b) noexcept
{
    return a.x87Before == b.x87Before && a.x87After == b.x87After && a.mxcsrBefore == b.mxcsrBefore &&
           a.mxcsrAfter == b.mxcsrAfter && a.left == b.left && a.apartmentBefore == b.apartmentBefore &&
           a.apartmentAfter == b.apartmentAfter && a.errorModeBefore == b.errorModeBefore &&
           a.priorityBefore == b.priorityBefore && a.priorityAfter == b.priorityAfter &&
           a.errorModeAfter == b.errorModeAfter;
}

}  // namespace

void ThreadStateChanges::Note(const ThreadStateChange& change) noexcept
{
    // A plug-in that changes the modes in every call changes them the same way.
    const ThreadStateChange& last = last_;
    // Comparing the pointer is enough here: the same name at another address only misses the
    // shortcut and is matched by strcmp below.
    if (last.call == change.call && SameChange(last, change)) {
        return;
    }
    AcquireSRWLockExclusive(&lock_);
    bool known = false;
    for (size_t i = 0; i < count_ && !known; ++i) {
        known = std::strcmp(changes_[i].call, change.call) == 0 && SameChange(changes_[i], change);
    }
    if (!known && count_ < kMaxChanges) {
        changes_[count_++] = change;
    }
    // Set even when the change was known or the list was full, so its next repeat returns without
    // taking the lock.
    last_ = change;
    ReleaseSRWLockExclusive(&lock_);
}

// state is a single kLeft* bit; a combination or an unknown bit matches no case and leaves the
// text empty.
void ThreadStateChanges::DescribeState(const ThreadStateChange& c, uint32_t state, const char* putBack, char* text,
                                       size_t capacity) noexcept
{
    if (capacity == 0) return;
    text[0] = '\0';
    switch (state) {
    // Takes no putBack, as its wording already says what was done; the same goes for EFLAGS.AC
    // below.
    case kLeftX87Stack: std::snprintf(text, capacity, "x87 stack left in use (emptied)"); break;
    case kLeftApartment:
        std::snprintf(text, capacity, "COM apartment %s (was %s)%s", HostThreadState::ApartmentName(c.apartmentAfter),
                      HostThreadState::ApartmentName(c.apartmentBefore), putBack);
        break;
    case kLeftDirectory: std::snprintf(text, capacity, "current directory changed%s", putBack); break;
    case kLeftErrorMode:
        std::snprintf(text, capacity, "error mode 0x%lX (was 0x%lX)%s", static_cast<unsigned long>(c.errorModeAfter),
                      static_cast<unsigned long>(c.errorModeBefore), putBack);
        break;
    case kLeftUnhandledFilter: std::snprintf(text, capacity, "unhandled-exception filter replaced%s", putBack); break;
    case kLeftPriorityClass:
        std::snprintf(text, capacity, "process priority class 0x%lX (was 0x%lX)%s",
                      static_cast<unsigned long>(c.priorityAfter), static_cast<unsigned long>(c.priorityBefore), putBack);
        break;
    case kLeftLocale: std::snprintf(text, capacity, "C runtime locale changed%s", putBack); break;
    case kLeftFiberData: std::snprintf(text, capacity, "thread made a fiber%s", putBack); break;
    case kLeftStackGuarantee: std::snprintf(text, capacity, "stack guarantee changed%s", putBack); break;
    case kLeftAlignmentCheck: std::snprintf(text, capacity, "EFLAGS.AC left set (cleared)"); break;
    default: break;
    }
}

// A null text or zero capacity just asks for the count, which is of the changes kept, even when
// the text was cut short.
int32_t ThreadStateChanges::Describe(char* text, size_t capacity) const noexcept
{
    if (text != nullptr && capacity > 0) text[0] = '\0';
    AcquireSRWLockShared(&lock_);
    const size_t count = count_;
    if (text != nullptr && capacity > 0) {
        CutText line(text, capacity);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) line.Add("\n");
            char buffer[512];
            CutText single(buffer, sizeof buffer);
            DescribeChange(single, changes_[i]);
            line.Add(buffer);
        }
    }
    ReleaseSRWLockShared(&lock_);
    return static_cast<int32_t>(count);
}

