/*
 * Takes one reading of process and thread state as a baseline, then compares a new reading with it
 * after each call. Differences become short clauses, which are filtered against those already told
 * and joined into one line per call for the caller's list. The state is then put back, so the next
 * comparison starts from the baseline again. Before must run ahead of the first After, on the same
 * thread, since the thread's own settings are read and restored through the calling thread.
 */
#include "ValidateStateWatch.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr unsigned kEveryPart =
    HostThreadState::kPriorityClass | HostThreadState::kThreadLocale | HostThreadState::kThreadScheduling;

std::string Hex(unsigned long value)
{
    // Room for "0x", the eight digits of a 32-bit unsigned long and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

std::string PriorityName(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: return "idle";
    case THREAD_PRIORITY_LOWEST: return "lowest";
    case THREAD_PRIORITY_BELOW_NORMAL: return "below normal";
    case THREAD_PRIORITY_NORMAL: return "normal";
    case THREAD_PRIORITY_ABOVE_NORMAL: return "above normal";
    case THREAD_PRIORITY_HIGHEST: return "highest";
    case THREAD_PRIORITY_TIME_CRITICAL: return "time-critical";
    default: return std::to_string(priority);
    }
}

// The states the adapter's guard reads too, one clause each, in its words.
void AddGuardStates(const ThreadStateChange& change, std::vector<std::string>& what)
{
    // Walks the bits from the lowest up: for left = 5 it visits 1, 2 and 4 and adds clauses for 1
    // and 4. With the top bit set, the shift ends at zero, which stops the loop.
    for (uint32_t state = 1; state != 0 && state <= change.left; state <<= 1) {
        if ((change.left & state) == 0) continue;
        char clause[128];
        ThreadStateChanges::DescribeState(change, state, "", clause, sizeof clause);
        what.push_back(clause);
    }
}

}  // namespace

void ValidateStateWatch::Before()
{
    if (started_) return;
    started_ = true;
    HostThreadState::Read(baseline_, kEveryPart);
}

bool ValidateStateWatch::Seen(const std::string& change)
{
    // The whole clause is the key, so one state changed to a different value counts as new.
    if (std::find(seen_.begin(), seen_.end(), change) != seen_.end()) return true;
    seen_.push_back(change);
    return false;
}

void ValidateStateWatch::Note(const std::string& when, const std::vector<std::string>& changes)
{
    std::string line;
    for (const auto& change : changes) {
        if (!Seen(change)) line += (line.empty() ? "during " + when + ": " : ", ") + change;
    }
    if (!line.empty()) changes_.push_back(line);
}

void ValidateStateWatch::After(const char* call, bool audioPath)
{
    // The count is tested before it is raised: audio-path calls 1 to 8 are read in full, then the
    // 65th, the 129th and so on. Other calls are read in full and leave the count alone.
    const bool full = !audioPath || audioCalls_ < kFirstRead || audioCalls_ % kReadEvery == 0;
    if (audioPath) ++audioCalls_;
    HostThreadState::Reading now;
    HostThreadState::Read(now, full ? kEveryPart : HostThreadState::kThreadLocale);
    const HostThreadState::Reading& was = baseline_;
    ThreadStateChange change = {};
    HostThreadState::Compare(was, now, change);
    std::vector<std::string> what;
    std::vector<std::string> read;  // of the states read only now and then
    // Splits the priority class from the rest, so that it can be blamed on earlier calls too.
    ThreadStateChange readNow = change;
    readNow.left &= kLeftPriorityClass;
    change.left &= ~kLeftPriorityClass;
    AddGuardStates(change, what);
    AddGuardStates(readNow, read);
    if (now.threadLocale != was.threadLocale) {
        what.push_back("thread locale " + Hex(now.threadLocale) + " (was " + Hex(was.threadLocale) + ")");
    }
    // Told once: the apartment is not put back.
    HostThreadState::PutBack(was, now, (change.left | readNow.left) & ~kLeftApartment);
    // Moves the baseline to the new apartment, or each later call would be compared with the old
    // one. was refers to baseline_, so this must follow PutBack.
    baseline_.apartment = now.apartment;
    if (now.threadLocale != was.threadLocale) SetThreadLocale(was.threadLocale);
    if (full && now.threadPriority != was.threadPriority) {
        read.push_back("thread priority " + PriorityName(now.threadPriority) + " (was " +
                       PriorityName(was.threadPriority) + ")");
        SetThreadPriority(GetCurrentThread(), was.threadPriority);
    }
    if (full && now.affinity != was.affinity) {
        read.push_back("thread affinity " + Hex(static_cast<unsigned long>(now.affinity)) + " (was " +
                       Hex(static_cast<unsigned long>(was.affinity)) + ")");
        if (was.affinity != 0) SetThreadAffinityMask(GetCurrentThread(), was.affinity);
    }
    // Unread since an earlier call, a change of the priority class, the
    // thread's priority or its affinity may be that call's.
    if (!lastCallRead_ && !read.empty()) {
        Note(std::string(call) + " or a call before it", read);
    } else {
        what.insert(what.end(), read.begin(), read.end());
    }
    Note(call, what);
    // Set last, because the test above needs the value from the previous call.
    lastCallRead_ = full;
}
