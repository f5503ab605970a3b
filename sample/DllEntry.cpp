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

namespace {

HRESULT CreateSynth(REFCLSID clsid, REFIID iid, void** out)
{
    return SampleSynth::Create(nullptr, IsEqualCLSID(clsid, CLSID_SampleSynthDirect), iid, out);
}

HRESULT CreatePage(REFCLSID, REFIID iid, void** out) { return SynthPropertyPage::Create(nullptr, iid, out); }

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

// The C++ runtime exports it for leak checkers; no header declares it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) SampleModule::SetInstance(instance);
    // Unloaded while the process goes on: the C++ runtime's emergency
    // exception arena, allocated when the library loaded, is given back.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) __gnu_cxx::__freeres();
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
