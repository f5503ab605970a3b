// The DLL's entry function and the four exports of an in-process COM server.
#include <windows.h>

#include "SampleClassFactory.h"
#include "SampleModule.h"
#include "SampleRegistration.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_ATTACH) SampleModule::SetInstance(instance);
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return SampleClassFactory::Get(clsid, iid, out);
}

STDAPI DllCanUnloadNow() { return SampleModule::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return SampleRegistration::Register(); }

STDAPI DllUnregisterServer() { return SampleRegistration::Unregister(); }

}  // extern "C"
