// Stand-ins for the calls that end the host's process or thread, in the
// import tables of a plug-in's module and of the DLLs of its folder: exit,
// _exit and abort of the C runtimes, ExitProcess, TerminateProcess on the
// process itself, ExitThread, and FreeLibrary on the adapter. Made from
// plug-in code inside a guarded call, each raises there instead, so the
// guard ends the call and the module faults with the call's name ("called
// exit(3) during Activate"); a C++ runtime's terminate, which calls abort,
// ends the same way. Outside a guarded call (a thread of the plug-in's own)
// each is the platform's. The loads (LoadLibrary*) go through stand-ins too,
// so a DLL of the plug-in's folder loaded later gets every stand-in.
#pragma once

#include <windows.h>

class EndingCalls {
public:
    // The plug-in's module, from the end of its creation to its end.
    static void Adopt(HMODULE module) noexcept;
    static void LetGo(HMODULE module) noexcept;
};
