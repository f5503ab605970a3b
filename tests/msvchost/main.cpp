// The MSVC-ABI test host's entry: no C runtime, so no main() and no
// static constructors; the process ends with the verdict as its exit code.
#include "CheckLog.h"
#include "CommandLine.h"
#include "MsvcHost.h"
#include "TextLine.h"
#include "Win32Api.h"

namespace {
const char kScratchKey[] = "Software\\QuillmereTests\\MsvcHostIsolated";
}  // namespace

extern "C" void __cdecl mainCRTStartup()
{
    CommandLine options;
    if (!options.Valid()) {
        TextLine line;
        (line << "usage: msvchost [library file name] [--tables-only] [--isolated]").Print();
        ExitProcess(2);
    }
    // The host's thread is a COM thread; the adapter never initialises COM itself.
    const HRESULT com = CoInitialize(nullptr);
    CheckLog log;
    log.Check(com >= 0, "CoInitialize", com);
    // The current user's key a scratch key for this process alone, its
    // default: every instrument isolated.
    HKEY scratch = nullptr;
    if (options.Isolated()) {
        RegCreateKeyExA(QDXI_HKEY_CURRENT_USER, kScratchKey, 0, nullptr, 0, kKeyAllAccess, nullptr, &scratch, nullptr);
        log.Check(scratch != nullptr && RegOverridePredefKey(QDXI_HKEY_CURRENT_USER, scratch) == 0,
                  "the scratch key stands in for the current user's");
        HKEY choice = nullptr;
        const uint32_t on = 1;
        RegCreateKeyExA(QDXI_HKEY_CURRENT_USER, "Software\\Quillmere\\DXi Adapter\\Isolated", 0, nullptr, 0,
                        kKeyAllAccess, nullptr, &choice, nullptr);
        log.Check(choice != nullptr && RegSetValueExA(choice, "*", 0, kRegDword, &on, sizeof on) == 0,
                  "every instrument isolated");
        if (choice != nullptr) RegCloseKey(choice);
    }
    {
        MsvcHost host(log, options);
        host.Run();
    }
    if (scratch != nullptr) {
        RegOverridePredefKey(QDXI_HKEY_CURRENT_USER, nullptr);
        RegCloseKey(scratch);
        RegDeleteTreeA(QDXI_HKEY_CURRENT_USER, kScratchKey);
    }
    const bool passed = log.Summary();
    if (com >= 0) CoUninitialize();
    ExitProcess(passed ? 0 : 1);
}
