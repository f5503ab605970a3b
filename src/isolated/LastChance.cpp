/*
 * Turns an exception that nothing handled into one line of text in the shared crash record, then
 * ends the process. Install stores the record and the control thread before it sets the filter, so
 * the filter finds both from its first call. SetAudioThread may follow later; the two thread ids
 * serve only to word where the exception was raised.
 */
#include "isolated/LastChance.h"

#include <cstdio>
#include <cstring>

#include "guard/PluginGuard.h"

namespace {

channel::CrashRecord* g_record = nullptr;
DWORD g_controlThread = 0;
volatile DWORD g_audioThread = 0;

}  // namespace

void LastChance::Install(channel::CrashRecord* record, DWORD controlThread) noexcept
{
    g_record = record;
    g_controlThread = controlThread;
    SetUnhandledExceptionFilter(&LastChance::Filter);
}

void LastChance::SetAudioThread(DWORD thread) noexcept
{
    g_audioThread = thread;
}

LONG WINAPI LastChance::Filter(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* const exception = info != nullptr ? info->ExceptionRecord : nullptr;
    // 0 when there is no exception record: nothing is written then, and the exit code becomes 1.
    const DWORD code = exception != nullptr ? exception->ExceptionCode : 0;
    if (g_record != nullptr && exception != nullptr) {
        const char* name = PluginGuard::ExceptionName(code);
        char access[48] = "";
        if (code == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2) {
            // Windows gives 0 for a read, 1 for a write and 8 for an execution, then the address
            // touched.
            const ULONG_PTR kind = exception->ExceptionInformation[0];
            std::snprintf(access, sizeof access, " %s 0x%08lX",
                          kind == 0 ? "reading" : kind == 8 ? "executing" : "writing",
                          static_cast<unsigned long>(exception->ExceptionInformation[1]));
        }
        const uintptr_t address = reinterpret_cast<uintptr_t>(exception->ExceptionAddress);
        char where[96];
        HMODULE owner = nullptr;
        char path[MAX_PATH] = {};
        // Takes no reference on the module, so none has to be released. With a base of 0x10000000,
        // address 0x10001234 in synth.dll becomes " in synth.dll+0x1234".
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(address), &owner) &&
            owner != nullptr && GetModuleFileNameA(owner, path, MAX_PATH) != 0) {
            const char* file = path;
            for (const char* p = path; *p != '\0'; ++p) {
                if (*p == '\\' || *p == '/') file = p + 1;
            }
            std::snprintf(where, sizeof where, " in %s+0x%lX", file,
                          static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(owner)));
        } else {
            std::snprintf(where, sizeof where, " at 0x%08lX", static_cast<unsigned long>(address));
        }
        const DWORD thread = GetCurrentThreadId();
        // The audio id is 0 until it is set, and no running thread has that id.
        const char* on = thread == g_controlThread || thread == g_audioThread ? "" : " on a thread of the plug-in's own";
        char text[channel::kTextBytes];
        std::snprintf(text, sizeof text, "%s%s%s%s (%08lX)", name != nullptr ? name : "exception", access, where, on,
                      static_cast<unsigned long>(code));
        std::memcpy(g_record->text, text, sizeof text);
        // Set last, after the text is in place.
        g_record->written = 1;
    }
    // Nothing of the plug-in runs again: no debugger, no message box, no unwinding.
    TerminateProcess(GetCurrentProcess(), code != 0 ? code : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}
