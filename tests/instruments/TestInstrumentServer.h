// What one test-instrument DLL serves, for the entry all of them share
// (TestInstrumentServer.cpp: DllMain and the four exports of an in-process
// COM server). Each DLL defines kTestInstrumentServer once; its classes are
// its library's rows of kTestInstrumentClasses.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <iterator>

#include "SampleRegistration.h"
#include "TestInstrumentClasses.h"

struct TestInstrumentServer {
    // Served and registered: the rows of this library, listed as installed
    // instruments where they say so.
    TestInstrumentLibrary library;
    // Makes an instance of one of them.
    HRESULT (*create)(const TestInstrumentClass& kind, REFIID iid, void** out);
    // Whether the DLL may be unloaded once none of its objects lives.
    bool unloads;
    // What the DLL registers beside its own classes, and takes out again;
    // both null when nothing.
    HRESULT (*registerMore)(HMODULE server);
    HRESULT (*unregisterMore)();
};

extern const TestInstrumentServer kTestInstrumentServer;

// Room for the registrations of any library's rows.
using TestInstrumentRegistrations = std::array<SampleRegistration::Class, std::size(kTestInstrumentClasses)>;

// Fills registrations with those of a library's rows; returns their count.
size_t RegistrationsOf(TestInstrumentLibrary library, TestInstrumentRegistrations& registrations);
