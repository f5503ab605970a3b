// The four exports of the faulty instruments' in-process COM server.
#include <windows.h>

#include "FaultyClassFactory.h"
#include "FaultyRegistration.h"

namespace {
HMODULE g_library = nullptr;
}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) g_library = instance;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) { return FaultyClassFactory::Get(clsid, iid, out); }

// Never unloaded: an instance left behind by a hung or crashed render must
// not find its code gone, and the test processes are short.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() { return FaultyRegistration::Register(g_library); }

STDAPI DllUnregisterServer() { return FaultyRegistration::Unregister(); }

}  // extern "C"
