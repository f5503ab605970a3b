/*
 * Turns the instrument named on the command line into a live module, stopping at the first
 * obstacle with an exit code and a UTF-8 message. The paths are checked twice: once as the command
 * gave them, before the session opens, and again once the instrument is known and its own files
 * have joined them.
 */
#include "InstrumentModule.h"

#include <windows.h>

#include "AdapterLibrary.h"
#include "Commands.h"
#include "IsolationSetting.h"
#include "PathGuard.h"
#include "WideText.h"

bool FindInstrument(HostSession& session, const std::string& instrument, CatalogueEntry& found, std::string& error)
{
    std::string ansiError;
    if (!session.Open(ansiError) || !session.Find(instrument, found, ansiError)) {
        error = WideText::AnsiToUtf8(ansiError);
        return false;
    }
    return true;
}

int MakeInstrumentModule(HostSession& session, const std::string& instrument, PathGuard& paths, CatalogueEntry& found,
                         void*& module, std::string& error)
{
    // Cleared first, so the caller sees null on every failing return.
    module = nullptr;
    if (!paths.Check(error)) return kExitUsage;
    if (!FindInstrument(session, instrument, found, error)) return kExitFailed;
    paths.ProgramFiles(found.clsid);
    if (!paths.Check(error) || !paths.CheckKinds(error)) return kExitUsage;
    // Without its program an isolated instrument's module would only say it
    // faulted: the missing file is named instead.
    if (IsolationSetting::Isolated(found.clsid)) {
        char adapter[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameA(GetModuleHandleA(kAdapterFileName), adapter, MAX_PATH);
        std::string program(adapter, n < MAX_PATH ? n : 0);
        // Keeps the folder with its backslash: "C:\a\b.dll" becomes "C:\a\" before the program's
        // name is added. With no backslash, npos + 1 wraps to 0 and the name stands alone.
        program = program.substr(0, program.find_last_of('\\') + 1) + IsolationSetting::kIsolatedProgram;
        // With n at 0 the adapter's folder is unknown, so no missing file is claimed.
        if (n != 0 && GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
            error = "\"" + WideText::AnsiToUtf8(found.description) + "\" runs " + IsolationSetting::Describe(found.clsid) +
                    ", and the program for that, " + WideText::AnsiToUtf8(program) +
                    ", is not there: put it back beside the adapter, or run it in qdxi's process with qdxi isolate ... off";
            return kExitFailed;
        }
    }
    module = session.CreateModule(found.clsid);
    if (module == nullptr) {
        error = "the adapter could not make a module for \"" + WideText::AnsiToUtf8(found.description) + "\"";
        return kExitFailed;
    }
    return kExitDone;
}
