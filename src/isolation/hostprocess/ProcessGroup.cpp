#include "isolation/hostprocess/ProcessGroup.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "CAutoLock.h"

namespace {

// The groups whose process was started and has modules, newest first; a
// group whose process ended stays until its modules let go of it, but out
// of this list once a new process of its name is started. Under g_groups,
// which is held across a group's process start, so that a group's modules
// made (or restarted) at once share one process; never held with a
// group's laneLock_.
SRWLOCK g_groups = SRWLOCK_INIT;
ProcessGroup* g_first = nullptr;

// Adding a channel: the process maps the section and starts a thread; as
// long as making a module may take, since the platform's loader lock, which
// a plug-in's DLL may hold meanwhile, delays the thread's start.
constexpr DWORD kAddDeadlineMs = 20000;

bool SameName(const char* a, const char* b) noexcept
{
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

}  // namespace

ProcessGroup* ProcessGroup::Join(const char* name, char* text, size_t capacity) noexcept
{
    AcquireSRWLockExclusive(&g_groups);
    ProcessGroup** link = &g_first;
    for (; *link != nullptr; link = &(*link)->next_) {
        if (SameName((*link)->name_, name)) break;
    }
    ProcessGroup* group = *link;
    if (group != nullptr && !group->process_.Running()) {
        // Its process ended: its modules keep it until they let go; a new one takes its name.
        *link = group->next_;
        group->next_ = nullptr;
        group = nullptr;
    }
    if (group == nullptr) {
        group = new (std::nothrow) ProcessGroup();
        if (group == nullptr) {
            ReleaseSRWLockExclusive(&g_groups);
            std::snprintf(text, capacity, "the instrument's process could not be started: no memory for its group");
            return nullptr;
        }
        std::snprintf(group->name_, sizeof group->name_, "%s", name);
        // A group's first process may be the spare: the spare waits on its
        // first channel, which is what a group's process keeps for itself.
        if (!group->process_.Start(text, capacity)) {
            ReleaseSRWLockExclusive(&g_groups);
            delete group;
            return nullptr;
        }
        group->next_ = g_first;
        g_first = group;
    }
    ++group->members_;
    ReleaseSRWLockExclusive(&g_groups);
    return group;
}

void ProcessGroup::Leave() noexcept
{
    AcquireSRWLockExclusive(&g_groups);
    const bool last = --members_ == 0;
    if (last) {
        for (ProcessGroup** link = &g_first; *link != nullptr; link = &(*link)->next_) {
            if (*link == this) {
                *link = next_;
                break;
            }
        }
    }
    ReleaseSRWLockExclusive(&g_groups);
    // Outside the lock: the process's end waits for it to go.
    if (last) delete this;
}

bool ProcessGroup::AddChannel(uint32_t sectionValue, char* text, size_t capacity) noexcept
{
    CAutoLock lock(&laneLock_);
    channel::SharedChannel* const shared = process_.Channel();
    if (shared == nullptr) {
        std::snprintf(text, capacity, "the instrument's process could not be started: its group's process is gone");
        return false;
    }
    shared->controlRequest.kind = channel::Control::kAttach;
    shared->controlRequest.index = sectionValue;
    const uint32_t sequence = ++sequence_;
    shared->controlRequest.sequence = sequence;
    // See kAddDeadlineMs.
    const InstrumentProcess::Outcome outcome = process_.RoundTrip(InstrumentProcess::Lane::kControl, kAddDeadlineMs);
    if (outcome == InstrumentProcess::Outcome::kTimedOut) {
        std::snprintf(text, capacity, "the instrument's process did not answer within %lu s while adding the module; ended",
                      static_cast<unsigned long>(kAddDeadlineMs / 1000));
        SayEnd(text);
        process_.Terminate();
        return false;
    }
    if (outcome != InstrumentProcess::Outcome::kAnswered) {
        char end[channel::kTextBytes];
        process_.DescribeEnd(end, sizeof end);
        const bool outside = std::strcmp(end, InstrumentProcess::kEndedFromOutside) == 0;
        std::snprintf(text, capacity, "the instrument's process ended%s%s, while adding the module", outside ? " " : ": ",
                      end);
        return false;
    }
    if (shared->controlReply.sequence != sequence || shared->controlReply.result != 1) {
        std::snprintf(text, capacity, "the instrument's process took no more modules");
        return false;
    }
    return true;
}

void ProcessGroup::SayEnd(const char* text) noexcept
{
    AcquireSRWLockExclusive(&endLock_);
    if (endText_[0] == '\0') std::snprintf(endText_, sizeof endText_, "%s", text);
    ReleaseSRWLockExclusive(&endLock_);
}

bool ProcessGroup::EndText(char* text, size_t capacity) const noexcept
{
    AcquireSRWLockShared(&endLock_);
    const bool said = endText_[0] != '\0';
    if (said) std::snprintf(text, capacity, "%s", endText_);
    ReleaseSRWLockShared(&endLock_);
    return said;
}
