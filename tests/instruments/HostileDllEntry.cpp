// The four exports of the hostile instruments' in-process COM server, which
// serves and registers its classes as the sample's server does.
#include <windows.h>

#include <cstddef>

#include "HostileClasses.h"
#include "HostileSynth.h"
#include "SampleClassFactory.h"
#include "SampleRegistration.h"

namespace {

HMODULE g_library = nullptr;

HRESULT CreateHostile(REFCLSID clsid, REFIID iid, void** out)
{
    for (const auto& kind : kHostileClasses) {
        if (IsEqualCLSID(clsid, kind.clsid)) return HostileSynth::Create(kind, iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

constexpr size_t kClassCount = sizeof kHostileClasses / sizeof kHostileClasses[0];

struct Tables {
    SampleClassFactory::Class factories[kClassCount];
    SampleRegistration::Class registrations[kClassCount];
};

Tables MakeTables()
{
    Tables tables = {};
    for (size_t i = 0; i < kClassCount; ++i) {
        tables.factories[i] = {kHostileClasses[i].clsid, CreateHostile};
        tables.registrations[i] = {kHostileClasses[i].clsid, kHostileClasses[i].description, true};
    }
    return tables;
}

const Tables g_tables = MakeTables();

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) g_library = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return SampleClassFactory::Get(g_tables.factories, kClassCount, clsid, iid, out);
}

// Never unloaded: its hook and its sleeping calls must not find their code gone.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() { return SampleRegistration::Register(g_library, g_tables.registrations, kClassCount); }

STDAPI DllUnregisterServer() { return SampleRegistration::Unregister(g_tables.registrations, kClassCount); }

}  // extern "C"
