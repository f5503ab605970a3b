#include "Interruption.h"

#include <windows.h>

#include <cstdio>

namespace {

// The event that arrived plus one (0: none), how many Held live, and the
// event main sets as it leaves; all touched only through Interlocked calls
// or, for the event, made once before the handler is installed.
volatile LONG g_event = 0;
volatile LONG g_held = 0;
volatile LONG g_written = 0;  // an output was put in place
HANDLE g_finished = nullptr;

// The system ends a process whose handler returns for a closing console
// after about 5 s; the render's cleanup takes a block or two.
constexpr DWORD kCleanupWaitMs = 4000;

bool Handled(DWORD type)
{
    return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT ||
           type == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI OnConsoleEvent(DWORD type)
{
    if (!Handled(type)) return FALSE;
    InterlockedCompareExchange(&g_event, static_cast<LONG>(type) + 1, 0);
    if (InterlockedCompareExchange(&g_held, 0, 0) == 0) {
        // Nothing polls: end here. TerminateProcess, not ExitProcess: an
        // instrument's thread may hold a lock that DLL detach would wait for.
        std::fprintf(stderr, "qdxi: interrupted (%s) before it finished; %s\n", Interruption::What(),
                     InterlockedCompareExchange(&g_written, 0, 0) != 0 ? "the files it had written are whole, no other file was changed"
                                                                       : "no file was changed");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(Interruption::ExitCode()));
    }
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && g_finished != nullptr) {
        WaitForSingleObject(g_finished, kCleanupWaitMs);
    }
    return TRUE;
}

}  // namespace

void Interruption::Install()
{
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Interruption::Finished()
{
    if (g_finished != nullptr) SetEvent(g_finished);
}

void Interruption::Written()
{
    InterlockedExchange(&g_written, 1);
}

bool Interruption::Requested()
{
    return InterlockedCompareExchange(&g_event, 0, 0) != 0;
}

int Interruption::ExitCode()
{
    const LONG event = InterlockedCompareExchange(&g_event, 0, 0);
    return event == CTRL_C_EVENT + 1 ? 130 : 1;
}

const char* Interruption::What()
{
    switch (InterlockedCompareExchange(&g_event, 0, 0) - 1) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "the console closing";
    case CTRL_LOGOFF_EVENT: return "the user logging off";
    case CTRL_SHUTDOWN_EVENT: return "the system shutting down";
    default: return "nothing";
    }
}

Interruption::Held::Held()
{
    InterlockedIncrement(&g_held);
}

Interruption::Held::~Held()
{
    InterlockedDecrement(&g_held);
}
