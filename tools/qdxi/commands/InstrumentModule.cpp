#include "InstrumentModule.h"

#include "Commands.h"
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
    module = nullptr;
    if (!paths.Check(error)) return kExitUsage;
    if (!FindInstrument(session, instrument, found, error)) return kExitFailed;
    paths.ProgramFiles(found.clsid);
    if (!paths.Check(error)) return kExitUsage;
    module = session.CreateModule(found.clsid);
    if (module == nullptr) {
        error = "the adapter could not make a module for \"" + WideText::AnsiToUtf8(found.description) + "\"";
        return kExitFailed;
    }
    return kExitDone;
}
