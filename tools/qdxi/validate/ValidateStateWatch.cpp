#include "ValidateStateWatch.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>

#include "containment/guard/HostThreadState.h"

namespace {

std::string Hex(unsigned long value)
{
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

std::string ApartmentName(int type)
{
    switch (type) {
    case HostThreadState::kNoApartment: return "none";
    case HostThreadState::kImplicitMta: return "the implicit multi-threaded one";
    case APTTYPE_STA: return "single-threaded";
    case APTTYPE_MTA: return "multi-threaded";
    case APTTYPE_NA: return "neutral";
    case APTTYPE_MAINSTA: return "the main single-threaded one";
    default: return std::to_string(type);
    }
}

}  // namespace

ValidateStateWatch::State ValidateStateWatch::Now(bool full)
{
    State s;
    char directory[MAX_PATH * 2] = {};
    const DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
    if (length > 0 && length < sizeof directory) s.directory = directory;
    s.errorMode = GetErrorMode();
    // Read only by setting: put back at once.
    s.filter = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(s.filter);
    if (full) {
        const HANDLE thread = GetCurrentThread();
        s.priority = GetThreadPriority(thread);
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
            s.affinity = SetThreadAffinityMask(thread, process);
            if (s.affinity != 0) SetThreadAffinityMask(thread, s.affinity);
        }
    }
    s.locale = GetThreadLocale();
    s.apartment = HostThreadState::Apartment();
    return s;
}

void ValidateStateWatch::PutBack(const State& was, const State& now, bool full)
{
    if (now.directory != was.directory && !was.directory.empty()) SetCurrentDirectoryA(was.directory.c_str());
    if (now.errorMode != was.errorMode) SetErrorMode(was.errorMode);
    if (now.filter != was.filter) SetUnhandledExceptionFilter(was.filter);
    const HANDLE thread = GetCurrentThread();
    if (full && now.priority != was.priority) SetThreadPriority(thread, was.priority);
    if (full && now.affinity != was.affinity && was.affinity != 0) SetThreadAffinityMask(thread, was.affinity);
    if (now.locale != was.locale) SetThreadLocale(was.locale);
}

void ValidateStateWatch::Before()
{
    if (started_) return;
    started_ = true;
    baseline_ = Now(true);
}

bool ValidateStateWatch::Seen(const std::string& change)
{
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
    const bool audio = audioPath;
    const bool full = !audio || audioCalls_ < kFirstRead || audioCalls_ % kReadEvery == 0;
    if (audio) ++audioCalls_;
    const State now = Now(full);
    const State& was = baseline_;
    std::vector<std::string> what;
    if (now.directory != was.directory) what.push_back("current directory " + now.directory + " (was " + was.directory + ")");
    if (now.errorMode != was.errorMode) what.push_back("error mode " + Hex(now.errorMode) + " (was " + Hex(was.errorMode) + ")");
    if (now.filter != was.filter) what.push_back("unhandled-exception filter replaced");
    if (now.locale != was.locale) what.push_back("thread locale " + Hex(now.locale) + " (was " + Hex(was.locale) + ")");
    if (now.apartment != was.apartment) {
        what.push_back("COM apartment " + ApartmentName(now.apartment) + " (was " + ApartmentName(was.apartment) + ")");
    }
    baseline_.apartment = now.apartment;  // told once: it is not put back
    std::vector<std::string> read;  // of the priority and affinity
    if (full && now.priority != was.priority) {
        read.push_back("thread priority " + PriorityName(now.priority) + " (was " + PriorityName(was.priority) + ")");
    }
    if (full && now.affinity != was.affinity) {
        read.push_back("thread affinity " + Hex(static_cast<unsigned long>(now.affinity)) + " (was " +
                       Hex(static_cast<unsigned long>(was.affinity)) + ")");
    }
    // Unread since an earlier call, a change of the priority or affinity
    // may be that call's.
    if (!lastCallRead_ && !read.empty()) {
        Note(std::string(call) + " or a call before it", read);
    } else {
        what.insert(what.end(), read.begin(), read.end());
    }
    Note(call, what);
    lastCallRead_ = full;
    PutBack(was, now, full);
}
