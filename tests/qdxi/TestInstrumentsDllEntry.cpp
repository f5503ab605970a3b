// The four exports of qdxi's test instruments' in-process COM server.
#include <windows.h>

#include <iterator>

#include "QdxiTestSynth.h"
#include "SampleClassFactory.h"
#include "SampleModule.h"
#include "SampleRegistration.h"

namespace {

const SampleClassFactory::Class kFactories[] = {{CLSID_WanderingSynth, QdxiTestSynth::Create}, {CLSID_ClampingSynth, QdxiTestSynth::Create}};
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
