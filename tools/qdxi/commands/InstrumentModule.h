// The module of the instrument a command names, as render, state and editor
// make it.
#pragma once

#include <string>

#include "HostSession.h"

// Opens the session, finds the instrument (a CLSID text or a unique prefix of
// a description) and makes a module of it; null, with the message for the
// user in error (UTF-8), when a step fails.
void* MakeInstrumentModule(HostSession& session, const std::string& instrument, CatalogueEntry& found, std::string& error);
