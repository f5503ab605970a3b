// The module of the instrument a command names, as render, state and editor
// make it.
#pragma once

#include <string>

#include "HostSession.h"

// Opens the session and finds the instrument (a CLSID text or a unique prefix
// of a description); false, with the message for the user in error (UTF-8),
// when either fails.
bool FindInstrument(HostSession& session, const std::string& instrument, CatalogueEntry& found, std::string& error);

// FindInstrument, then a module of what it found; null, with the message in
// error, when a step fails.
void* MakeInstrumentModule(HostSession& session, const std::string& instrument, CatalogueEntry& found, std::string& error);
