// The MSVC-ABI test host's entry: no C runtime, so no main() and no
// static constructors; the process ends with the verdict as its exit code.
#include "CheckLog.h"
#include "CommandLine.h"
#include "MsvcHost.h"
#include "TextLine.h"
#include "Win32Api.h"

extern "C" void __cdecl mainCRTStartup()
{
    CommandLine options;
    if (!options.Valid()) {
        TextLine line;
        (line << "usage: msvchost [library file name] [--tables-only]").Print();
        ExitProcess(2);
    }
    // The host's thread is a COM thread; the adapter never initialises COM itself.
    const HRESULT com = CoInitialize(nullptr);
    CheckLog log;
    log.Check(com >= 0, "CoInitialize", com);
    {
        MsvcHost host(log, options);
        host.Run();
    }
    const bool passed = log.Summary();
    if (com >= 0) CoUninitialize();
    ExitProcess(passed ? 0 : 1);
}
