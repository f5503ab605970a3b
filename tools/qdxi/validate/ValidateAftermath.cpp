/*
 * Keeps the process-wide record of how far a check has come and which threads were there before
 * it. Begin notes the check's thread and the running ones, EndWork moves the phase to linger, and
 * Linger pumps messages for its time and moves it to teardown, so they must be called in that
 * order. ThreadsLeft and NameThisThread both sort threads against Begin's list, then by where each
 * one started.
 */
#include "ValidateAftermath.h"

#include <cstdio>
#include <cstdlib>

#include "ProcessThreads.h"
#include "ValidateHostWindow.h"

namespace {

// Fixed storage: the crash handler reads it from whatever thread faulted.
constexpr size_t kMaxEarlierThreads = 256;
DWORD g_earlier[kMaxEarlierThreads];
volatile LONG g_earlierCount = 0;
DWORD g_checkThread = 0;
volatile LONG g_phase = static_cast<LONG>(ValidateAftermath::Phase::kWork);
DWORD g_workEnded = 0;

bool WasThereBefore(DWORD id) noexcept
{
    const LONG count = g_earlierCount;
    for (LONG i = 0; i < count; ++i) {
        if (g_earlier[i] == id) return true;
    }
    return false;
}

}  // namespace

DWORD ValidateAftermath::LingerMilliseconds(int strictness) noexcept
{
    char text[16] = {};
    const DWORD length = GetEnvironmentVariableA("QDXI_VALIDATE_LINGER_MS", text, sizeof text);
    if (length > 0 && length < sizeof text) {
        char* end = nullptr;
        // The whole text must be a number: "250" is taken, while "250ms", an empty value or 60001
        // falls back to the formula, which gives 500 ms at strictness 1 and 700 at 5.
        const unsigned long ms = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && ms <= 60000) return static_cast<DWORD>(ms);
    }
    return 450 + 50 * static_cast<DWORD>(strictness);
}

void ValidateAftermath::Begin() noexcept
{
    g_checkThread = GetCurrentThreadId();
    LONG count = 0;
    for (const auto& thread : ProcessThreads::Running()) {
        if (static_cast<size_t>(count) < kMaxEarlierThreads) g_earlier[count++] = thread.id;
    }
    // Published after the entries are filled, so a crash handler on another thread reads no slot
    // that is still unset.
    g_earlierCount = count;
}

void ValidateAftermath::EndWork() noexcept
{
    // The time goes in before the phase changes: MillisecondsAfterWork reads it as soon as the
    // phase is no longer kWork.
    g_workEnded = GetTickCount();
    InterlockedExchange(&g_phase, static_cast<LONG>(Phase::kLinger));
}

void ValidateAftermath::Linger(DWORD ms)
{
    const DWORD start = GetTickCount();
    for (;;) {
        ValidateHostWindow::Pump();
        // Unsigned subtraction stays right when the tick count wraps. Messages are pumped before
        // the time is tested, so even an ms of 0 dispatches once.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    }
    InterlockedExchange(&g_phase, static_cast<LONG>(Phase::kTeardown));
}

std::vector<CodeLocation> ValidateAftermath::ThreadsLeft()
{
    std::vector<CodeLocation> left;
    for (const auto& thread : ProcessThreads::Running()) {
        if (thread.id == g_checkThread || WasThereBefore(thread.id)) continue;
        const CodeLocation start = CodeLocation::Of(thread.start);
        // An unknown start address gives a location with system false, so such a thread is listed
        // too.
        if (start.PluginStarted()) left.push_back(start);
    }
    return left;
}

ValidateAftermath::Phase ValidateAftermath::CurrentPhase() noexcept { return static_cast<Phase>(g_phase); }

const char* ValidateAftermath::PhaseName(Phase phase) noexcept
{
    switch (phase) {
    case Phase::kWork: return "work";
    case Phase::kLinger: return "linger";
    case Phase::kTeardown: return "teardown";
    }
    return "work";
}

DWORD ValidateAftermath::MillisecondsAfterWork() noexcept
{
    return CurrentPhase() == Phase::kWork ? 0 : GetTickCount() - g_workEnded;
}

void ValidateAftermath::NameThisThread(char* text, size_t capacity) noexcept
{
    if (capacity == 0) return;
    text[0] = '\0';
    const DWORD self = GetCurrentThreadId();
    // A g_checkThread of 0 means Begin has not run, so there is no list to sort threads by.
    if (self == g_checkThread || g_checkThread == 0) {
        if (CurrentPhase() != Phase::kWork) std::snprintf(text, capacity, "on the check's thread");
        return;
    }
    if (WasThereBefore(self)) {
        std::snprintf(text, capacity, "on a thread that ran before the check");
        return;
    }
    const CodeLocation start = CodeLocation::Of(ProcessThreads::StartOf(GetCurrentThread()));
    if (!start.PluginStarted()) {
        std::snprintf(text, capacity, "on a thread the system started (in %s)",
                      start.module[0] != '\0' ? start.module : "an unknown module");
    } else if (start.runtime) {
        std::snprintf(text, capacity, "on a thread the plug-in started through %s", start.module);
    } else {
        std::snprintf(text, capacity, "on a thread the plug-in started");
    }
}
