#include "isolation/instrumentprocess/LastChance.h"

#include <cstdio>
#include <cstring>

#include "containment/guard/PluginGuard.h"

namespace {

channel::CrashRecord* g_record = nullptr;
channel::CrashRecord* g_lastRaised = nullptr;
// The threads that serve the channels, the adapter's own: the main thread
// and, for each module, its audio thread and (in a group's process) its
// control thread. A slot is 0 when free; taken and freed by exchange.
constexpr int kServerThreads = 256;
volatile LONG g_serverThreads[kServerThreads] = {};

bool ServerThread(DWORD thread)
{
    for (const volatile LONG& slot : g_serverThreads) {
        if (static_cast<DWORD>(slot) == thread) return true;
    }
    return false;
}

// Exceptions raised as a matter of course, which end no process: MSVC's C++
// throw, the debugger's output and thread names.
bool Routine(DWORD code)
{
    return code == 0xE06D7363 || code == 0x40010006 || code == 0x4001000A || code == 0x406D1388;
}

// "access violation writing 0x00000000 in x.dll+0x1234" and, for a thread
// that is not the process's own, where it ran, then the code.
void Describe(const EXCEPTION_RECORD* exception, char* text, size_t capacity)
{
    const DWORD code = exception->ExceptionCode;
    const char* name = PluginGuard::ExceptionName(code);
    char access[48] = "";
    if (code == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2) {
        const ULONG_PTR kind = exception->ExceptionInformation[0];
        std::snprintf(access, sizeof access, " %s 0x%08lX", kind == 0 ? "reading" : kind == 8 ? "executing" : "writing",
                      static_cast<unsigned long>(exception->ExceptionInformation[1]));
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(exception->ExceptionAddress);
    char where[96];
    PluginFault at;
    if (PluginGuard::NameModule(at, address)) {
        std::snprintf(where, sizeof where, " in %s+0x%lX", at.moduleFile, static_cast<unsigned long>(at.moduleOffset));
    } else {
        std::snprintf(where, sizeof where, " at 0x%08lX", static_cast<unsigned long>(address));
    }
    const DWORD thread = GetCurrentThreadId();
    const char* on = ServerThread(thread) ? "" : " on a thread of the plug-in's own";
    std::snprintf(text, capacity, "%s%s%s%s (%08lX)", name != nullptr ? name : "exception", access, where, on,
                  static_cast<unsigned long>(code));
}

void Write(channel::CrashRecord* record, const EXCEPTION_RECORD* exception)
{
    char text[channel::kTextBytes];
    Describe(exception, text, sizeof text);
    record->written = 0;
    record->code = exception->ExceptionCode;
    std::memcpy(record->text, text, sizeof text);
    record->written = 1;
}

}  // namespace

void LastChance::Install(channel::CrashRecord* record, channel::CrashRecord* lastRaised, DWORD controlThread) noexcept
{
    g_record = record;
    g_lastRaised = lastRaised;
    AddServerThread(controlThread);
    SetUnhandledExceptionFilter(&LastChance::Filter);
    // First of all handlers: a plug-in that breaks a thread's chain leaves
    // no other handler to see its fault.
    AddVectoredExceptionHandler(1, &LastChance::Witness);
}

LONG WINAPI LastChance::Witness(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* const exception = info != nullptr ? info->ExceptionRecord : nullptr;
    if (g_lastRaised == nullptr || exception == nullptr || Routine(exception->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // An overflow leaves too little stack to describe anything: its name alone.
    const DWORD code = exception->ExceptionCode;
    if (code == EXCEPTION_STACK_OVERFLOW || code == STATUS_GUARD_PAGE_VIOLATION) {
        g_lastRaised->written = 0;
        g_lastRaised->code = code;
        std::memcpy(g_lastRaised->text, "stack overflow", sizeof "stack overflow");
        g_lastRaised->written = 1;
        return EXCEPTION_CONTINUE_SEARCH;
    }
    Write(g_lastRaised, exception);
    return EXCEPTION_CONTINUE_SEARCH;
}

void LastChance::AddServerThread(DWORD thread) noexcept
{
    // More server threads than slots only cost the extra ones their name.
    for (volatile LONG& slot : g_serverThreads) {
        if (InterlockedCompareExchange(&slot, static_cast<LONG>(thread), 0) == 0) return;
    }
}

void LastChance::RemoveServerThread(DWORD thread) noexcept
{
    for (volatile LONG& slot : g_serverThreads) {
        if (InterlockedCompareExchange(&slot, 0, static_cast<LONG>(thread)) == static_cast<LONG>(thread)) return;
    }
}

LONG WINAPI LastChance::Filter(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* const exception = info != nullptr ? info->ExceptionRecord : nullptr;
    const DWORD code = exception != nullptr ? exception->ExceptionCode : 0;
    if (g_record != nullptr && exception != nullptr) Write(g_record, exception);
    // Nothing of the plug-in runs again: no debugger, no message box, no unwinding.
    TerminateProcess(GetCurrentProcess(), code != 0 ? code : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}
