// The entry every test-instrument DLL shares: it serves and registers its
// library's rows of kTestInstrumentClasses, as the sample's server does.
#include "TestInstrumentServer.h"

#include "SampleClassFactory.h"
#include "SampleModule.h"

// Answers COM's class requests and registration calls for one DLL, with kTestInstrumentServer
// choosing which table rows count as its own. Creation goes from DllGetClassObject through the
// class factory to CreateServed, and both ends look the class up with ServedClass. Registering and
// unregistering both build their list here, so they cover the same rows.
size_t RegistrationsOf(TestInstrumentLibrary library, TestInstrumentRegistrations& registrations)
{
    size_t count = 0;
    for (const TestInstrumentClass& kind : kTestInstrumentClasses) {
        // The array has room for the whole table, so count cannot pass its end.
        if (kind.library == library) registrations[count++] = {kind.clsid, kind.description, kind.instrument};
    }
    return count;
}

namespace {

const TestInstrumentClass* ServedClass(REFCLSID clsid)
{
    const TestInstrumentClass* kind = FindTestInstrumentClass(clsid);
    // A class that is in the table but belongs to another library is refused like an unknown one.
    return kind != nullptr && kind->library == kTestInstrumentServer.library ? kind : nullptr;
}

HRESULT CreateServed(REFCLSID clsid, REFIID iid, void** out)
{
    const TestInstrumentClass* kind = ServedClass(clsid);
    return kind != nullptr ? kTestInstrumentServer.create(*kind, iid, out) : CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) SampleModule::SetInstance(instance);
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const TestInstrumentClass* kind = ServedClass(clsid);
    if (kind == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    const SampleClassFactory::Class made = {kind->clsid, CreateServed};
    return SampleClassFactory::Get(&made, 1, clsid, iid, out);
}

// With unloads false the answer is S_FALSE, even when no object lives.
STDAPI DllCanUnloadNow() { return kTestInstrumentServer.unloads && SampleModule::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer()
{
    TestInstrumentRegistrations registrations = {};
    const size_t count = RegistrationsOf(kTestInstrumentServer.library, registrations);
    const HRESULT own = SampleRegistration::Register(SampleModule::Instance(), registrations.data(), count);
    // The extra registration runs only after the DLL's own rows succeeded, and its result then
    // becomes the answer.
    if (FAILED(own) || kTestInstrumentServer.registerMore == nullptr) return own;
    return kTestInstrumentServer.registerMore(SampleModule::Instance());
}

STDAPI DllUnregisterServer()
{
    // Undone in the reverse order of registering, extras first.
    if (kTestInstrumentServer.unregisterMore != nullptr) kTestInstrumentServer.unregisterMore();
    TestInstrumentRegistrations registrations = {};
    const size_t count = RegistrationsOf(kTestInstrumentServer.library, registrations);
    return SampleRegistration::Unregister(registrations.data(), count);
}

}  // extern "C"
