// The entry every test-instrument DLL shares: it serves and registers the
// classes its DLL's kTestInstrumentServer names, as the sample's server does.
#include "TestInstrumentServer.h"

#include "SampleModule.h"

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
    const TestInstrumentServer& server = kTestInstrumentServer;
    for (size_t i = 0; i < server.count; ++i) {
        if (!IsEqualCLSID(clsid, server.classes[i].clsid)) continue;
        const SampleClassFactory::Class made = {server.classes[i].clsid, server.create};
        return SampleClassFactory::Get(&made, 1, clsid, iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return kTestInstrumentServer.unloads && SampleModule::CanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer()
{
    const TestInstrumentServer& server = kTestInstrumentServer;
    const HRESULT own = SampleRegistration::Register(SampleModule::Instance(), server.classes, server.count);
    if (FAILED(own) || server.registerMore == nullptr) return own;
    return server.registerMore(SampleModule::Instance());
}

STDAPI DllUnregisterServer()
{
    const TestInstrumentServer& server = kTestInstrumentServer;
    if (server.unregisterMore != nullptr) server.unregisterMore();
    return SampleRegistration::Unregister(server.classes, server.count);
}

}  // extern "C"
