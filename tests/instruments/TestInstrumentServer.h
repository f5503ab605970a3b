// What one test-instrument DLL serves, for the entry all of them share
// (TestInstrumentServer.cpp: DllMain and the four exports of an in-process
// COM server). Each DLL defines kTestInstrumentServer once, beside its class
// table.
#pragma once

#include <windows.h>

#include <cstddef>

#include "SampleClassFactory.h"
#include "SampleRegistration.h"

struct TestInstrumentServer {
    // Served and registered; listed as installed instruments where they say so.
    const SampleRegistration::Class* classes;
    size_t count;
    // Makes an instance of any of them.
    SampleClassFactory::CreateFunction create;
    // Whether the DLL may be unloaded once none of its objects lives.
    bool unloads;
    // What the DLL registers beside its own classes, and takes out again;
    // both null when nothing.
    HRESULT (*registerMore)(HMODULE server);
    HRESULT (*unregisterMore)();
};

extern const TestInstrumentServer kTestInstrumentServer;
