/*
 * Takes an instrument's name to a module in steps: open the session, find the entry, create the
 * module. The first failure stops the rest.
 */
#include "InstrumentModule.h"

#include "WideText.h"

bool FindInstrument(HostSession& session, const std::string& instrument, CatalogueEntry& found, std::string& error)
{
    std::string ansiError;
    // Find runs only once Open has succeeded. The session's message is ANSI, so it is converted
    // for the caller.
    if (!session.Open(ansiError) || !session.Find(instrument, found, ansiError)) {
        error = WideText::AnsiToUtf8(ansiError);
        return false;
    }
    return true;
}

void* MakeInstrumentModule(HostSession& session, const std::string& instrument, CatalogueEntry& found, std::string& error)
{
    if (!FindInstrument(session, instrument, found, error)) {
        return nullptr;
    }
    // found stays filled when this fails, which lets the message name the instrument.
    void* module = session.CreateModule(found.clsid);
    if (module == nullptr) {
        error = "the adapter could not make a module for \"" + WideText::AnsiToUtf8(found.description) + "\"";
    }
    return module;
}
