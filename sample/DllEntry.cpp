// The DLL's entry function, its class table and the four exports of an
// in-process COM server.
#include <windows.h>

#include <iterator>

#include "SampleClassFactory.h"
#include "SampleClsids.h"
#include "SampleModule.h"
#include "SampleRegistration.h"
#include "SampleSynth.h"
#include "SynthPropertyPage.h"
#include "UnloadableRuntime.h"

namespace {

// One function serves both synth rows of kFactories, so the CLSID that was asked for is the only
// thing that tells the two kinds apart: CLSID_SampleSynthDirect gives direct = true,
// CLSID_SampleSynth gives false.
HRESULT CreateSynth(REFCLSID clsid, REFIID iid, void** out)
{
    return SampleSynth::Create(nullptr, IsEqualCLSID(clsid, CLSID_SampleSynthDirect), iid, out);
}

HRESULT CreatePage(REFCLSID, REFIID iid, void** out) { return SynthPropertyPage::Create(nullptr, iid, out); }

// What DllGetClassObject can make. A class listed in kClasses but absent here would register and
// then fail with CLASS_E_CLASSNOTAVAILABLE, so the two tables must name the same CLSIDs.
const SampleClassFactory::Class kFactories[] = {
    {CLSID_SampleSynth, CreateSynth},
    {CLSID_SampleSynthDirect, CreateSynth},
    {CLSID_SampleSynthPage, CreatePage},
};

const SampleRegistration::Class kClasses[] = {
    {CLSID_SampleSynth, "Quillmere Sample Synth", true},
    {CLSID_SampleSynthDirect, "Quillmere Sample Synth (direct)", true},
    {CLSID_SampleSynthPage, "Quillmere Sample Synth Page", false},
};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // Stored while loading, before any export can run, because DllRegisterServer finds the DLL's
    // own path through it.
    if (reason == DLL_PROCESS_ATTACH) SampleModule::SetInstance(instance);
    // On detach, reserved is null when FreeLibrary unloads the DLL and non-null when the process
    // is ending, so it is handed on.
    if (reason == DLL_PROCESS_DETACH) UnloadableRuntime::Detaching(reserved);
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return SampleClassFactory::Get(kFactories, std::size(kFactories), clsid, iid, out);
}

STDAPI DllCanUnloadNow() { return SampleModule::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer()
{
    return SampleRegistration::Register(SampleModule::Instance(), kClasses, std::size(kClasses));
}

STDAPI DllUnregisterServer() { return SampleRegistration::Unregister(kClasses, std::size(kClasses)); }

}  // extern "C"
