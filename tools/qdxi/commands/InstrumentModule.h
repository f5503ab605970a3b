// The module of the instrument a command names, as render, state and editor
// make it.
#pragma once

#include <string>

#include "HostSession.h"

class PathGuard;

// Opens the session and finds the instrument (a CLSID text or a unique prefix
// of a description); false, with the message for the user in error (UTF-8),
// when either fails.
bool FindInstrument(HostSession& session, const std::string& instrument, CatalogueEntry& found, std::string& error);

// FindInstrument; then the command's paths, with the program's and the
// instrument's own files among the inputs, are checked before any of its
// code runs; then a module of what it found. Returns the exit code: 0 with
// the module, 1 or 2 with the message in error.
int MakeInstrumentModule(HostSession& session, const std::string& instrument, PathGuard& paths, CatalogueEntry& found,
                         void*& module, std::string& error);
