// The four exports of qdxi's test instruments' in-process COM server.
#include <windows.h>

#include <iterator>

#include "ClampingSynth.h"
#include "SampleClassFactory.h"
#include "SampleModule.h"
#include "SampleRegistration.h"
#include "WanderingSynth.h"

namespace {

HRESULT CreateWandering(REFCLSID, REFIID iid, void** out) { return WanderingSynth::Create(iid, out); }
HRESULT CreateClamping(REFCLSID, REFIID iid, void** out) { return ClampingSynth::Create(iid, out); }

const SampleClassFactory::Class kFactories[] = {{CLSID_WanderingSynth, CreateWandering}, {CLSID_ClampingSynth, CreateClamping}};
const SampleRegistration::Class kClasses[] = {
    {CLSID_WanderingSynth, "Zz qdxi test: wandering synth", true},
    {CLSID_ClampingSynth, "Zz qdxi test: clamping synth", true},
};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) SampleModule::SetInstance(instance);
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return SampleClassFactory::Get(kFactories, std::size(kFactories), clsid, iid, out);
}

STDAPI DllCanUnloadNow() { return SampleModule::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return SampleRegistration::Register(SampleModule::Instance(), kClasses, std::size(kClasses)); }

STDAPI DllUnregisterServer() { return SampleRegistration::Unregister(kClasses, std::size(kClasses)); }

}  // extern "C"
