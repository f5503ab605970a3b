/*
 * Loads a COM server DLL, registers it through its own export, and undoes in the destructor only
 * what the constructor added.
 */
#include "RegisteredServer.h"

#include "RegistryKey.h"

namespace {

bool KeyExists(const std::string& path)
{
    RegistryKey key;
    return key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
}

}  // namespace

// The marker is looked up in the initializer list, before DllRegisterServer runs in the body;
// afterwards the key would exist either way and the DLL would stay registered.
RegisteredServer::RegisteredServer(const char* fileName, std::string marker)
    : library_(LoadLibraryA(fileName)), marker_(std::move(marker)), wasRegistered_(KeyExists(marker_))
{
    status_ = library_ != nullptr ? Call("DllRegisterServer") : HRESULT_FROM_WIN32(GetLastError());
}

RegisteredServer::~RegisteredServer()
{
    if (library_ == nullptr) return;
    if (!wasRegistered_) Call("DllUnregisterServer");
    FreeLibrary(library_);
}

HRESULT RegisteredServer::Call(const char* exportName) const
{
    using Function = HRESULT(STDAPICALLTYPE*)();
    FARPROC address = GetProcAddress(library_, exportName);
    // A missing export is reported as E_NOINTERFACE.
    if (address == nullptr) return E_NOINTERFACE;
    // Through the generic function type, the one cast the compiler accepts between function types.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address))();
}
